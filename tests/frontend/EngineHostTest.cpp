// The front-end host as the tray builds it: a configured workstation (the
// settings model read from its configuration folder), the engine built from
// the model's values over the model's own transfer holders, a check and an
// update end to end; re-wiring to another distribution; and the one place
// where overrides, configuration and the tool key meet.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "config/VekHTTP.h"
#include "config/VekPropUpdateTool.h"
#include "engine/VekUpdatePass.h"
#include "engine/VekUpdateUtils.h"
#include "frontend/VekEngineHost.h"
#include "frontend/VekMachineConfiguration.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "sources/VekFileSourceFolder.h"
#include "sources/VekFileSourceHTTP.h"
#include "tests/support/DistributionBuilder.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/RecordingObserver.h"
#include "tests/support/ScriptedAnswers.h"
#include "tests/support/TestEnvironment.h"

namespace {

namespace fs = std::filesystem;

const char kProfile[] =
    "<Configuration><Configurationname>Direct</Configurationname><UseProxy>no</UseProxy><ProxyHost/>"
    "<ProxyUsername/><ProxyPassword/><ProxyPort>0</ProxyPort><ProxyType>0</ProxyType>"
    "<SocksVersion>0</SocksVersion><SocksHost/><SocksUsername/><SocksPassword/><SocksPort>0</SocksPort>"
    "</Configuration>";

bool Installed() {
  return vek::platform::CVekRegistry::GetString(vek::platform::CVekRegHive::kLocalMachine,
                                                "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\SampleCore",
                                                "DisplayVersion")
      .has_value();
}

class EngineHost : public ::testing::Test {
 protected:
  void SetUp() override {
    vek::test::CVekDistributionBuilder builder(dist_, dir_ / "plain");
    builder.Publish(vek::test::SampleSuiteManifest());
    vek::test::PublishHttpTree(dist_, server_root_);
  }

  // The machine's configuration: the local file names the distribution and
  // the download folder, the global file the update server.
  void Configure(const std::string& distribution) {
    // The folder sits under the test machine root's ProgramData, so each fixture gets its own
    // configuration files.
    const std::string folder = machine_.ProgramData() + "/Varnholt/VekUpdateTool";
    ASSERT_TRUE(vek::platform::CreateDirectories(folder));
    // Each file is written atomically and then encrypted in place, and EncryptFileW must return 0.
    // A failed ASSERT here returns only from the lambda, so Configure still goes on to the next
    // file, but the failure is recorded.
    auto write = [&folder](const std::string& name, const std::string& xml) {
      const std::string path = vek::platform::JoinPath(folder, name);
      ASSERT_TRUE(vek::platform::WriteFileAtomically(path, xml));
      ASSERT_EQ(CVekUpdateUtils::EncryptFileW(path), 0);
    };
    // The local file carries the tool name "Plant", the single language EN, downloads_ as the
    // download folder and the chosen distribution kind.
    write("local.config.xmc",
          "<UpdateConfiguration><Toolname>Plant</Toolname><InstallerSettings><DefaultLanguage>EN"
          "</DefaultLanguage><SelectedLanguages><Language>EN</Language></SelectedLanguages><DefaultDirectory>" +
              downloads_ + "</DefaultDirectory><Distribution>" + distribution +
              "</Distribution></InstallerSettings></UpdateConfiguration>");
    // The global file names one HTTP server, updates.vek.test on port 80 under "update/", and adds
    // kProfile as its only connection configuration.
    write("global.config.xmc",
          std::string("<UpdateConfiguration><Servers><HTTP-Server><Servername>Main</Servername>"
                      "<Domain>updates.vek.test</Domain><Port>80</Port><RootVZ>update/</RootVZ>"
                      "<isAmazonS3>no</isAmazonS3></HTTP-Server></Servers><Configurations>") +
              kProfile + "</Configurations></UpdateConfiguration>");
  }

  // The server serves server_root_ under "update/", the same root the global file's RootVZ names.
  // A port of 0 means it did not start, and Error() says why.
  void StartServer() {
    vek::test::CVekHttpTestServerOptions options;
    options.root = server_root_;
    options.rootPath = "update/";
    server_ = std::make_unique<vek::test::CVekHttpTestServer>(options);
    ASSERT_GT(server_->Port(), 0) << server_->Error();
  }

  // What the tray does at its start: the configured source and settings.
  CVekUpdateSettings SettingsOf(const CVekPropUpdateTool& model) {
    // The source comes from the configuration first. CompleteSettings then runs with no overrides
    // and with false, which leaves the tool key out, as the last check of the MachineConfiguration
    // test shows.
    const CVekMachineConfiguration config = CVekMachineConfiguration::FromModel(model);
    CVekUpdateSettings settings;
    std::string error;
    EXPECT_TRUE(config.ConfiguredSource(settings.source, error)) << error;
    EXPECT_TRUE(config.CompleteSettings({}, false, settings, error)) << error;
    settings.bSilent = true;
    if (server_) settings.source.arrConnectTo = {"updates.vek.test:80:127.0.0.1:" + std::to_string(server_->Port())};
    return settings;
  }

  // dir_ must be declared before dist_, server_root_ and downloads_, because members are
  // initialised in declaration order and those three are built from dir_.
  vek::test::CVekTempDir dir_;
  vek::test::CVekMachineRoot machine_;
  const std::string dist_ = dir_ / "dist";
  const std::string server_root_ = dir_ / "server";
  const std::string downloads_ = dir_ / "downloads";
  // Stays null until StartServer; the rewiring test never starts it.
  std::unique_ptr<vek::test::CVekHttpTestServer> server_;
};

TEST_F(EngineHost, AConfiguredWorkstationChecksAndUpdatesOverTheModelsServer) {
  Configure("HTTP");
  StartServer();
  CVekPropUpdateTool model(CVekPropUpdateTool::ReadOnly());
  // The model reads the encrypted files written by Configure, and none of them may fail to parse.
  ASSERT_TRUE(model.GetReadFailures().empty());
  CVekUpdateSettings settings = SettingsOf(model);
  EXPECT_EQ(settings.source.eKind, CVekDistributionKind::kHttp);
  EXPECT_EQ(settings.source.strDownloadDir, downloads_);
  EXPECT_EQ(settings.strToolName, "Plant");
  // Asking for synchronisation makes Build create the sync cloud that is checked below.
  settings.bSynchronisation = true;

  const CVekBorrowedTransfers borrowed = CVekBorrowedTransfers::Of(model);
  ASSERT_NE(borrowed.pHttpWrapper, nullptr);
  // The host uses the model's own HTTP wrapper and does not hold a copy, so the model has to
  // outlive the host; it is declared before it here.
  ASSERT_EQ(borrowed.pHttpWrapper, model.GetHTTP()->GetHTTPWrapper());
  // The front end's own: they outlive the host.
  vek::test::CVekScriptedAnswers answers(true);
  vek::test::CVekRecordingObserver observer;
  CVekEngineHost host;
  std::string error;
  ASSERT_TRUE(host.Build(settings, error, borrowed)) << error;
  host.AddObserver(&observer);
  host.SetQuestionHandler(&answers);
  // The synchronisation is there (not started), over the same server.
  EXPECT_NE(host.GetUpdater().GetSyncCloud(), nullptr);

  CVekCheckResult check;
  // A check only reads the manifests: one is read, it lists one install entry, and nothing is
  // installed yet.
  host.GetUpdater().CheckManifests(CVekFileSource::kContentOrdinary, check);
  ASSERT_EQ(check.GetReadCount(), 1u) << check.strFailure;
  ASSERT_EQ(check.arrManifests.size(), 1u);
  EXPECT_EQ(check.arrManifests[0].lists.arrInstall.size(), 1u);
  EXPECT_FALSE(Installed());

  // The pass downloads and installs, and afterwards the uninstall key in the registry shows the
  // product.
  const CVekPassResult pass = host.GetUpdater().RunPass(CVekFileSource::kContentOrdinary);
  EXPECT_EQ(pass.eFailure, CVekCheckFailure::kNone) << pass.strFailure;
  EXPECT_TRUE(pass.bCompleted);
  EXPECT_TRUE(Installed());
  EXPECT_FALSE(observer.Actions().empty());
  // The fresh machine's download folder was created after asking the
  // front end's handler.
  EXPECT_FALSE(answers.Questions().empty());
  // The download folder did not exist before; the engine created it after the scripted answers
  // were asked.
  EXPECT_TRUE(fs::is_directory(downloads_));
}

TEST_F(EngineHost, RewiringReplacesTheSourceOfTheSameUpdater) {
  Configure("HTTP");
  CVekPropUpdateTool model(CVekPropUpdateTool::ReadOnly());
  CVekEngineHost host;
  std::string error;
  // No server runs in this test, so Build must succeed without contacting one.
  ASSERT_TRUE(host.Build(SettingsOf(model), error, CVekBorrowedTransfers::Of(model))) << error;
  // The address is kept so it can be compared after Rewire.
  CVekUpdater* updater = &host.GetUpdater();
  EXPECT_NE(dynamic_cast<CVekFileSourceHTTP*>(&host.GetSource()), nullptr);

  // The user switches to a distribution folder: no server needed.
  CVekPropInstallerSettings& installer = *model.GetPropInstallerSettings();
  // The model is edited in place to name a folder distribution, and its path list is replaced by
  // the single dist_ folder.
  installer.SetDistribution("FOLDER", 0);
  installer.ClearDistributionPathArrayObjects();
  installer.AddDistributionPathArrayObjects(CVekDistributionPath(dist_, true, true), 0);
  // The settings are rebuilt from the edited model, just as the tray would rebuild them.
  ASSERT_TRUE(host.Rewire(SettingsOf(model), error)) << error;
  // Rewire swaps only the source; the updater object keeps the same address.
  EXPECT_EQ(&host.GetUpdater(), updater);
  EXPECT_NE(dynamic_cast<CVekFileSourceFolder*>(&host.GetSource()), nullptr);
  const CVekPassResult pass = host.GetUpdater().RunPass(CVekFileSource::kContentOrdinary);
  EXPECT_EQ(pass.eFailure, CVekCheckFailure::kNone) << pass.strFailure;
  EXPECT_TRUE(Installed());
}

// Overrides win, then the configuration; the tool key fills only what both
// leave out; an imposed "download only" holds whatever the user asks.
TEST(MachineConfiguration, OverridesThenConfigurationThenTheToolKey) {
  vek::test::CVekMachineRoot machine;
  // These three calls fill the tool key with FR, /var/cache/key and IT. Only the "tool key" case
  // may end up with these values.
  CVekUpdateUtils::SetLangToRegistry({"FR"}, {});
  CVekUpdateUtils::SetDownloadDirToRegistry("/var/cache/key");
  CVekUpdateUtils::SetDefaultLangToRegistry("IT");
  CVekMachineConfiguration configured;
  configured.strDownloadDir = "/srv/configured";
  configured.arrLanguages = {"DE"};
  configured.strDefaultLanguage = "DE";
  // The configuration imposes download-only, which the overrides cannot switch off.
  configured.bDownloadOnly = true;
  const CVekMachineConfiguration empty;
  CVekSettingsOverrides given;
  given.strDownloadDir = "/srv/given";
  given.arrLanguages = {"NL"};
  given.strDefaultLanguage = "NL";

  struct Case {
    const char* name;
    // A reference to configured or empty, both of which outlive the loop.
    const CVekMachineConfiguration& config;
    CVekSettingsOverrides given;
    const char* dir;
    std::vector<std::string> languages;
    const char* language;
    bool download_only;
  } cases[] = {
      {"given", configured, given, "/srv/given", {"NL"}, "NL", true},
      {"configured", configured, {}, "/srv/configured", {"DE"}, "DE", true},
      {"tool key", empty, {}, "/var/cache/key", {"FR"}, "IT", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CVekUpdateSettings settings;
    std::string error;
    // Passing true lets the tool key fill whatever neither the overrides nor the configuration
    // supply.
    ASSERT_TRUE(c.config.CompleteSettings(c.given, true, settings, error)) << error;
    EXPECT_EQ(settings.source.strDownloadDir, c.dir);
    EXPECT_EQ(settings.arrLanguages, c.languages);
    EXPECT_EQ(settings.strDefaultLanguage, c.language);
    EXPECT_EQ(settings.bDownloadOnly, c.download_only);
  }
  // Without the tool key nothing names a download folder.
  CVekUpdateSettings settings;
  std::string error;
  // An empty configuration with no overrides and false for the tool key has no download folder at
  // all, so the call fails.
  EXPECT_FALSE(empty.CompleteSettings({}, false, settings, error));
  EXPECT_NE(error.find("no download folder"), std::string::npos) << error;
}

TEST(MachineConfiguration, AnUnknownOrServerlessDistributionIsRefusedWithItsCause) {
  CVekMachineConfiguration config;
  std::string error;
  // With no distribution configured, Kind falls back to a folder distribution.
  EXPECT_EQ(config.Kind(error), CVekDistributionKind::kFolder);  // none configured
  config.strDistribution = "CLOUD";
  // An unknown name yields no kind, and the error quotes the name.
  EXPECT_FALSE(config.Kind(error).has_value());
  EXPECT_NE(error.find("'CLOUD'"), std::string::npos) << error;
  CVekFileSourceSettings source;
  config.strDistribution = "HTTP";
  // The error is cleared so the search below sees only the message from ConfiguredSource.
  error.clear();
  // The HTTP kind is known, but this configuration lists no servers, so no source can be built.
  EXPECT_FALSE(config.ConfiguredSource(source, error));
  EXPECT_NE(error.find("no HTTP server"), std::string::npos) << error;
}

}  // namespace

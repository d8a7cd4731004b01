// The start of the settings root on a machine: the configuration folder
// named by the launcher beside the program, its files, the registry values
// on top, storing at the end, and the engine objects built from the result.
#include <gtest/gtest.h>

#include <string>

#include "config/VekConfigurationReader.h"
#include "config/VekFTP.h"
#include "config/VekHTTP.h"
#include "config/VekPropUpdateTool.h"
#include "engine/VekLogger.h"
#include "engine/VekUpdateUtils.h"
#include "engine/VekUpdater.h"
#include "http/VekHTTPS3Wrapper.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tests/support/ScriptedAnswers.h"
#include "tests/support/TestEnvironment.h"

namespace {

// A proxy profile in the stored XML layout; its ProxyPassword value is a marker the engine test
// searches the log for, so a header that leaked the password would be caught.
const char kProfile[] =
    "<Configuration><Configurationname>Direct</Configurationname><UseProxy>no</UseProxy><ProxyHost/>"
    "<ProxyUsername/><ProxyPassword>profile-secret</ProxyPassword><ProxyPort>0</ProxyPort><ProxyType>0</ProxyType>"
    "<SocksVersion>0</SocksVersion><SocksHost/><SocksUsername/><SocksPassword/><SocksPort>0</SocksPort>"
    "</Configuration>";

// Fixture on a test machine root: Write places an encrypted settings file into the configuration
// folder, and Bytes reads a file back as raw bytes.
class Startup : public ::testing::Test {
 protected:
  // The test programs lie beside the launcher "VekUpdateTool".
  std::string Folder() const { return machine_.ProgramData() + "/Varnholt/VekUpdateTool"; }
  // Creates the folder, writes the plain XML atomically, then encrypts the file at that path;
  // EncryptFileW must return 0, so the start later finds the encrypted layout it expects to read.
  void Write(const std::string& name, const std::string& xml) {
    ASSERT_TRUE(vek::platform::CreateDirectories(Folder()));
    const std::string path = vek::platform::JoinPath(Folder(), name);
    ASSERT_TRUE(vek::platform::WriteFileAtomically(path, xml));
    ASSERT_EQ(CVekUpdateUtils::EncryptFileW(path), 0);
  }
  // The "<missing>" fallback keeps a missing file from comparing equal to an empty one.
  std::string Bytes(const std::string& name) const {
    return vek::platform::ReadWholeFile(vek::platform::JoinPath(Folder(), name)).value_or("<missing>");
  }
  // A local file with tool name, one language, a download folder and the distribution kind the
  // caller passes in.
  void WriteLocal(const std::string& distribution) {
    Write("local.config.xmc",
          "<UpdateConfiguration><Toolname>Plant</Toolname><InstallerSettings><DefaultLanguage>EN</DefaultLanguage>"
          "<SelectedLanguages><Language>EN</Language></SelectedLanguages><DefaultDirectory>/srv/dl"
          "</DefaultDirectory><Distribution>" +
              distribution + "</Distribution></InstallerSettings></UpdateConfiguration>");
  }
  // A global file with one HTTP server and the profile above; storage decides whether the server
  // is flagged as a storage service.
  void WriteGlobal(bool storage) {
    Write("global.config.xmc", std::string("<UpdateConfiguration><Servers><HTTP-Server><Servername>Main</Servername>"
                                           "<Domain>updates.example</Domain><Port>8080</Port><isAmazonS3>") +
                                   (storage ? "yes" : "no") +
                                   "</isAmazonS3></HTTP-Server></Servers><Configurations>" + kProfile +
                                   "</Configurations></UpdateConfiguration>");
  }

  // Folder is derived from this machine root's ProgramData, so every test works in its own folder.
  vek::test::CVekMachineRoot machine_;
};

// Registry values set before the root is built replace the selected, optional and default
// languages and the default directory from the local file, while the tool name still comes from
// the file.
TEST_F(Startup, RegistryValuesWinOverTheFilesAndTheRootStoresWhenDestroyed) {
  WriteLocal("FOLDER");
  WriteGlobal(false);
  CVekUpdateUtils::SetLangToRegistry({"DE", "FR"}, {"IT"});
  CVekUpdateUtils::SetDownloadDirToRegistry("/var/cache/updates");
  CVekUpdateUtils::SetDefaultLangToRegistry("DE");
  const std::string global = Bytes("global.config.xmc");
  {
    // Built in its own scope so its destructor runs, and stores, before the next root reads the
    // folder.
    CVekPropUpdateTool root(CVekPropStartup{true, true, false});
    EXPECT_EQ(root.GetAppDataPath(), Folder());
    EXPECT_TRUE(root.GetReadFailures().empty());
    EXPECT_EQ(root.GetToolname(), "Plant");
    const CVekPropInstallerSettings& s = *root.GetPropInstallerSettings();
    EXPECT_EQ(s.GetSelectedLanguages(), (CVekStringArray{"DE", "FR"}));
    EXPECT_EQ(s.GetOptionalLanguages(), (CVekStringArray{"IT"}));
    EXPECT_EQ(s.GetDefaultDirectory(), "/var/cache/updates");
    EXPECT_EQ(s.GetDefaultLanguage(), "DE");
    EXPECT_EQ(root.GetPropConnectionSettingsHTTP()->GetServer().size(), 1u);
    // Changes made after the start, which the next root must read back from what this root stored.
    root.GetPropInstallerSettings()->SetDistribution("REMOVABLE", 0);
    // Taken out of the selection: it must not come back from the registry.
    root.GetPropInstallerSettings()->SetSelectedLanguages({"FR"}, 0);
  }
  // Stored when destroyed: the local file has the change, the global file
  // is untouched.
  EXPECT_EQ(Bytes("global.config.xmc"), global);
  // A read-only start reads what the destroyed root stored; FR alone comes back, so the narrowed
  // selection survived both the stored file and what the start takes from the registry.
  CVekPropUpdateTool next(CVekPropUpdateTool::ReadOnly());
  EXPECT_EQ(next.GetPropInstallerSettings()->GetDistribution(), "REMOVABLE");
  EXPECT_EQ(next.GetPropInstallerSettings()->GetDefaultDirectory(), "/var/cache/updates");
  EXPECT_EQ(next.GetPropInstallerSettings()->GetSelectedLanguages(), (CVekStringArray{"FR"}));
  EXPECT_EQ(next.GetPropInstallerSettings()->GetOptionalLanguages(), (CVekStringArray{"IT"}));
}

// An overwrite file imposes values over older registry values; a read-only start must show the
// imposed values yet leave the local file and the registry as they were, while a full start writes
// them to both.
TEST_F(Startup, AReadOnlyStartGivesWhatTheFullStartWouldStoreAndWritesNothing) {
  WriteLocal("FOLDER");
  Write("local.overwrite.config.xmc",
        "<UpdateConfiguration><InstallerSettings><DefaultLanguage>NL</DefaultLanguage><DefaultDirectory>/srv/imposed"
        "</DefaultDirectory><SelectedLanguages><Language>NL</Language></SelectedLanguages></InstallerSettings>"
        "</UpdateConfiguration>");
  // Older registry values, from before the overwrite file came.
  CVekUpdateUtils::SetLangToRegistry({"DE"}, {});
  CVekUpdateUtils::SetDefaultLangToRegistry("DE");
  const std::string local = Bytes("local.config.xmc");
  std::string viewed;
  {
    CVekPropUpdateTool root(CVekPropUpdateTool::ReadOnly());
    const CVekPropInstallerSettings& s = *root.GetPropInstallerSettings();
    // Captured inside the scope, so the byte comparison below runs after the read-only root is
    // destroyed and shows its destructor wrote nothing either.
    viewed = s.GetDefaultLanguage() + " " + s.GetDefaultDirectory() + " " + s.GetSelectedLanguages().at(0);
  }
  EXPECT_EQ(viewed, "NL /srv/imposed NL");
  EXPECT_EQ(Bytes("local.config.xmc"), local);
  std::string language;
  // The registry still holds DE, so the read-only start did not push the imposed language there.
  CVekUpdateUtils::GetDefaultLangFromRegistry(language);
  EXPECT_EQ(language, "DE");

  // The full start stores the imposed values and ends with the same model.
  CVekPropUpdateTool root(CVekPropStartup{true, true, false});
  // Clearing the write flag stops the destructor from storing again, so the checks below see only
  // what the start itself wrote.
  root.SetWriteConfig(false);
  const CVekPropInstallerSettings& s = *root.GetPropInstallerSettings();
  EXPECT_EQ(s.GetDefaultLanguage() + " " + s.GetDefaultDirectory() + " " + s.GetSelectedLanguages().at(0), viewed);
  CVekUpdateUtils::GetDefaultLangFromRegistry(language);
  EXPECT_EQ(language, "NL");
  EXPECT_NE(Bytes("local.config.xmc"), local);
}

// A local file cut off inside an element fails to load: the root records one failure with
// kReadLoadFailed, shows one message, and still reads the server from the global file.
TEST_F(Startup, AnUnreadableFileIsShownAndSkippedAndTheOthersAreRead) {
  Write("local.config.xmc", "<UpdateConfiguration><Toolname>broken");
  WriteGlobal(false);
  // Created before the root so the message shown during the start is captured and can be read back
  // below.
  vek::test::CVekScriptedAnswers answers(false);
  CVekPropUpdateTool root(CVekPropUpdateTool::ReadOnly());
  ASSERT_EQ(root.GetReadFailures().size(), 1u);
  EXPECT_EQ(root.GetReadFailures()[0].second, CVekConfigurationReader::kReadLoadFailed);
  EXPECT_EQ(answers.Messages(), std::vector<std::string>{"Error while loading user settings!"});
  EXPECT_EQ(root.GetPropConnectionSettingsHTTP()->GetServer().size(), 1u);
}

// A local file that cannot be read holds the user's servers, profiles and
// passwords all the same: a start that may write never replaces it by what
// little could be read, neither for what the overwrite file imposes nor
// when the root is destroyed, and keeps the registry's languages too.
TEST_F(Startup, ALocalFileThatCannotBeReadIsNeverStoredOver) {
  // A valid local file; each case below spoils it in a different way.
  const std::string good =
      "<UpdateConfiguration><Toolname>Plant</Toolname><Configurations>" + std::string(kProfile) +
      "</Configurations><InstallerSettings><Distribution>FOLDER</Distribution></InstallerSettings>"
      "</UpdateConfiguration>";
  std::string withoutPort = good;
  // Dropping the one ProxyPort element leaves XML that loads but lacks a field a profile needs.
  withoutPort.erase(withoutPort.find("<ProxyPort>0</ProxyPort>"), std::string("<ProxyPort>0</ProxyPort>").size());
  const struct {
    const char* what;
    std::string plain;  // encrypted into the folder
    size_t keep;        // bytes of the encrypted file kept (0: all)
    int result;
  } cases[] = {
      {"truncated", good, 20, CVekConfigurationReader::kReadDecryptFailed},
      {"not XML", "<UpdateConfiguration><Toolname>Pla", 0, CVekConfigurationReader::kReadLoadFailed},
      {"a profile without ProxyPort", withoutPort, 0, CVekConfigurationReader::kReadIncomplete},
      {"not encrypted", "", 0, CVekConfigurationReader::kReadDecryptFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string local = vek::platform::JoinPath(Folder(), "local.config.xmc");
    // An empty plain text marks the case where the file is written unencrypted, bypassing Write.
    if (c.plain.empty()) {
      ASSERT_TRUE(vek::platform::CreateDirectories(Folder()));
      ASSERT_TRUE(vek::platform::WriteFileAtomically(local, "plain text, no encrypted layout"));
    } else {
      Write("local.config.xmc", c.plain);
      // Keeps only the first keep bytes of the encrypted file, so decrypting it fails.
      if (c.keep != 0) {
        ASSERT_TRUE(vek::platform::WriteFileAtomically(local, Bytes("local.config.xmc").substr(0, c.keep)));
      }
    }
    Write("local.overwrite.config.xmc",
          "<UpdateConfiguration><InstallerSettings><DefaultDirectory>/srv/imposed</DefaultDirectory>"
          "</InstallerSettings></UpdateConfiguration>");
    // Registry languages the failed start and the destructor must both leave alone.
    CVekUpdateUtils::SetLangToRegistry({"DE"}, {"IT"});
    const std::string before = Bytes("local.config.xmc");
    {
      vek::test::CVekScriptedAnswers answers(false);
      // The refusal text names the local file's path, and the imposed directory is applied in
      // memory even though nothing is stored.
      CVekPropUpdateTool root(CVekPropStartup{true, true, false});
      ASSERT_EQ(root.GetReadFailures().size(), 1u);
      EXPECT_EQ(root.GetReadFailures()[0].second, c.result);
      EXPECT_NE(root.GetLocalStoreRefusal().find(local), std::string::npos) << root.GetLocalStoreRefusal();
      // What the overwrite file imposes is in force all the same.
      EXPECT_EQ(root.GetPropInstallerSettings()->GetDefaultDirectory(), "/srv/imposed");
      EXPECT_TRUE(Bytes("local.config.xmc") == before) << "the local file was replaced";
      root.GetPropInstallerSettings()->SetDistribution("REMOVABLE", 0);
      // An explicit store is refused and returns false while the write flag stays set; the file
      // still holds the same bytes after the destructor has run.
      EXPECT_FALSE(root.StoreInformation());
      EXPECT_TRUE(root.GetWriteConfig());
    }
    EXPECT_TRUE(Bytes("local.config.xmc") == before) << "the local file was replaced";
    CVekStringArray selected, optional;
    CVekUpdateUtils::GetLangFromRegistry(selected, optional);
    EXPECT_EQ(selected, CVekStringArray{"DE"});
    EXPECT_EQ(optional, CVekStringArray{"IT"});
  }
}

// Three starts: without a global file there is no HTTP holder and the updater has no wrapper, and
// the log says so; with one, the updater shares the holder's wrapper and configuration, and the
// wrapper is the storage kind only when the server is flagged.
TEST_F(Startup, TheEngineIsBuiltFromTheSelectedServerOrStartsWithoutOne) {
  const struct {
    const char* name;
    bool global;
    bool storage;
  } cases[] = {{"no server", false, false}, {"server scripts", true, false}, {"storage service", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder is cleared each round so a global file from an earlier case cannot remain.
    vek::platform::RemoveDirectoryTree(Folder());
    WriteLocal("HTTP");
    if (c.global) WriteGlobal(c.storage);
    CVekPropUpdateTool root(CVekPropStartup{true, false, true});
    ASSERT_NE(root.GetLogger(), nullptr);
    ASSERT_NE(root.GetUpdateStrategy(), nullptr);
    ASSERT_NE(root.GetUpdater(), nullptr);
    // Read through the logger's own file name; an empty string if the file is absent, so the finds
    // below fail with the log text shown.
    const std::string log = vek::platform::ReadWholeFile(root.GetLogger()->GetFilename()).value_or("");
    if (!c.global) {
      EXPECT_EQ(root.GetHTTP(), nullptr);
      EXPECT_EQ(root.GetUpdater()->GetHTTPWrapper(), nullptr);
      EXPECT_NE(log.find("No HTTP server is configured."), std::string::npos) << log;
      // With no server there is nothing more to check for this case.
      continue;
    }
    ASSERT_NE(root.GetHTTP(), nullptr);
    EXPECT_EQ(root.GetUpdater()->GetHTTPWrapper(), root.GetHTTP()->GetHTTPWrapper());
    EXPECT_EQ(root.GetUpdater()->GetHTTPConfiguration(), root.GetHTTPConfiguration());
    EXPECT_EQ(dynamic_cast<CVekHTTPS3Wrapper*>(root.GetHTTP()->GetHTTPWrapper()) != nullptr, c.storage);
    EXPECT_EQ(root.GetHTTPConfiguration()->GetDomain(), "updates.example");
    // The log header names the HTTP selection and holds no password.
    EXPECT_NE(log.find("Server-Selection 0"), std::string::npos) << log;
    // This is the profile's proxy password, which must not reach the log.
    EXPECT_EQ(log.find("profile-secret"), std::string::npos) << log;
  }
}

}  // namespace

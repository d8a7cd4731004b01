// vekupdate check, update and upload-logs with --distribution HTTP against
// the reference HTTP server through real sockets: a small distribution with
// a fake installer published as the server's tree (manifests in
// Manifestfiles/, installers encrypted in Downloadfiles/<component>/), the
// server's fixed port 80 mapped to its test port with --connect-to.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "tests/support/DistributionBuilder.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/TestEnvironment.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vek::test::CVekHttpTestServer;
using vek::test::CVekHttpTestServerOptions;
using vek::test::CVekRunResult;
using vek::test::ListFiles;
using vek::test::ReadFile;
using vek::test::RunTool;
using Names = std::vector<std::string>;

constexpr const char* kHost = "updates.vek.test";

class HttpDistribution : public ::testing::Test {
 protected:
  void SetUp() override {
    // The machine root comes first: the installers are encrypted with its key.
    vek::test::CVekDistributionBuilder builder(work_ / "dist", work_ / "plain");
    vek::test::CVekDistInstaller installer;
    installer.file = "core-setup.sh";
    installer.guid = "{SAMPLE-CORE}\\1.0.0.0";
    vek::test::CVekFakeInstaller program;
    program.runLog = run_log_;
    program.key = "{SAMPLE-CORE}";
    program.name = "Sample Core";
    installer.program = program;
    vek::test::CVekDistComponent core;
    core.name = "Core";
    core.installers.push_back(installer);
    vek::test::CVekDistManifest manifest;
    manifest.name = "Sample";
    manifest.product = "Sample Suite";
    manifest.components.push_back(core);
    builder.Publish(manifest);
    published_installer_ = ReadFile(builder.PathOf("core-setup.sh"));
    vek::test::PublishHttpTree(builder.Dir(), server_root_);
  }

  CVekHttpTestServerOptions Options() const {
    CVekHttpTestServerOptions options;
    options.root = server_root_;
    return options;
  }

  // COMMAND --distribution HTTP with the server options for `port`, then `more`.
  static std::vector<std::string> Http(const std::string& command, int port, const std::vector<std::string>& more) {
    std::vector<std::string> args{command, "--distribution", "HTTP", "--host", kHost, "--connect-to",
                                  std::string(kHost) + ":80:127.0.0.1:" + std::to_string(port)};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  std::string LogFolder() const { return machine_.ProgramData() + "/Varnholt/VekUpdateTool/logs"; }

  vek::test::CVekMachineRoot machine_;
  vek::test::CVekTempDir work_;
  vek::test::CVekScopedEnv key_file_{"VEK_CRYPT_KEY_FILE", std::nullopt};
  const std::string server_root_ = work_ / "server";
  const std::string dl_ = work_ / "dl";
  const std::string run_log_ = work_ / "installers-run.txt";
  std::string published_installer_;
};

TEST_F(HttpDistribution, CheckListsTheUpdateAndUpdateInstallsTheDecryptedInstaller) {
  CVekHttpTestServer server(Options());
  ASSERT_GT(server.Port(), 0) << server.Error();

  // No --path: the manifest repository is listed. --yes creates the
  // missing download folder.
  const CVekRunResult check = RunTool(Http("check", server.Port(), {"--download-dir", dl_, "--yes", "--json"}));
  ASSERT_EQ(check.status, 0) << check.out << check.err;
  const json lists = json::parse(check.out);
  ASSERT_EQ(lists.size(), 1u) << check.out;
  EXPECT_EQ(lists[0]["product"], "Sample Suite");
  EXPECT_EQ(lists[0]["download"], json({"core-setup.sh"}));
  EXPECT_EQ(lists[0]["install"], json({"core-setup.sh"}));
  // No update run completed: the manifest stays under its lock name.
  EXPECT_EQ(ListFiles(dl_ + "/manifests"), Names{"Sample.xmc.lock"});
  EXPECT_FALSE(fs::exists(run_log_));

  const CVekRunResult update = RunTool(Http("update", server.Port(), {"--download-dir", dl_, "--yes", "--silent"}));
  EXPECT_EQ(update.status, 0) << update.out << update.err;
  // Fetched encrypted to its lock name, decrypted into place byte for byte,
  // verified and run once.
  EXPECT_NE(ReadFile(server_root_ + "/Downloadfiles/Core/core-setup.sh"), published_installer_);
  EXPECT_EQ(ReadFile(dl_ + "/Core/core-setup.sh"), published_installer_);
  EXPECT_FALSE(fs::exists(dl_ + "/Core/core-setup.sh.lock"));
  EXPECT_EQ(ReadFile(run_log_).rfind("core-setup.sh", 0), 0u) << ReadFile(run_log_);
  EXPECT_TRUE(vek::platform::CVekRegistry::GetString(vek::platform::CVekRegHive::kLocalMachine,
                                                     "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                                                     "{SAMPLE-CORE}",
                                                     "DisplayVersion")
                  .has_value());
  // The completed run brought the manifest into place.
  EXPECT_EQ(ListFiles(dl_ + "/manifests"), Names{"Sample.xmc"});

  // The next check sees nothing to do.
  const CVekRunResult again = RunTool(Http("check", server.Port(), {"--download-dir", dl_, "--json"}));
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(json::parse(again.out)[0]["install"], json::array());
}

// A workstation whose configuration names the server: check, update and
// upload-logs need no server option; only the test's port mapping is given.
TEST_F(HttpDistribution, TheConfiguredServerServesRunsWithNoOptions) {
  CVekHttpTestServer server(Options());
  ASSERT_GT(server.Port(), 0) << server.Error();
  const std::string local = work_ / "local.xml";
  vek::test::WriteFile(local, "<UpdateConfiguration><InstallerSettings><Distribution>HTTP</Distribution>"
                              "<DefaultDirectory>" + dl_ + "</DefaultDirectory></InstallerSettings>"
                              "</UpdateConfiguration>");
  const std::string global = work_ / "global.xml";
  vek::test::WriteFile(global, std::string("<UpdateConfiguration><Servers><HTTP-Server><Servername>Test</Servername>"
                                           "<Domain>") + kHost + "</Domain><Port>80</Port></HTTP-Server></Servers>"
                               "</UpdateConfiguration>");
  ASSERT_EQ(RunTool({"config", "import", local, "--as", "local"}).status, 0);
  ASSERT_EQ(RunTool({"config", "import", global, "--as", "global"}).status, 0);

  const std::string mapping = std::string(kHost) + ":80:127.0.0.1:" + std::to_string(server.Port());
  // Credentials belong to the configured server: without --host they are
  // refused, not mixed in.
  const CVekRunResult mixed = RunTool({"check", "--user", "someone", "--connect-to", mapping});
  EXPECT_EQ(mixed.status, 2);
  EXPECT_NE(mixed.err.find("--user needs --host"), std::string::npos) << mixed.err;
  const CVekRunResult check = RunTool({"check", "--json", "--yes", "--connect-to", mapping});
  ASSERT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_EQ(json::parse(check.out)[0]["install"], json({"core-setup.sh"}));
  const CVekRunResult update = RunTool({"update", "--yes", "--silent", "--connect-to", mapping});
  EXPECT_EQ(update.status, 0) << update.out << update.err;
  EXPECT_EQ(ReadFile(dl_ + "/Core/core-setup.sh"), published_installer_);

  fs::create_directories(LogFolder());
  vek::test::WriteFile(LogFolder() + "/20260101_120000_001122334455.log", "configured run\r\n");
  const CVekRunResult upload = RunTool({"upload-logs", "--connect-to", mapping});
  EXPECT_EQ(upload.status, 0) << upload.out << upload.err;
  EXPECT_NE(upload.out.find(std::string("on ") + kHost), std::string::npos) << upload.out;
}

TEST_F(HttpDistribution, UploadLogsSendsEveryLogToTheServerAndRemovesItHere) {
  CVekHttpTestServer server(Options());
  ASSERT_GT(server.Port(), 0) << server.Error();
  fs::create_directories(LogFolder());
  vek::test::WriteFile(LogFolder() + "/20260101_120000_001122334455.log", "first run\r\n");
  vek::test::WriteFile(LogFolder() + "/20260102_120000_001122334455.log", "second run\r\n");
  vek::test::WriteFile(LogFolder() + "/notes.txt", "not a log");

  const CVekRunResult r = RunTool(Http("upload-logs", server.Port(), {}));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("uploaded " + LogFolder() + "/20260101_120000_001122334455.log\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("2 of 2 log file(s) uploaded"), std::string::npos) << r.out;
  EXPECT_EQ(ListFiles(server_root_ + "/logs"),
            (Names{"20260101_120000_001122334455.log", "20260102_120000_001122334455.log"}));
  EXPECT_EQ(ReadFile(server_root_ + "/logs/20260102_120000_001122334455.log"), "second run\r\n");
  EXPECT_EQ(ListFiles(LogFolder()), Names{"notes.txt"});
}

TEST_F(HttpDistribution, AServerThatDoesNotAnswerEndsTheRunWithItsCause) {
  int port = 0;
  {
    CVekHttpTestServer server(Options());
    ASSERT_GT(server.Port(), 0) << server.Error();
    port = server.Port();
  }  // nothing listens on the port any more
  const std::vector<std::vector<std::string>> runs = {{"--download-dir", dl_, "--yes"},
                                                      {"--download-dir", dl_, "--yes", "--silent"}};
  for (const auto& more : runs) {
    SCOPED_TRACE(::testing::PrintToString(more));
    const CVekRunResult r = RunTool(Http("update", port, more));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("nothing was checked: the update server does not answer"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(run_log_));

  // upload-logs sends nothing and keeps the logs.
  fs::create_directories(LogFolder());
  vek::test::WriteFile(LogFolder() + "/20260101_120000_001122334455.log", "kept\r\n");
  const CVekRunResult upload = RunTool(Http("upload-logs", port, {}));
  EXPECT_EQ(upload.status, 3) << upload.out << upload.err;
  EXPECT_NE(upload.err.find("the update server does not answer"), std::string::npos) << upload.err;
  EXPECT_EQ(ReadFile(LogFolder() + "/20260101_120000_001122334455.log"), "kept\r\n");
}

// After an update, a listing the server refuses, leaves empty, answers
// with a maintenance page or spoils with one bad record makes check,
// update and cycle fail with the cause: the manifests of the earlier run
// are not taken for the server's.
TEST_F(HttpDistribution, AFailedListingFailsEveryCommandWithItsCause) {
  CVekHttpTestServer server(Options());
  ASSERT_GT(server.Port(), 0) << server.Error();
  ASSERT_EQ(RunTool(Http("update", server.Port(), {"--download-dir", dl_, "--yes", "--silent"})).status, 0);
  const struct {
    const char* fault;
    const char* cause;
  } cases[] = {
      {"refuse", "the manifest listing of /Manifestfiles/ was refused: the server answered \"-1\""},
      {"emptyreply", "the manifest listing of /Manifestfiles/ failed: the server sent an empty reply"},
      {"maintenance", "the manifest listing of /Manifestfiles/ was refused: the server answered \"<html>"},
      {"badrecord", "the manifest listing of /Manifestfiles/ is malformed"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(server.SetFault(c.fault, "scripts/GetManifest.php"));
    for (const char* command : {"check", "update", "cycle"}) {
      SCOPED_TRACE(std::string(command) + " " + c.fault);
      std::vector<std::string> more{"--download-dir", dl_, "--yes"};
      if (std::string(command) == "cycle") more.insert(more.end(), {"--silent", "--now", "--interval", "once"});
      const CVekRunResult r = RunTool(Http(command, server.Port(), more));
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      EXPECT_NE(r.err.find(std::string("nothing was checked: ") + c.cause), std::string::npos) << r.err;
      EXPECT_EQ(r.out.find("up to date"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("No updates available"), std::string::npos) << r.out;
    }
  }
  EXPECT_EQ(ListFiles(dl_ + "/manifests"), Names{"Sample.xmc"});
}

// --timeout also sets the grace time of each downloaded file's deadline: a
// server that trickles the installer ends the download after about that
// long (here one second plus nothing for a file under 8 KiB), not hours.
TEST_F(HttpDistribution, ATricklingServerEndsTheDownloadAtTheDeadlineTimeoutSets) {
  CVekHttpTestServerOptions options = Options();
  options.fault = "slow";
  options.faultPath = "Downloadfiles/*";
  options.faultRate = 50;
  CVekHttpTestServer server(options);
  ASSERT_GT(server.Port(), 0) << server.Error();
  const CVekRunResult r =
      RunTool(Http("update", server.Port(), {"--download-dir", dl_, "--yes", "--timeout", "1"}));
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE((r.out + r.err).find("was not complete after 1 s"), std::string::npos) << r.out << r.err;
  EXPECT_FALSE(fs::exists(run_log_));
  EXPECT_FALSE(fs::exists(dl_ + "/Core/core-setup.sh.lock"));
}

TEST_F(HttpDistribution, ServerOptionsBelongToHttpAndHttpNeedsAHost) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"update", "--distribution", "FOLDER", "--host", kHost, "--download-dir", dl_}, "--host"},
      {{"check", "--path", work_ / "dist", "--download-dir", dl_, "--connect-to", "a:80:b:8080"}, "--connect-to"},
      {{"cycle", "--distribution", "NETWORKDRIVE", "--socks", "proxy:1080", "--download-dir", dl_}, "--socks"},
      {{"update", "--installer-folder", "/Other/", "--download-dir", dl_}, "--installer-folder"},
      {{"update", "--distribution", "HTTP", "--download-dir", dl_}, "--host"},
      {{"check", "--distribution", "HTTP", "--download-dir", dl_}, "--host"},
      {{"update", "--distribution", "HTTP", "--host", kHost, "--proxy", "p:3128", "--system-proxy", "--download-dir",
        dl_},
       "exclude each other"},
      {{"upload-logs", "--distribution", "HTTP"}, "--host"},
      {{"upload-logs", "--host", kHost}, "--host"},
      {{"update", "--distribution", "HTTP", "--host", kHost, "--timeout", "0", "--download-dir", dl_}, "--timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const CVekRunResult r = RunTool(c.args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("vekupdate: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(dl_));

  // Other kinds take no log files: said so, not a usage error.
  const CVekRunResult folder = RunTool({"upload-logs"});
  EXPECT_EQ(folder.status, 1) << folder.err;
  EXPECT_NE(folder.err.find("takes no log files"), std::string::npos) << folder.err;
}

}  // namespace

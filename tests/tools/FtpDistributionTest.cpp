// vekupdate check, update and upload-logs with --distribution WEB against
// the reference FTP server through real sockets: a small distribution with
// a fake installer published in the server layout (manifests in
// /Manifestfiles/, installers encrypted in /Downloadfiles/<component>/),
// logged in as a user whose password comes from the environment.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "tests/support/DistributionBuilder.h"
#include "tests/support/FtpTestServer.h"
#include "tests/support/TestEnvironment.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vek::test::CVekFtpTestServer;
using vek::test::CVekFtpTestServerOptions;
using vek::test::CVekRunResult;
using vek::test::ListFiles;
using vek::test::ReadFile;
using vek::test::RunTool;
using Names = std::vector<std::string>;

constexpr const char* kHost = "ftp.vek.test";
constexpr const char* kPassword = "Dist;Ftp-8841";

class FtpDistribution : public ::testing::Test {
 protected:
  // machine_ is declared first, so its key already exists when the builder encrypts the installer.
  void SetUp() override {
    // The machine root comes first: the installers are encrypted with its key.
    vek::test::CVekDistributionBuilder builder(work_ / "dist", work_ / "plain");
    vek::test::CVekDistInstaller installer;
    installer.file = "core-setup.sh";
    installer.guid = "{SAMPLE-CORE}\\1.0.0.0";
    vek::test::CVekFakeInstaller program;
    // When run, the fake installer writes to run_log_. Whether that file exists tells if any
    // installer ran.
    program.runLog = run_log_;
    // This key names the uninstall registry entry that the update test checks and then deletes.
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
    // These are the installer's plain bytes. The server copy must differ from them, and the
    // downloaded copy must equal them.
    published_installer_ = ReadFile(builder.PathOf("core-setup.sh"));
    // Copies the built distribution into the server layout under server_root_.
    vek::test::PublishHttpTree(builder.Dir(), server_root_);
    // The target folder for upload-logs.
    fs::create_directories(server_root_ + "/logs");
  }

  CVekFtpTestServerOptions Options() const {
    CVekFtpTestServerOptions options;
    options.root = server_root_;
    options.user = "operator";
    options.password = kPassword;
    return options;
  }

  // COMMAND --distribution WEB with the server options for `port` (the
  // server's host name mapped to the test port), then `more`.
  static std::vector<std::string> Web(const std::string& command, int port, const std::vector<std::string>& more) {
    std::vector<std::string> args{command, "--distribution", "WEB",          "--host",
                                  kHost,   "--user",         "operator",     "--connect-to",
                                  std::string(kHost) + ":21:127.0.0.1:" + std::to_string(port)};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  // The folder under the machine root where the tool keeps the run logs that upload-logs sends.
  std::string LogFolder() const { return machine_.ProgramData() + "/Varnholt/VekUpdateTool/logs"; }

  vek::test::CVekMachineRoot machine_;
  vek::test::CVekTempDir work_;
  // With no key file named, the key comes from the machine root, the same key the builder
  // encrypted with.
  vek::test::CVekScopedEnv key_file_{"VEK_CRYPT_KEY_FILE", std::nullopt};
  vek::test::CVekScopedEnv password_{"VEK_FTP_PASSWORD", std::string(kPassword)};
  // These initializers use work_, which is declared above them and so is built first.
  const std::string server_root_ = work_ / "server";
  const std::string dl_ = work_ / "dl";
  const std::string run_log_ = work_ / "installers-run.txt";
  std::string published_installer_;
};

// check and update run once with MLSD and once against a LIST-only server.
TEST_F(FtpDistribution, CheckListsTheUpdateAndUpdateInstallsTheDecryptedInstaller) {
  for (const bool mlsd : {true, false}) {
    SCOPED_TRACE(mlsd ? "MLSD" : "LIST only");
    CVekFtpTestServerOptions options = Options();
    options.mlsd = mlsd;
    CVekFtpTestServer server(options);
    ASSERT_GT(server.Port(), 0) << server.Error();
    const std::vector<std::string> listing = mlsd ? Names{} : Names{"--no-mlsd"};
    // Clearing the downloads and the run log makes each pass fetch and install anew.
    fs::remove_all(dl_);
    fs::remove(run_log_);

    Names more = {"--download-dir", dl_, "--yes", "--json"};
    more.insert(more.end(), listing.begin(), listing.end());
    // With --json, check prints an array with one entry per manifest that has updates. --no-mlsd
    // is passed only to the LIST-only server.
    const CVekRunResult check = RunTool(Web("check", server.Port(), more));
    ASSERT_EQ(check.status, 0) << check.out << check.err;
    const json lists = json::parse(check.out);
    ASSERT_EQ(lists.size(), 1u) << check.out;
    EXPECT_EQ(lists[0]["product"], "Sample Suite");
    EXPECT_EQ(lists[0]["install"], json({"core-setup.sh"}));
    // check only reports. No installer ran.
    EXPECT_FALSE(fs::exists(run_log_));

    more = {"--download-dir", dl_, "--yes", "--silent"};
    more.insert(more.end(), listing.begin(), listing.end());
    const CVekRunResult update = RunTool(Web("update", server.Port(), more));
    EXPECT_EQ(update.status, 0) << update.out << update.err;
    // Fetched encrypted, decrypted into place byte for byte, verified and
    // run once.
    EXPECT_NE(ReadFile(server_root_ + "/Downloadfiles/Core/core-setup.sh"), published_installer_);
    EXPECT_EQ(ReadFile(dl_ + "/Core/core-setup.sh"), published_installer_);
    // The lock file taken for the installer is gone once the run ends.
    EXPECT_FALSE(fs::exists(dl_ + "/Core/core-setup.sh.lock"));
    // The run log starts with the installer's file name.
    EXPECT_EQ(ReadFile(run_log_).rfind("core-setup.sh", 0), 0u) << ReadFile(run_log_);
    // Running the fake installer created its uninstall entry with a DisplayVersion.
    EXPECT_TRUE(vek::platform::CVekRegistry::GetString(vek::platform::CVekRegHive::kLocalMachine,
                                                       "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                                                       "{SAMPLE-CORE}",
                                                       "DisplayVersion")
                    .has_value());
    // The completed run brought the manifest into place.
    EXPECT_EQ(ListFiles(dl_ + "/manifests"), Names{"Sample.xmc"});
    // Deleting the entry makes the product count as not installed again, so the second pass
    // installs again.
    vek::platform::CVekRegistry::DeleteKey(vek::platform::CVekRegHive::kLocalMachine,
                                           "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{SAMPLE-CORE}");
  }
}

// Only files ending in .log are sent, and each one is removed locally once uploaded.
TEST_F(FtpDistribution, UploadLogsSendsEveryLogToTheServerAndRemovesItHere) {
  CVekFtpTestServer server(Options());
  ASSERT_GT(server.Port(), 0) << server.Error();
  fs::create_directories(LogFolder());
  vek::test::WriteFile(LogFolder() + "/20260101_120000_001122334455.log", "first run\r\n");
  vek::test::WriteFile(LogFolder() + "/20260102_120000_001122334455.log", "second run\r\n");
  vek::test::WriteFile(LogFolder() + "/notes.txt", "not a log");

  // The server's own address and port this time: --port given on an
  // engine command is the FTP port.
  const CVekRunResult r = RunTool({"upload-logs", "--distribution", "web", "--host", "127.0.0.1", "--port",
                                   std::to_string(server.Port()), "--user", "operator", "--active"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The "2 of 2" count leaves out notes.txt, which is not a log.
  EXPECT_NE(r.out.find("2 of 2 log file(s) uploaded"), std::string::npos) << r.out;
  EXPECT_EQ(ListFiles(server_root_ + "/logs"),
            (Names{"20260101_120000_001122334455.log", "20260102_120000_001122334455.log"}));
  EXPECT_EQ(ReadFile(server_root_ + "/logs/20260102_120000_001122334455.log"), "second run\r\n");
  // Both logs are gone from the local folder, and notes.txt is untouched.
  EXPECT_EQ(ListFiles(LogFolder()), Names{"notes.txt"});
}

TEST_F(FtpDistribution, AServerThatDoesNotAnswerEndsTheRunWithAFailure) {
  int port = 0;
  {
    // The server lives only in this block. When it is destroyed at the closing brace, its port has
    // no listener.
    CVekFtpTestServer server(Options());
    ASSERT_GT(server.Port(), 0) << server.Error();
    port = server.Port();
  }  // nothing listens on the port any more
  // The run fails with or without --silent.
  for (const auto& more : std::vector<Names>{{"--download-dir", dl_, "--yes"},
                                             {"--download-dir", dl_, "--yes", "--silent"}}) {
    SCOPED_TRACE(::testing::PrintToString(more));
    const CVekRunResult r = RunTool(Web("update", port, more));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // An unreachable server means no manifest was checked, so the run fails rather than reporting
    // nothing to do.
    EXPECT_NE(r.err.find("nothing was checked"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(run_log_));

  fs::create_directories(LogFolder());
  vek::test::WriteFile(LogFolder() + "/20260101_120000_001122334455.log", "kept\r\n");
  // The same refused connection makes upload-logs exit 3, not 1, and it keeps the log.
  const CVekRunResult upload = RunTool(Web("upload-logs", port, {}));
  EXPECT_EQ(upload.status, 3) << upload.out << upload.err;
  EXPECT_NE(upload.err.find("the update server does not answer: the connection was refused"), std::string::npos)
      << upload.err;
  EXPECT_EQ(ReadFile(LogFolder() + "/20260101_120000_001122334455.log"), "kept\r\n");
}

// After an update, a listing that holds a name no local file could have
// makes check, update and cycle fail with the cause; the manifests of the
// earlier run stay as they are and are not taken for the server's.
TEST_F(FtpDistribution, AnUntrustedListingFailsEveryCommandWithItsCause) {
  {
    // A first, normal update puts Sample.xmc into dl_/manifests.
    CVekFtpTestServer server(Options());
    ASSERT_GT(server.Port(), 0) << server.Error();
    ASSERT_EQ(RunTool(Web("update", server.Port(), {"--download-dir", dl_, "--yes", "--silent"})).status, 0);
  }
  // A name with "../" would lead out of the manifests folder.
  vek::test::WriteFile(work_ / "inject.txt", "type=file;size=3;modify=20240101000000; ../escape.xmc\n");
  CVekFtpTestServerOptions options = Options();
  options.injectListing = work_ / "inject.txt";
  CVekFtpTestServer server(options);
  ASSERT_GT(server.Port(), 0) << server.Error();
  for (const char* command : {"check", "update", "cycle"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> more{"--download-dir", dl_, "--yes"};
    // For cycle, these options run one pass right away and then return.
    if (std::string(command) == "cycle") more.insert(more.end(), {"--silent", "--now", "--interval", "once"});
    const CVekRunResult r = RunTool(Web(command, server.Port(), more));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("nothing was checked: the manifest listing of /Manifestfiles/ holds the refused name "
                         "\"../escape.xmc\""),
              std::string::npos)
        << r.err;
    // A refused listing is never reported as "up to date".
    EXPECT_EQ(r.out.find("up to date"), std::string::npos) << r.out;
  }
  // The manifest from the earlier run is still the only one in place.
  EXPECT_EQ(ListFiles(dl_ + "/manifests"), Names{"Sample.xmc"});
}

// Each case exits 2 with nothing on stdout. The closing check shows that no download folder was
// created for any of them.
TEST_F(FtpDistribution, EachServerOptionIsRefusedWithTheKindsThatDoNotTakeIt) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"update", "--distribution", "WEB", "--download-dir", dl_}, "--distribution WEB needs --host"},
      {{"upload-logs", "--distribution", "WEB"}, "--distribution WEB needs --host"},
      {{"update", "--distribution", "WEB", "--host", kHost, "--root", "update/", "--download-dir", dl_},
       "--root is only meaningful with --distribution HTTP"},
      {{"check", "--distribution", "WEB", "--host", kHost, "--timeout", "5", "--download-dir", dl_},
       "--timeout is only meaningful with --distribution HTTP"},
      {{"cycle", "--distribution", "WEB", "--host", kHost, "--system-proxy", "--download-dir", dl_},
       "--system-proxy is only meaningful with --distribution HTTP"},
      {{"upload-logs", "--distribution", "WEB", "--host", kHost, "--ca-file", "/etc/hostname"},
       "--ca-file is only meaningful with --distribution HTTP"},
      {{"update", "--distribution", "HTTP", "--host", kHost, "--active", "--download-dir", dl_},
       "--active is only meaningful with --distribution WEB"},
      {{"check", "--distribution", "HTTP", "--host", kHost, "--no-mlsd", "--download-dir", dl_},
       "--no-mlsd is only meaningful with --distribution WEB"},
      {{"update", "--path", work_ / "dist", "--proxy-method", "3", "--download-dir", dl_},
       "--proxy-method is only meaningful with --distribution WEB"},
      {{"update", "--distribution", "FOLDER", "--path", work_ / "dist", "--host", kHost, "--download-dir", dl_},
       "--host is only meaningful with --distribution HTTP or WEB"},
      {{"update", "--distribution", "WEB", "--host", kHost, "--proxy", "p:2121", "--download-dir", dl_},
       "--proxy needs --proxy-method"},
      {{"update", "--distribution", "WEB", "--host", kHost, "--proxy-method", "1", "--download-dir", dl_},
       "--proxy-method needs --proxy"},
      {{"update", "--distribution", "WEB", "--host", kHost, "--proxy", "p:2121", "--proxy-method", "9",
        "--download-dir", dl_},
       "--proxy-method"},
  };
  // Every case must fail as a usage error with its own message, because the shared checks in this
  // loop apply to all of them.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const CVekRunResult r = RunTool(c.args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("vekupdate: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // The arguments were refused before the download folder was created.
  EXPECT_FALSE(fs::exists(dl_));
}

}  // namespace

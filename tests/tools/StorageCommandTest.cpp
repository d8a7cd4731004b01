// vekupdate with --storage: the http actions and update --distribution HTTP
// against the reference server's storage service, the access keys from the
// environment only and the secret never on the output.
#include <gtest/gtest.h>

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
using vek::test::CVekHttpTestServer;
using vek::test::CVekHttpTestServerOptions;
using vek::test::CVekRunResult;
using vek::test::ReadFile;
using vek::test::RunTool;

// The secret the test server expects and the environment hands the tool. ExpectNoSecret searches
// every run's output for it. It holds a '/', so its percent-encoded form can be searched for as
// well.
constexpr const char* kSecret = "cmd-Secret/42";

// Before each test, publishes a one-installer distribution into the server's storage tree and
// starts the test server with matching credentials. The tool reaches the server only through the
// flags Storage appends and the access keys the members below put in the environment.
class StorageCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // The builder works in two folders under the temporary work folder. builder.Dir() is the tree
    // that is copied into the server below.
    vek::test::CVekDistributionBuilder builder(work_ / "dist", work_ / "plain");
    vek::test::CVekDistInstaller installer;
    installer.file = "core-setup.sh";
    installer.guid = "{SAMPLE-CORE}\\1.0.0.0";
    vek::test::CVekFakeInstaller program;
    program.key = "{SAMPLE-CORE}";
    program.name = "Sample Core";
    program.size = 250000;
    installer.program = program;
    vek::test::CVekDistComponent core;
    core.name = "Core";
    core.installers.push_back(installer);
    vek::test::CVekDistManifest manifest;
    manifest.name = "Sample";
    manifest.product = "Sample Suite";
    manifest.components.push_back(core);
    builder.Publish(manifest);
    // Read before the tree is copied, so the update test can compare the installer the tool leaves
    // in the download folder with these published bytes.
    published_installer_ = ReadFile(builder.PathOf("core-setup.sh"));
    // The tree goes under bucket "bkt" and folder "vek", the values Storage passes as --bucket and
    // --folder. So a remote path such as /Downloadfiles/Core/core-setup.sh is the file
    // server_root_/bkt/vek/Downloadfiles/Core/core-setup.sh, which is where the tests read results
    // back from.
    vek::test::PublishHttpTree(builder.Dir(), server_root_ + "/bkt/vek");
    CVekHttpTestServerOptions options;
    options.root = server_root_;
    // The namespace must equal the --namespace that Storage passes, the key id the one key_id_
    // sets, and the secret the one secret_ sets. AWrongSecretFailsWithoutShowingIt breaks only the
    // secret.
    options.storageNamespace = "urn:vek:cmd";
    options.storageKeyId = "AKIDCMD";
    options.storageSecret = kSecret;
    server_ = std::make_unique<CVekHttpTestServer>(options);
    // A port of 0 means the server did not start. The fatal assertion then ends SetUp, so the test
    // body does not run, and the message carries the server's error.
    ASSERT_GT(server_->Port(), 0) << server_->Error();
  }

  std::vector<std::string> Storage(std::vector<std::string> args) const {
    for (const std::string& a : {std::string("--host"), std::string("127.0.0.1"), std::string("--port"),
                                 std::to_string(server_->Port()), std::string("--storage"), std::string("--host-path"),
                                 std::string("/storage/"), std::string("--bucket"), std::string("bkt"),
                                 std::string("--folder"), std::string("vek"), std::string("--namespace"),
                                 std::string("urn:vek:cmd")}) {
      args.push_back(a);
    }
    return args;
  }

  // Both streams are checked for the plain secret. Standard error is also checked for its
  // percent-encoded form, as the secret would appear inside a URL.
  static void ExpectNoSecret(const CVekRunResult& r) {
    EXPECT_EQ(r.out.find(kSecret), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(kSecret), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("cmd-Secret%2F42"), std::string::npos) << r.err;
  }

  vek::test::CVekMachineRoot machine_;
  vek::test::CVekTempDir work_;
  // std::nullopt leaves VEK_CRYPT_KEY_FILE without a value for the tool runs of this fixture.
  vek::test::CVekScopedEnv key_file_{"VEK_CRYPT_KEY_FILE", std::nullopt};
  // The access keys reach the tool only through the environment. They match storageKeyId and
  // storageSecret given to the server in SetUp.
  vek::test::CVekScopedEnv key_id_{"VEK_STORAGE_ACCESS_KEY_ID", std::string("AKIDCMD")};
  vek::test::CVekScopedEnv secret_{"VEK_STORAGE_SECRET_ACCESS_KEY", std::string(kSecret)};
  // Built from work_, which must be declared above: members are initialised in declaration order.
  const std::string server_root_ = work_ / "server";
  const std::string dl_ = work_ / "dl";
  std::string published_installer_;
  // Created in SetUp once the options are filled. Declared last, it is destroyed first, before the
  // work folder it serves from.
  std::unique_ptr<CVekHttpTestServer> server_;
};

TEST_F(StorageCommand, UpdateThroughTheStorageServiceInstallsTheDecryptedInstaller) {
  const CVekRunResult update = RunTool(
      Storage({"update", "--distribution", "HTTP", "--download-dir", dl_, "--yes", "--silent"}));
  EXPECT_EQ(update.status, 0) << update.out << update.err;
  // The installer lands in the component's folder of the download directory, byte for byte as
  // published.
  EXPECT_EQ(ReadFile(dl_ + "/Core/core-setup.sh"), published_installer_);
  EXPECT_TRUE(fs::exists(dl_ + "/manifests/Sample.xmc"));
  // A DisplayVersion value under the program's uninstall key shows that the installer was run.
  EXPECT_TRUE(vek::platform::CVekRegistry::GetString(vek::platform::CVekRegHive::kLocalMachine,
                                                     "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                                                     "{SAMPLE-CORE}",
                                                     "DisplayVersion")
                  .has_value());
  ExpectNoSecret(update);
}

// Runs each http action once against the same server. Every result is kept so the last loop can
// check all six for the secret.
TEST_F(StorageCommand, HttpActionsTalkToTheStorageService) {
  const CVekRunResult test = RunTool(Storage({"http", "test"}));
  EXPECT_EQ(test.status, 0) << test.err;
  EXPECT_EQ(test.out, "the server answers\n");

  const CVekRunResult list = RunTool(Storage({"http", "list", "/Manifestfiles/", "--ext", ".xmc"}));
  EXPECT_EQ(list.status, 0) << list.err;
  // rfind with position 0 is a starts-with test: the listing must begin with the manifest's name
  // followed by a tab.
  EXPECT_EQ(list.out.rfind("Sample.xmc\t", 0), 0u) << list.out;

  const std::string remote = "/Downloadfiles/Core/core-setup.sh";
  const CVekRunResult size = RunTool(Storage({"http", "size", remote}));
  // size prints the byte count followed by a newline. It is compared with the size of the file in
  // the server's tree.
  EXPECT_EQ(size.out, std::to_string(fs::file_size(server_root_ + "/bkt/vek" + remote)) + "\n") << size.err;

  const CVekRunResult get = RunTool(Storage({"http", "get", remote, work_ / "got.bin"}));
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(ReadFile(work_ / "got.bin"), ReadFile(server_root_ + "/bkt/vek" + remote));

  fs::create_directories(work_ / "up");
  vek::test::WriteFile(work_ / "up/report.txt", "report");
  // Uploading into a folder keeps the local file's name, so report.txt arrives at
  // /logs/report.txt.
  const CVekRunResult put = RunTool(Storage({"http", "put", work_ / "up/report.txt", "/logs/"}));
  EXPECT_EQ(put.status, 0) << put.err;
  EXPECT_EQ(ReadFile(server_root_ + "/bkt/vek/logs/report.txt"), "report");

  // A remote file that does not exist gives exit status 1 and a message naming the cause.
  const CVekRunResult missing = RunTool(Storage({"http", "get", "/Downloadfiles/none.bin", work_ / "none.bin"}));
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("not on the storage service"), std::string::npos) << missing.err;
  for (const CVekRunResult* r : {&test, &list, &size, &get, &put, &missing}) ExpectNoSecret(*r);
}

TEST_F(StorageCommand, UploadLogsSendsTheLogsToTheStorageService) {
  // upload-logs takes its logs from this folder under the machine root. They must arrive under
  // /logs/ with their names and bytes unchanged, CR LF included.
  const std::string logs = machine_.ProgramData() + "/Varnholt/VekUpdateTool/logs";
  fs::create_directories(logs);
  vek::test::WriteFile(logs + "/20260101_120000_001122334455.log", "first run\r\n");
  const CVekRunResult r = RunTool(Storage({"upload-logs", "--distribution", "HTTP"}));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(server_root_ + "/bkt/vek/logs/20260101_120000_001122334455.log"), "first run\r\n");
  ExpectNoSecret(r);
}

TEST_F(StorageCommand, AWrongSecretFailsWithoutShowingIt) {
  // Overrides secret_ for this test only. Both the connection test and a download fail with status
  // 1, and standard error never shows the wrong value.
  vek::test::CVekScopedEnv wrong{"VEK_STORAGE_SECRET_ACCESS_KEY", std::string("wrong-Secret")};
  const CVekRunResult test = RunTool(Storage({"http", "test"}));
  EXPECT_EQ(test.status, 1);
  EXPECT_EQ(test.err.find("wrong-Secret"), std::string::npos) << test.err;
  const CVekRunResult get = RunTool(Storage({"http", "get", "/Downloadfiles/Core/core-setup.sh", work_ / "x"}));
  EXPECT_EQ(get.status, 1);
  EXPECT_EQ(get.err.find("wrong-Secret"), std::string::npos) << get.err;
}

// Every case is a usage error (status 2). Connection flags without --storage are refused with a
// message naming --storage, and so is --storage without the connection flags. Actions the storage
// service does not offer are refused even with the full flag set from Storage.
TEST_F(StorageCommand, StorageOptionsBelongToStorageAndScriptActionsAreRefused) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"http", "test", "--host", "h", "--bucket", "b"}, "--storage"},
      {{"update", "--distribution", "HTTP", "--host", "h", "--folder", "f", "--download-dir", dl_}, "--storage"},
      {Storage({"http", "mkdir", "/x/"}), "not offered by the storage service"},
      {Storage({"http", "tree", "/"}), "not offered by the storage service"},
      {Storage({"sync", "--once"}), "not offered by the storage service"},
      {{"update", "--storage", "--download-dir", dl_}, "--storage"},
  };
  for (const auto& c : cases) {
    // Prints the case's arguments with any failure, so it is clear which row broke.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const CVekRunResult r = RunTool(c.args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

}  // namespace

// vekupdate server-check against the update server's PHP scripts run by
// Apache, and against servers that answer otherwise than the client expects.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/HttpTestServer.h"
#include "tests/support/TestEnvironment.h"

namespace {

namespace fs = std::filesystem;
using vek::test::CVekHttpTestServer;
using vek::test::CVekHttpTestServerOptions;
using vek::test::CVekServerKind;
using vek::test::CVekRunResult;

// This name is never looked up: --connect-to in Check sends kHost port 80 to the local test
// server's port.
constexpr const char* kHost = "updates.vek.test";

class ServerCheckCommandTest : public ::testing::Test {
 protected:
  // One 5003-byte manifest, 5000 'm' followed by "end", is all GetManifest.php may find. logs is
  // the upload folder and starts empty, so anything written there shows.
  void SetUp() override {
    root_ = dir_ / "root";
    fs::create_directories(root_ + "/Manifestfiles");
    fs::create_directories(root_ + "/logs");
    vek::test::WriteFile(root_ + "/Manifestfiles/Sample.xmc", std::string(5000, 'm') + "end");
  }

  // Serves root_ under the virtual directory update/ and takes uploads only into logs.
  CVekHttpTestServerOptions Options(CVekServerKind kind) const {
    CVekHttpTestServerOptions options;
    options.kind = kind;
    options.root = root_;
    options.rootPath = "update/";
    options.uploadFolders = "logs";
    return options;
  }

  // The default root matches Options, and passing another root is how a wrong virtual directory is
  // tested. The more arguments are appended after the fixed ones.
  static CVekRunResult Check(int port, const std::vector<std::string>& more = {},
                             const std::string& root = "update/") {
    std::vector<std::string> args = {"server-check", "--host", kHost, "--root", root, "--connect-to",
                                     std::string(kHost) + ":80:127.0.0.1:" + std::to_string(port)};
    args.insert(args.end(), more.begin(), more.end());
    return vek::test::RunTool(args);
  }

  // Counts occurrences, resuming one past each hit, so overlapping matches count too: "aa" is
  // found twice in "aaa".
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  vek::test::CVekMachineRoot machine_;
  vek::test::CVekTempDir dir_;
  std::string root_;
};

// The scripts on each web server the deployment offers.
class ServerCheckOnWebServersTest : public ServerCheckCommandTest, public ::testing::WithParamInterface<CVekServerKind> {
 protected:
  void SetUp() override {
    const std::string missing = CVekHttpTestServer::Missing(GetParam());
    // The test is skipped before the base SetUp when that web server is not available, so no
    // folders are made.
    if (!missing.empty()) GTEST_SKIP() << missing;
    ServerCheckCommandTest::SetUp();
  }
};

// Runs the test once per web server and names each run by its kind.
INSTANTIATE_TEST_SUITE_P(Servers, ServerCheckOnWebServersTest,
                         ::testing::Values(CVekServerKind::kApache, CVekServerKind::kNginx),
                         [](const auto& info) { return CVekHttpTestServer::KindName(info.param); });

TEST_P(ServerCheckOnWebServersTest, TheScriptsAnswerAsTheClientExpects) {
  CVekHttpTestServer server(Options(GetParam()));
  ASSERT_GT(server.Port(), 0) << server.Error();
  // Read-only: the writing scripts are left out and nothing is written.
  auto run = Check(server.Port());
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  // Without --write, five checks pass and three are skipped. The status column is nine characters
  // wide, so "ok" is padded with seven spaces.
  EXPECT_EQ(Count(run.out, "ok       "), 5) << run.out;
  EXPECT_EQ(run.out.rfind("ok       isOnline.php: answers \"1\"\n", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("ok       GetManifest.php: 1 manifest(s) in /Manifestfiles/"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("ok       file download: /Manifestfiles/Sample.xmc whole and resumed"), std::string::npos);
  EXPECT_EQ(Count(run.out, "skipped  "), 3) << run.out;
  EXPECT_TRUE(fs::is_empty(root_ + "/logs"));

  // --write adds the writing scripts, which create server-check under logs and store a file under
  // its own name and under a new name.
  run = Check(server.Port(), {"--write"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(Count(run.out, "FAILED"), 0) << run.out;
  EXPECT_NE(run.out.find("ok       upload_post_simple.php: stored /logs/server-check/server-check-renamed.txt"),
            std::string::npos)
      << run.out;
  EXPECT_TRUE(fs::is_regular_file(root_ + "/logs/server-check/server-check.txt"));
  EXPECT_TRUE(fs::is_regular_file(root_ + "/logs/server-check/server-check-renamed.txt"));
}

// What a wrong set-up looks like: each check that does not get the expected
// answer fails with its reason, and the command fails.
TEST_F(ServerCheckCommandTest, AnswersOtherThanExpectedAreNamed) {
  CVekHttpTestServer apache(Options(CVekServerKind::kApache));
  ASSERT_GT(apache.Port(), 0) << apache.Error();
  // A reference server that answers 404 for everything under Manifestfiles, so file downloads fail
  // while the scripts still answer.
  CVekHttpTestServer python(Options(CVekServerKind::kReference));
  ASSERT_GT(python.Port(), 0) << python.Error();
  ASSERT_TRUE(python.SetFault("404", "Manifestfiles/*"));
  struct Case {
    const char* what;
    int port;
    std::vector<std::string> args;
    std::string root;
    int status;
    std::vector<std::string> failed;  // the scripts that fail
  };
  // Each case lists every check that must fail, and the count of FAILED lines has to match, so no
  // other check may fail. A wrong virtual directory fails isOnline.php and exits 3 rather than 1.
  const std::vector<Case> cases = {
      {"a folder that takes no uploads", apache.Port(), {"--write", "--upload-folder", "/Manifestfiles/"}, "update/", 1,
       {"Create_Directory.php", "upload_post.php", "upload_post_simple.php"}},
      {"a wrong manifest folder", apache.Port(), {"--manifests", "/missing/"}, "update/", 1,
       {"GetManifest.php", "GetContentListWildcard.php"}},
      {"files that are not served", python.Port(), {}, "update/", 1, {"file download"}},
      {"the wrong virtual directory", apache.Port(), {}, "other/", 3, {"isOnline.php"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto run = Check(c.port, c.args, c.root);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_EQ(Count(run.out, "FAILED"), static_cast<int>(c.failed.size())) << run.out;
    for (const std::string& script : c.failed) {
      EXPECT_NE(run.out.find("FAILED   " + script + ": "), std::string::npos) << script << "\n" << run.out;
    }
  }
  // The refused upload into /Manifestfiles/ left no server-check folder there.
  EXPECT_FALSE(fs::exists(root_ + "/Manifestfiles/server-check"));
}

}  // namespace

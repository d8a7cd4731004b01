// Whole update passes of the engine built for an HTTP distribution
// (CVekEngineHost, kind HTTP) against the reference server: the vendor's
// encrypted installers are fetched, decrypted, verified and run; the
// manifests stay under their lock name until a run completes; a download cut
// by the server resumes on the next pass; a server that stops answering ends
// the pass with a failure.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/VekUpdatePass.h"
#include "platform/registry.h"
#include "frontend/VekEngineHost.h"
#include "tests/support/DistributionBuilder.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/TestEnvironment.h"

namespace {

namespace fs = std::filesystem;
using vek::test::CVekHttpTestServer;
using vek::test::CVekHttpTestServerOptions;

class HttpUpdateRun : public ::testing::Test {
 protected:
  void SetUp() override {
    vek::test::CVekDistributionBuilder builder(dir_ / "dist", dir_ / "plain");
    builder.Publish(vek::test::SampleSuiteManifest(600000));  // a payload worth cutting short
    vek::test::PublishHttpTree(dir_ / "dist", server_root_);
    fs::create_directories(dl_);
  }

  void Start(const std::string& fault = "", const std::string& fault_path = "*") {
    CVekHttpTestServerOptions options;
    options.root = server_root_;
    options.rootPath = "update/";
    options.fault = fault;
    options.faultPath = fault_path;
    server_ = std::make_unique<CVekHttpTestServer>(options);
    ASSERT_GT(server_->Port(), 0) << server_->Error();
  }

  // One pass of a freshly built engine, as each run of the tool makes one;
  // `port` 0: the reference server's.
  CVekPassResult Pass(int port = 0, long timeout_limit = 0) {
    CVekUpdateSettings settings;
    settings.source.eKind = CVekDistributionKind::kHttp;
    settings.source.strDownloadDir = dl_;
    settings.source.httpConfig.SetDomain("updates.vek.test");
    settings.source.httpConfig.SetPort("80");
    settings.source.httpConfig.SetRootVz("update/");
    settings.source.arrConnectTo = {"updates.vek.test:80:127.0.0.1:" + std::to_string(port ? port : server_->Port())};
    settings.source.nTimeoutLimit = timeout_limit;
    settings.bSilent = true;
    CVekEngineHost runner;
    std::string error;
    EXPECT_TRUE(runner.Build(settings, error)) << error;
    return runner.GetUpdater().RunPass(CVekFileSource::kContentOrdinary);
  }

  static bool Installed() {
    return vek::platform::CVekRegistry::GetString(vek::platform::CVekRegHive::kLocalMachine,
                                                  "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\SampleCore",
                                                  "DisplayVersion")
        .has_value();
  }

  vek::test::CVekTempDir dir_;
  vek::test::CVekMachineRoot machine_;
  const std::string server_root_ = dir_ / "server";
  const std::string dl_ = dir_ / "dl";
  std::unique_ptr<CVekHttpTestServer> server_;
};

TEST_F(HttpUpdateRun, InstallersAreFetchedDecryptedVerifiedAndRunThenTheManifestsComplete) {
  Start();
  const CVekPassResult pass = Pass();
  EXPECT_EQ(pass.eFailure, CVekCheckFailure::kNone) << pass.strFailure;
  EXPECT_EQ(pass.nChecked, 1u);
  EXPECT_TRUE(pass.bCompleted);
  EXPECT_TRUE(Installed());
  EXPECT_TRUE(fs::exists(dl_ + "/manifests/Sample.xmc"));
  EXPECT_FALSE(fs::exists(dl_ + "/manifests/Sample.xmc.lock"));
  EXPECT_FALSE(fs::exists(dl_ + "/Core/setup.sh.lock"));

  // Up to date now: the next pass checks, finds nothing and installs nothing.
  const CVekPassResult again = Pass();
  EXPECT_TRUE(again.UpToDate()) << again.strFailure;
}

// A listing that failed or is not trusted is never "up to date" from the
// manifests of an earlier run: the pass checks nothing and names the cause.
TEST_F(HttpUpdateRun, AFailedListingIsNeverUpToDate) {
  Start();
  ASSERT_TRUE(Pass().bCompleted);
  // A second copy of the manifest, readable and up to date as well.
  fs::copy_file(dl_ + "/manifests/Sample.xmc", dl_ + "/manifests/Copy.xmc");
  for (const char* fault : {"refuse", "emptyreply", "maintenance", "badrecord", "badname"}) {
    SCOPED_TRACE(fault);
    ASSERT_TRUE(server_->SetFault(fault, "scripts/GetManifest.php"));
    const CVekPassResult pass = Pass();
    EXPECT_FALSE(pass.UpToDate());
    EXPECT_EQ(pass.nChecked, 0u);
    EXPECT_EQ(pass.eFailure, CVekCheckFailure::kNoManifest);
    EXPECT_NE(pass.strFailure.find("manifest listing"), std::string::npos) << pass.strFailure;
    EXPECT_TRUE(fs::exists(dl_ + "/manifests/Sample.xmc"));
    EXPECT_TRUE(fs::exists(dl_ + "/manifests/Copy.xmc"));
  }
}

// An installer the server streams without end fails at its listed size;
// nothing larger lands in the download folder.
TEST_F(HttpUpdateRun, AnEndlessInstallerDownloadEndsAtItsSize) {
  Start("endless", "Downloadfiles/*");
  const CVekPassResult pass = Pass();
  EXPECT_EQ(pass.nChecked, 1u);
  EXPECT_FALSE(pass.bCompleted);
  EXPECT_FALSE(Installed());
  EXPECT_FALSE(fs::exists(dl_ + "/Core/setup.sh.lock"));
  EXPECT_FALSE(fs::exists(dl_ + "/Core/setup.sh"));
}

// A manifest that could not be read is not made the accepted copy when the
// run completes: it stays under its lock name.
TEST_F(HttpUpdateRun, AnUnreadableManifestIsNotCompleted) {
  vek::test::WriteFile(server_root_ + "/Manifestfiles/Broken.xmc", "this was never encrypted");
  Start();
  const CVekPassResult pass = Pass();
  EXPECT_EQ(pass.eFailure, CVekCheckFailure::kUnreadable) << pass.strFailure;
  EXPECT_TRUE(pass.bCompleted);
  EXPECT_TRUE(fs::exists(dl_ + "/manifests/Sample.xmc"));
  EXPECT_TRUE(fs::exists(dl_ + "/manifests/Broken.xmc.lock"));
  EXPECT_FALSE(fs::exists(dl_ + "/manifests/Broken.xmc"));
}

TEST_F(HttpUpdateRun, ADownloadCutByTheServerIsResumedByTheNextPass) {
  Start("truncate", "Downloadfiles/*");
  const CVekPassResult cut = Pass();
  EXPECT_FALSE(cut.bCompleted);
  EXPECT_FALSE(Installed());
  EXPECT_TRUE(fs::exists(dl_ + "/manifests/Sample.xmc.lock")) << "no run completed";
  ASSERT_TRUE(fs::exists(dl_ + "/Core/setup.sh.lock"));
  const auto partial = fs::file_size(dl_ + "/Core/setup.sh.lock");
  EXPECT_LT(partial, fs::file_size(server_root_ + "/Downloadfiles/Core/setup.sh"));

  ASSERT_TRUE(server_->SetFault("none"));
  const CVekPassResult resumed = Pass();
  EXPECT_TRUE(resumed.bCompleted) << resumed.strFailure;
  EXPECT_TRUE(Installed());
  EXPECT_TRUE(fs::exists(dl_ + "/manifests/Sample.xmc"));
}

TEST_F(HttpUpdateRun, AServerThatStopsAnsweringEndsThePassWithAFailure) {
  // Gone before the check: nothing listens any more.
  Start();
  server_->Stop();
  const CVekPassResult gone = Pass();
  EXPECT_EQ(gone.nChecked, 0u);
  EXPECT_NE(gone.strFailure.find("does not answer"), std::string::npos) << gone.strFailure;

  // Answers the check, then closes every download without a status.
  Start("nostatus", "Downloadfiles/*");
  const CVekPassResult silent = Pass();
  EXPECT_EQ(silent.nChecked, 1u);
  EXPECT_FALSE(silent.bCompleted);
  EXPECT_FALSE(Installed());
}

TEST_F(HttpUpdateRun, AServerThatAcceptsAndNeverAnswersEndsThePassAfterTheTimeOuts) {
  // Connections complete in the listen queue; nothing ever reads or answers
  // them. With the time-outs bounded to a second the pass gives up within
  // seconds (with the default ones, within the two minutes of the
  // connection test's two attempts).
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 16), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const CVekPassResult pass = Pass(ntohs(address.sin_port), 1);
  ::close(listener);
  EXPECT_EQ(pass.nChecked, 0u);
  EXPECT_NE(pass.strFailure.find("does not answer"), std::string::npos) << pass.strFailure;
  EXPECT_FALSE(Installed());
}

}  // namespace

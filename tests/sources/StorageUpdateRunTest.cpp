// A whole update pass of the engine built for an HTTP distribution on the
// storage web service (the HTTP source over CVekHTTPS3Wrapper) against the
// reference server: manifests listed and fetched in parts, the encrypted
// installer fetched, decrypted, verified and run, the manifest completed.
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

class StorageUpdateRun : public ::testing::Test {
 protected:
  void SetUp() override {
    vek::test::CVekDistributionBuilder builder(dir_ / "dist", dir_ / "plain");
    builder.Publish(vek::test::SampleSuiteManifest(300000));  // several parts
    // Bucket "bkt", folder "vek".
    vek::test::PublishHttpTree(dir_ / "dist", server_root_ + "/bkt/vek");
    fs::create_directories(dl_);
    CVekHttpTestServerOptions options;
    options.root = server_root_;
    options.storageKeyId = "AKIDRUN";
    options.storageSecret = "run-secret";
    server_ = std::make_unique<CVekHttpTestServer>(options);
    ASSERT_GT(server_->Port(), 0) << server_->Error();
  }

  CVekPassResult Pass() {
    CVekUpdateSettings settings;
    settings.source.eKind = CVekDistributionKind::kHttp;
    settings.source.strDownloadDir = dl_;
    CVekHTTPConfiguration& config = settings.source.httpConfig;
    config.SetIsAmazonS3(true);
    config.SetDomain("127.0.0.1");
    config.SetPort(std::to_string(server_->Port()));
    config.SetHostPath("/storage/");
    config.SetBucket("bkt");
    config.SetFolder("vek");
    config.SetDefaultNamespace("http://tempuri.org/");
    config.SetAccessKeyID("AKIDRUN");
    config.SetSecretAccessKey("run-secret");
    settings.bSilent = true;
    CVekEngineHost runner;
    std::string error;
    EXPECT_TRUE(runner.Build(settings, error)) << error;
    return runner.GetUpdater().RunPass(CVekFileSource::kContentOrdinary);
  }

  vek::test::CVekTempDir dir_;
  vek::test::CVekMachineRoot machine_;
  const std::string server_root_ = dir_ / "server";
  const std::string dl_ = dir_ / "dl";
  std::unique_ptr<CVekHttpTestServer> server_;
};

TEST_F(StorageUpdateRun, InstallersComeThroughTheStorageServiceAndTheManifestsComplete) {
  const CVekPassResult pass = Pass();
  EXPECT_EQ(pass.eFailure, CVekCheckFailure::kNone) << pass.strFailure;
  EXPECT_EQ(pass.nChecked, 1u);
  EXPECT_TRUE(pass.bCompleted);
  EXPECT_TRUE(vek::platform::CVekRegistry::GetString(vek::platform::CVekRegHive::kLocalMachine,
                                                     "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\SampleCore",
                                                     "DisplayVersion")
                  .has_value());
  EXPECT_TRUE(fs::exists(dl_ + "/manifests/Sample.xmc"));
  EXPECT_FALSE(fs::exists(dl_ + "/Core/setup.sh.lock"));
  // The installer came in more than one part.
  EXPECT_NE(server_->Control("ranges", "").value_or("").find("102400-"), std::string::npos);

  const CVekPassResult again = Pass();
  EXPECT_TRUE(again.UpToDate()) << again.strFailure;
}

// A listing the service answers with a maintenance page (or not at all) is
// no listing: no local manifest is deleted and the pass fails with the
// cause, never "up to date" or "no manifest".
TEST_F(StorageUpdateRun, AListingThatIsNoListingDeletesNothingAndFailsThePass) {
  ASSERT_TRUE(Pass().bCompleted);
  for (const char* fault : {"maintenance", "nostatus"}) {
    SCOPED_TRACE(fault);
    ASSERT_TRUE(server_->SetFault(fault, "storage/getListOfFileNameForDownload"));
    const CVekPassResult pass = Pass();
    EXPECT_EQ(pass.nChecked, 0u);
    EXPECT_NE(pass.strFailure.find("manifest listing"), std::string::npos) << pass.strFailure;
    EXPECT_TRUE(fs::exists(dl_ + "/manifests/Sample.xmc"));
  }
}

TEST_F(StorageUpdateRun, AServiceWithoutTheProbeFileEndsThePassUnchecked) {
  // A probe of the wrong size: the service is taken as not answering.
  vek::test::WriteFile(server_root_ + "/bkt/vek/Downloadfiles/isOnline.txt", "short");
  const CVekPassResult pass = Pass();
  EXPECT_EQ(pass.nChecked, 0u);
  EXPECT_NE(pass.strFailure.find("does not answer"), std::string::npos) << pass.strFailure;
}

}  // namespace

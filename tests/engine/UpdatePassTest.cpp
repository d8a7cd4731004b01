// CVekUpdater::CheckManifests and RunPass on a real folder source: what a
// pass checked, and that a manifest which cannot be read is a failure with
// its reason, never an empty product.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "engine/VekUpdateManifest.h"
#include "engine/VekUpdatePass.h"
#include "engine/VekUpdateStrategy.h"
#include "engine/VekUpdateUtils.h"
#include "engine/VekUpdater.h"
#include "engine/VekXmlUpdateManifestReader.h"
#include "sources/VekFileSourceFolder.h"
#include "tests/support/TestEnvironment.h"

namespace {

namespace fs = std::filesystem;
using vek::test::WriteFile;

class UpdatePass : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dist_ + "/manifests");
    Publish("good", "<UpdateManifest><Product Name=\"Good\"/><Components><Component Name=\"Core\" Version=\"1.0.0.0\">"
                    "<Installers><Installer Filename=\"data.pak\" Guid=\"GoodData\\1.0.0.0\" Checksum=\"NO\"/>"
                    "</Installers></Component></Components></UpdateManifest>");
    CVekDistributionPathArray paths;
    paths.emplace_back(dist_, true);
    source_.SetDistributionPath_ArrayObjects(paths);
    source_.SetSourceManifest("/manifests/");
    source_.SetTargetManifest("/manifests/");
    updater_.SetDownloadDir(dl_);  // also the source's destination
  }

  void Publish(const std::string& name, const std::string& xml) {
    WriteFile(work_ / (name + ".xml"), xml);
    ASSERT_EQ(CVekUpdateUtils::EncryptFileW(work_ / (name + ".xml"), dist_ + "/manifests/" + name + ".xmc"), 0);
  }

  vek::test::CVekTempDir work_;
  vek::test::CVekMachineRoot machine_;
  vek::test::CVekScopedEnv key_file_{"VEK_CRYPT_KEY_FILE", std::nullopt};
  const std::string dist_ = work_ / "dist";
  const std::string dl_ = work_ / "dl";
  CVekFileSourceFolder source_;
  CVekFullUpdateStrategy strategy_{dl_};
  CVekUpdater updater_{&source_, dl_, &strategy_, std::string()};
};

TEST_F(UpdatePass, AManifestThatCannotBeReadIsCountedWithItsReason) {
  WriteFile(dist_ + "/manifests/broken.xmc", "never encrypted");
  CVekCheckResult check;
  updater_.CheckManifests(CVekFileSource::kContentOrdinary, check);
  ASSERT_EQ(check.arrManifests.size(), 2u);
  EXPECT_EQ(check.arrManifests[0].strPath, dl_ + "/manifests/broken.xmc");
  EXPECT_FALSE(check.arrManifests[0].IsRead());
  EXPECT_NE(check.arrManifests[0].strError.find("configured key"), std::string::npos) << check.arrManifests[0].strError;
  EXPECT_FALSE(check.arrManifests[0].bUpdateAvailable);
  EXPECT_TRUE(check.arrManifests[1].IsRead());
  EXPECT_EQ(check.arrManifests[1].pManifest->GetProduct().GetName(), "Good");
  EXPECT_TRUE(check.arrManifests[1].bUpdateAvailable);  // data.pak is not downloaded yet
  EXPECT_EQ(check.eFailure, CVekCheckFailure::kUnreadable);
  EXPECT_NE(check.strFailure.find("1 of 2 manifest(s) cannot be read"), std::string::npos) << check.strFailure;
  EXPECT_EQ(check.GetUpdates().size(), 1u);

  // The pass reports the same: one checked, one update, the failure kept.
  const CVekPassResult pass = updater_.RunPass(CVekFileSource::kContentOrdinary);
  EXPECT_EQ(pass.nManifests, 2u);
  EXPECT_EQ(pass.nChecked, 1u);
  EXPECT_EQ(pass.nUpdates, 1u);
  EXPECT_EQ(pass.eFailure, CVekCheckFailure::kUnreadable);
  EXPECT_FALSE(pass.UpToDate());
  EXPECT_EQ(updater_.GetLastPassResult().strFailure, pass.strFailure);
}

TEST_F(UpdatePass, NothingDeliveredIsNotUpToDate) {
  fs::remove_all(dist_);
  const CVekPassResult pass = updater_.RunPass(CVekFileSource::kContentOrdinary);
  EXPECT_TRUE(pass.NothingChecked());
  EXPECT_FALSE(pass.UpToDate());
  EXPECT_EQ(pass.eFailure, CVekCheckFailure::kNoManifest);
  EXPECT_EQ(pass.strFailure, "no manifest found: the distribution path " + dist_ + " does not exist or cannot be read");
}

TEST(ManifestReaderError, SaysWhyAReadWasNotWhole) {
  vek::test::CVekTempDir dir;
  vek::test::CVekMachineRoot machine;
  WriteFile(dir / "plain.xml", "<UpdateManifest><Product Name=\"P\"/><Components/></UpdateManifest>");
  WriteFile(dir / "bad.xml", "<UpdateManifest><Product");
  const struct {
    std::string path;
    bool plain;
    const char* error;  // part of GetLastError; "" for a whole read
  } cases[] = {
      {dir / "plain.xml", true, ""},
      {dir / "missing.xmc", false, "does not exist"},
      {dir / "bad.xml", true, "not well-formed"},
      {dir / "plain.xml", false, "configured key"},
  };
  CVekXmlUpdateManifestReader reader;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    CVekUpdateManifest manifest;
    reader.Read(c.path, manifest, c.plain);
    if (*c.error == '\0') EXPECT_EQ(reader.GetLastError(), "");
    else EXPECT_NE(reader.GetLastError().find(c.error), std::string::npos) << reader.GetLastError();
  }
}

}  // namespace

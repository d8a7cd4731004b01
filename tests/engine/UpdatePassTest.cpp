// CVekUpdater::CheckManifests and RunPass on a real folder source: what a
// pass checked, and that a manifest which cannot be read is a failure with
// its reason, never an empty product.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/VekUpdateManifest.h"
#include "engine/VekUpdatePass.h"
#include "engine/VekUpdateStrategy.h"
#include "engine/VekUpdateUtils.h"
#include "engine/VekUpdater.h"
#include "engine/VekXmlUpdateManifestReader.h"
#include "platform/resources.h"
#include "resources/VekResourceIds.h"
#include "sources/VekFileSourceFolder.h"
#include "tests/support/RecordingObserver.h"
#include "tests/support/TestEnvironment.h"

namespace {

namespace fs = std::filesystem;
using vek::test::WriteFile;

// Each test gets a folder source under work_/dist with an encrypted good.xmc in its manifests
// folder, and an updater that downloads into dl_.
class UpdatePass : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dist_ + "/manifests");
    // Good has one installer, data.pak, with Checksum "NO"; it is absent from dl_, so Good has an
    // update.
    Publish("good", "<UpdateManifest><Product Name=\"Good\"/><Components><Component Name=\"Core\" Version=\"1.0.0.0\">"
                    "<Installers><Installer Filename=\"data.pak\" Guid=\"GoodData\\1.0.0.0\" Checksum=\"NO\"/>"
                    "</Installers></Component></Components></UpdateManifest>");
    CVekDistributionPathArray paths;
    paths.emplace_back(dist_, true);
    source_.SetDistributionPath_ArrayObjects(paths);
    // Manifests are looked up under /manifests/ in the distribution path and copied to /manifests/
    // under the destination, as the broken manifest's path in dl_ shows.
    source_.SetSourceManifest("/manifests/");
    source_.SetTargetManifest("/manifests/");
    updater_.SetDownloadDir(dl_);  // also the source's destination
  }

  // A nonzero return from the encryption ends only this helper, because a fatal assertion in a
  // void function returns from that function, not from the test.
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
  // strategy_ and updater_ are declared after dl_ and source_, so those members are already
  // initialized when they are constructed.
  CVekUpdater updater_{&source_, dl_, &strategy_, std::string()};
};

// A visitor sees each manifest with its lists before the next is read, and
// what it lets go is freed at once and only counted.
TEST_F(UpdatePass, AVisitorSeesEachManifestInOrderAndMayLetItGo) {
  // broken.xmc is plain text, so it cannot be decrypted as a manifest.
  WriteFile(dist_ + "/manifests/broken.xmc", "never encrypted");
  Publish("other", "<UpdateManifest><Product Name=\"Other\"/><Components><Component Name=\"Core\" Version=\"1.0.0.0\">"
                   "<Installers><Installer Filename=\"other.pak\" Guid=\"OtherData\\1.0.0.0\" Checksum=\"NO\"/>"
                   "</Installers></Component></Components></UpdateManifest>");
  std::vector<std::string> seen;
  CVekCheckResult check;
  // The visitor returns true to keep an entry and false to let it go.
  updater_.CheckManifests(CVekFileSource::kContentOrdinary, check, [&](const CVekManifestCheck& entry) {
    if (!entry.IsRead()) {
      seen.push_back("unread");
      // The unread entry is kept, so arrManifests holds broken and Good, while Other is let go.
      return true;
    }
    seen.push_back(entry.pManifest->GetProduct().GetName() + ":" + std::to_string(entry.lists.arrDownload.size()));
    return entry.pManifest->GetProduct().GetName() == "Good";  // keeps Good, lets Other go
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"unread", "Good:1", "Other:1"}));
  ASSERT_EQ(check.arrManifests.size(), 2u);
  // Index 1 is Good, because broken is seen first.
  EXPECT_EQ(check.arrManifests[1].pManifest->GetProduct().GetName(), "Good");
  EXPECT_EQ(check.nLetGoRead, 1u);
  // Good and Other were both read, even though Other was let go.
  EXPECT_EQ(check.GetReadCount(), 2u);
  EXPECT_EQ(check.GetUnreadableCount(), 1u);
  // The count covers all three files, including the one that was let go.
  EXPECT_NE(check.strFailure.find("1 of 3 manifest(s) cannot be read"), std::string::npos) << check.strFailure;
  // Only a kept manifest yields a record.
  ASSERT_EQ(check.GetUpdates().size(), 1u);
  EXPECT_EQ(check.GetUpdates()[0].arrDownload.size(), 1u);
}

TEST_F(UpdatePass, AManifestThatCannotBeReadIsCountedWithItsReason) {
  WriteFile(dist_ + "/manifests/broken.xmc", "never encrypted");
  CVekCheckResult check;
  // Without a visitor, every entry is kept.
  updater_.CheckManifests(CVekFileSource::kContentOrdinary, check);
  ASSERT_EQ(check.arrManifests.size(), 2u);
  // The path is that of the copy in the download folder, not the one in the distribution.
  EXPECT_EQ(check.arrManifests[0].strPath, dl_ + "/manifests/broken.xmc");
  EXPECT_FALSE(check.arrManifests[0].IsRead());
  // The error names the configured key because the file was not encrypted with it.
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
  // With the distribution path gone, no manifest can be delivered.
  fs::remove_all(dist_);
  const CVekPassResult pass = updater_.RunPass(CVekFileSource::kContentOrdinary);
  EXPECT_TRUE(pass.NothingChecked());
  EXPECT_FALSE(pass.UpToDate());
  EXPECT_EQ(pass.eFailure, CVekCheckFailure::kNoManifest);
  // No module is made current in this test, and the failure reads in English.
  EXPECT_EQ(pass.strFailure, "no manifest found: the distribution path " + dist_ + " does not exist or cannot be read");
  EXPECT_EQ(pass.failure.nTextId, kIdsNoManifestFound);
}

// The line a pass shows instead of "no update found" is a failure with its
// text identifier, in the language of the moment.
TEST_F(UpdatePass, TheCauseOfANothingCheckedPassIsATypedFailure) {
  fs::remove_all(dist_);
  vek::test::CVekRecordingObserver observer;
  updater_.AddUpdateObserver(&observer);
  const auto german =
      vek::platform::ReadResourceModule(std::string(VEK_SOURCE_DIR) + "/resources/VekUpdateToolGER.lang");
  ASSERT_TRUE(german);
  // German is current only around RunPass and is reset right after, so later tests are unaffected.
  vek::platform::SetCurrentResourceModule(german);
  const CVekPassResult pass = updater_.RunPass(CVekFileSource::kContentOrdinary);
  vek::platform::SetCurrentResourceModule(nullptr);
  updater_.RemoveUpdateObserver(&observer);

  // The cause is the record's only argument; the pass's failure text is the German prefix followed
  // by that cause.
  const std::string cause = "der Verteilungspfad " + dist_ + " existiert nicht oder kann nicht gelesen werden";
  EXPECT_EQ(pass.strFailure, "kein Manifest gefunden: " + cause);
  bool reported = false;
  // Every record with this identifier must be a failure whose rendered action equals the pass's
  // failure text.
  for (const CVekUpdateProgress& record : observer.Records()) {
    if (record.GetTextId() != kIdsNoManifestFound) continue;
    reported = true;
    EXPECT_EQ(record.GetSeverity(), CVekProgressSeverity::kFailure);
    EXPECT_EQ(record.GetTextArgs(), std::vector<std::string>{cause});
    EXPECT_EQ(record.GetCurrentAction(), pass.strFailure);
  }
  EXPECT_TRUE(reported);
  // The failure replaces the no-update line, so no record may carry that identifier.
  for (const CVekUpdateProgress& record : observer.Records()) EXPECT_NE(record.GetTextId(), kIdsNoUpdateFound);
}

// A registry store that cannot be read ends the check with a failure that
// names the store, typed like every other record.
TEST_F(UpdatePass, AnUnreadableStoreIsATypedFailure) {
  vek::test::CVekRecordingObserver observer;
  updater_.AddUpdateObserver(&observer);
  // Removes the store file and its -wal and -shm companions, so only the file written next is at
  // the store's path.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(machine_.Registry() + suffix);
  // 4096 filler bytes replace the store, so reading the installed products fails.
  WriteFile(machine_.Registry(), std::string(4096, '\x5a'));
  const CVekPassResult pass = updater_.RunPass(CVekFileSource::kContentOrdinary);
  updater_.RemoveUpdateObserver(&observer);

  EXPECT_EQ(pass.eFailure, CVekCheckFailure::kStoreError);
  EXPECT_EQ(pass.failure.nTextId, kIdsStoreUnreadable);
  // rfind with position 0 only matches at the start, so this checks that the failure begins with
  // the prefix.
  EXPECT_EQ(pass.strFailure.rfind("cannot read the installed products: ", 0), 0u) << pass.strFailure;
  EXPECT_EQ(updater_.GetCheckError(), pass.strFailure);
  size_t typed = 0;
  for (const CVekUpdateProgress& record : observer.Records()) {
    if (record.GetTextId() != kIdsStoreUnreadable) continue;
    ++typed;
    EXPECT_EQ(record.GetSeverity(), CVekProgressSeverity::kFailure);
    ASSERT_EQ(record.GetTextArgs().size(), 1u);
    EXPECT_NE(record.GetTextArgs()[0].find(machine_.Registry()), std::string::npos) << record.GetTextArgs()[0];
  }
  // At least one typed record must name the store's path in its argument.
  EXPECT_GE(typed, 1u);
}

// Each case pairs a path with whether it is read as plain XML; the last case reads the plain file
// as encrypted, which gives the key error.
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
  // One reader serves all the cases.
  CVekXmlUpdateManifestReader reader;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    CVekUpdateManifest manifest;
    reader.Read(c.path, manifest, c.plain);
    // An empty error marks a whole read, after which GetLastError must be empty.
    if (*c.error == '\0') EXPECT_EQ(reader.GetLastError(), "");
    else EXPECT_NE(reader.GetLastError().find(c.error), std::string::npos) << reader.GetLastError();
  }
}

}  // namespace

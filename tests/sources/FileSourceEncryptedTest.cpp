// The encrypted-transfer base of the network sources: lock files of
// installers and manifests in a real download folder, with real encryption.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/VekComponent.h"
#include "engine/VekInstaller.h"
#include "engine/VekUpdateProgress.h"
#include "engine/VekUpdateProgressHandler.h"
#include "engine/VekUpdateUtils.h"
#include "platform/files.h"
#include "resources/VekResourceIds.h"
#include "sources/VekFileSourceEncrypted.h"
#include "tests/support/DistributionBuilder.h"
#include "tests/support/TestEnvironment.h"

namespace {

using Names = std::vector<std::string>;
using vek::test::ReadFile;
// Upper-case MD5 as the engine writes it.
const auto Md5 = vek::test::CVekDistributionBuilder::Md5;
using vek::test::WriteFile;

// The abstract transfers are not needed here; the protected steps are.
class CVekTestEncryptedSource : public CVekFileSourceEncrypted {
 public:
  // The transfer methods are stubs returning false; the tests call only checkFile, findManifest
  // and CompleteUpdateManifest.
  bool DownloadUpdateManifest(CVekStringArray&, CVekUpdateProgressHandler*, CVekUpdateProgress*,
                              CVekFileProgress*) override {
    return false;
  }
  bool DownloadInstaller(const CVekInstallerArray&, CVekInstallerArray&, CVekUpdateManifest*,
                         CVekUpdateProgressHandler*, CVekUpdateProgress*, CVekFileProgress*) override {
    return false;
  }
  bool UploadLog(const CVekStringArray&, CVekStringArray&, CVekUpdateProgressHandler*, CVekUpdateProgress*,
                 CVekFileProgress*) override {
    return false;
  }
  using CVekFileSourceEncrypted::checkFile;
  using CVekFileSourceEncrypted::findManifest;
};

// Records the current action text of each progress update, so a test can see what was reported.
class CVekActionLog : public CVekUpdateProgressHandler {
 public:
  void OnProgessUpdate(CVekUpdateProgress* progress) override { actions.push_back(progress->GetCurrentAction()); }
  // Marks every error as handled so an error does not stop the run under test.
  void OnError(CVekUpdaterException*, bool& handled) override { handled = true; }
  Names actions;
};

class FileSourceEncrypted : public ::testing::Test {
 protected:
  void SetUp() override {
    // Downloads go to dl_, installers under dl_/Core, named after the component, and manifests
    // under dl_/manifests.
    source_.SetDestination(dl_);
    source_.SetTargetManifest("/manifests/");
    core_.SetName("Core");
    vek::platform::CreateDirectories(dl_ + "/Core");
    vek::platform::CreateDirectories(dl_ + "/manifests");
  }
  CVekInstaller* Installer(const std::string& file, const std::string& checksum) {
    // Ownership stays in installers_, so the returned pointer lives as long as the fixture.
    installers_.push_back(std::make_unique<CVekInstaller>());
    CVekInstaller* installer = installers_.back().get();
    installer->SetFilename(file);
    installer->SetParentComponent(&core_);
    installer->SetChecksum(checksum);
    return installer;
  }
  // The installer as the vendor publishes it: the plain file's checksum in
  // the manifest, the encrypted file on the server, arriving as ".lock".
  CVekInstaller* Arrived(const std::string& file, const std::string& content) {
    const std::string plain = work_ / ("plain-" + file);
    WriteFile(plain, content);
    const std::string lock = dl_ + "/Core/" + file + ".lock";
    // Encrypts the plain copy straight into the ".lock" name, the form a finished download takes
    // before checkFile.
    EXPECT_EQ(CVekUpdateUtils::EncryptFileW(plain, lock), 0);
    // The checksum is that of the plain content, not the encrypted file, as in a published
    // manifest.
    return Installer(file, Md5(plain));
  }

  vek::test::CVekMachineRoot machine_;
  vek::test::CVekTempDir work_;
  // Declared after work_, whose folder it uses; members are built in declaration order, so moving
  // this line above work_ would read an unbuilt member.
  const std::string dl_ = work_ / "dl";
  CVekComponent core_;
  std::vector<std::unique_ptr<CVekInstaller>> installers_;
  CVekTestEncryptedSource source_;
  CVekActionLog handler_;
  CVekUpdateProgress progress_;
};

TEST_F(FileSourceEncrypted, AnEncryptedLockFileDecryptsIntoPlaceWithItsTimes) {
  CVekInstaller* setup = Arrived("setup.sh", "#!/bin/sh\nexit 0\n");
  const std::string lock = dl_ + "/Core/setup.sh.lock";
  const timespec times[2] = {{1000000000, 0}, {1200000000, 0}};
  // Access time 1000000000 and modification time 1200000000; the checks below expect the
  // modification time to carry over to the decrypted file.
  ASSERT_EQ(::utimensat(AT_FDCWD, lock.c_str(), times, 0), 0);

  EXPECT_TRUE(source_.checkFile(*setup, &handler_, &progress_));
  EXPECT_EQ(ReadFile(dl_ + "/Core/setup.sh"), "#!/bin/sh\nexit 0\n");
  EXPECT_FALSE(vek::platform::PathExists(lock));
  struct stat st {};
  ASSERT_EQ(::stat((dl_ + "/Core/setup.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
  // Verified afresh and recorded.
  EXPECT_EQ(CVekUpdateUtils::ReadChecksumFile(dl_ + "/Core", "setup.sh", setup->GetChecksum()), 1);
  // No progress actions on success: the decryption failure text appears only in the test below.
  EXPECT_TRUE(handler_.actions.empty());
}

TEST_F(FileSourceEncrypted, LockFilesWithoutChecksumOrAlreadyPlain) {
  // Checksum "NO": moved unchanged, whatever it holds.
  WriteFile(dl_ + "/Core/data.pak.lock", "not encrypted at all");
  // Checksum "NO" skips decryption and checking, so the lock file's content is moved as it is.
  CVekInstaller* data = Installer("data.pak", "NO");
  EXPECT_TRUE(source_.checkFile(*data, &handler_, &progress_));
  EXPECT_EQ(ReadFile(dl_ + "/Core/data.pak"), "not encrypted at all");
  EXPECT_FALSE(vek::platform::PathExists(dl_ + "/Core/data.pak.lock"));

  // A lock file that already has the manifest's checksum arrived plain: it
  // is not taken, and the installer fails.
  WriteFile(dl_ + "/Core/plain.sh.lock", "plain installer");
  // The manifest checksum equals the lock file's own, so the file was sent unencrypted; the source
  // refuses it and leaves the lock file in place.
  CVekInstaller* plain = Installer("plain.sh", Md5(dl_ + "/Core/plain.sh.lock"));
  EXPECT_FALSE(source_.checkFile(*plain, &handler_, &progress_));
  EXPECT_FALSE(vek::platform::PathExists(dl_ + "/Core/plain.sh"));
  EXPECT_TRUE(vek::platform::PathExists(dl_ + "/Core/plain.sh.lock"));
}

TEST_F(FileSourceEncrypted, ALockFileThatDoesNotDecryptIsReportedAndFails) {
  WriteFile(dl_ + "/Core/broken.sh.lock", "garbage that is no encrypted file");
  // No checksum can match here, since decryption fails before any check.
  CVekInstaller* broken = Installer("broken.sh", "0123456789ABCDEF0123456789ABCDEF");
  EXPECT_FALSE(source_.checkFile(*broken, &handler_, &progress_));
  // Exactly one reported action, the text for the decryption failure.
  EXPECT_EQ(handler_.actions, Names{VekLoadText(kIdsDecryptFailed)});
  EXPECT_FALSE(vek::platform::PathExists(dl_ + "/Core/broken.sh"));

  // An encrypted file of other content decrypts, but does not verify, and
  // is not left to pass for downloaded.
  CVekInstaller* other = Arrived("other.sh", "the real installer");
  WriteFile(work_ / "fake", "something else");
  // Overwrites the lock file from Arrived with the encryption of other content, so decryption
  // works but the checksum of "the real installer" does not match.
  ASSERT_EQ(CVekUpdateUtils::EncryptFileW(work_ / "fake", dl_ + "/Core/other.sh.lock"), 0);
  EXPECT_FALSE(source_.checkFile(*other, &handler_, &progress_));
  EXPECT_FALSE(vek::platform::PathExists(dl_ + "/Core/other.sh"));
}

TEST_F(FileSourceEncrypted, ManifestsAreListedWithTheirLockFilesAndCompletedOnlyFromThem) {
  // Only names ending in ".xmc" (any case) or ".xmc.lock" should be listed; "notes.txt" and
  // "d.xmc.lock.old" are not.
  for (const char* name : {"b.xmc", "A.xmc.lock", "c.XMC", "notes.txt", "d.xmc.lock.old"}) {
    WriteFile(dl_ + "/manifests/" + name, "m");
  }
  // Entries already in the list are expected to be replaced, not kept.
  CVekStringArray manifests{"left over from before"};
  EXPECT_TRUE(source_.findManifest(manifests, nullptr, nullptr));
  const std::string m = dl_ + "/manifests/";
  // The expected order is A, b, c, with each lock file named as it is on disk.
  EXPECT_EQ(manifests, (Names{m + "A.xmc.lock", m + "b.xmc", m + "c.XMC"}));

  // A listed lock file that does not exist still lets completion succeed.
  EXPECT_TRUE(source_.CompleteUpdateManifest({m + "A.xmc.lock", m + "b.xmc", m + "c.XMC", m + "missing.xmc.lock"}));
  // Completion renames each lock file by dropping ".lock"; the other files keep their names.
  EXPECT_EQ(vek::test::ListFiles(dl_ + "/manifests"), (Names{"A.xmc", "b.xmc", "c.XMC", "d.xmc.lock.old", "notes.txt"}));

  CVekStringArray none{"stale"};
  vek::platform::RemoveDirectoryTree(dl_ + "/manifests");
  // Without a manifest folder the search fails and still empties the list.
  EXPECT_FALSE(source_.findManifest(none, nullptr, nullptr));
  EXPECT_TRUE(none.empty());
}

}  // namespace

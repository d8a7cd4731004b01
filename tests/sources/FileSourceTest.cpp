// The folder and removable-drive file sources on real folders: which
// distribution paths are read, where manifests and installers land, the
// checksum file of verified installers, what is reported through the
// handler and the transfer callbacks, and names from manifests that would
// lead outside their folders.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/VekComponent.h"
#include "engine/VekFTPChecksum.h"
#include "engine/VekInstaller.h"
#include "engine/VekProductUpdate.h"
#include "engine/VekUpdateManifest.h"
#include "engine/VekUpdateStrategy.h"
#include "engine/VekUpdateProgress.h"
#include "engine/VekUpdateProgressHandler.h"
#include "engine/VekUpdateUtils.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/resources.h"
#include "platform/strings.h"
#include "resources/VekResourceIds.h"
#include "sources/VekFileSourceFolder.h"
#include "sources/VekFileSourceRemovable.h"
#include "tests/support/TestEnvironment.h"
#include "transfer_interface/VekFileProgress.h"

namespace {

using vek::test::ListFiles;
using vek::test::ReadFile;
using Names = std::vector<std::string>;

// The protected steps of the base class, for the cases that need them alone.
class CVekTestFolderSource : public CVekFileSourceFolder {
 public:
  using CVekFileSourceFolder::CVekFileSourceFolder;
  using CVekFileSource::checkFile;
  using CVekFileSource::copyFile;
  using CVekFileSource::verifyInstaller;
};

// Every progress notification; a notification that leaves the total as it
// was reports a message (a step adds one to the total).
class CVekRecordingHandler : public CVekUpdateProgressHandler {
 public:
  // The total is compared with the previous notification's; the first is compared with 0, so a
  // message sent before any step is still recorded.
  void OnProgessUpdate(CVekUpdateProgress* progress) override {
    if (progress->GetTotalProgress() == last_total_) messages.push_back(progress->GetCurrentAction());
    last_total_ = progress->GetTotalProgress();
    ++notifications;
  }
  void OnError(CVekUpdaterException*, bool& handled) override { handled = true; }
  Names messages;
  int notifications = 0;

 private:
  // Follows the total of one progress object only; a case that uses a second CVekUpdateProgress
  // also takes a fresh handler, as the missing-installer loop does.
  int32_t last_total_ = 0;
};

class CVekRecordingFileProgress : public CVekFileProgress {
 public:
  // Logs the source path and answers the skip question with skip_all; skip may be null, so it is
  // written only when given.
  void BeginDownloadFile(const char* path, bool* skip) override {
    log.push_back(std::string("begin ") + path);
    if (skip) *skip = skip_all;
  }
  // The byte count follows the path, e.g. "end <path>/setup.exe 10" for a ten-byte file.
  void EndDownloadFile(const char* path, unsigned long bytes) override {
    log.push_back(std::string("end ") + path + " " + std::to_string(bytes));
  }
  Names log;
  bool skip_all = false;
};

// A non-zero result fails the case and names the path, but the case goes on with md5 as it stands.
std::string Md5Of(const std::string& path) {
  std::string md5;
  EXPECT_EQ(CVekFTPChecksum().CalculateMD5(path, md5), 0) << path;
  return md5;
}

class FileSource : public ::testing::Test {
 protected:
  // The English resource module is loaded after a reset, so VekLoadText yields the texts the
  // messages are compared with.
  void SetUp() override {
    vek::platform::ResetResourceModules();
    ASSERT_TRUE(vek::platform::LoadResourceModule("VekUpdateToolENU"));
    core_.SetName("Core");
  }
  // Resetting again keeps the module from staying loaded into other cases.
  void TearDown() override { vek::platform::ResetResourceModules(); }

  // Parent folders are created first, so any nested path can be written in one call.
  static void Put(const std::string& path, const std::string& content) {
    vek::platform::CreateDirectories(vek::platform::DirectoryOf(path));
    vek::test::WriteFile(path, content);
  }

  // An installer of `component` (null: a prerequisite); owned by the test.
  CVekInstaller* Installer(CVekComponent* component, const std::string& filename, const std::string& checksum = "NO") {
    installers_.push_back(std::make_unique<CVekInstaller>());
    CVekInstaller* installer = installers_.back().get();
    installer->SetParentComponent(component);
    installer->SetFilename(filename);
    installer->SetChecksum(checksum);
    return installer;
  }

  // Both manifest folders are "/manifests/", read below each distribution path and written below
  // dl_; each path comes paired with the flag that enables it.
  void Configure(CVekFileSource& source, const CVekDistributionPathArray& paths) {
    source.SetSourceManifest("/manifests/");
    source.SetTargetManifest("/manifests/");
    source.SetDestination(dl_);
    source.SetDistributionPath_ArrayObjects(paths);
  }

  vek::test::CVekTempDir work_;
  vek::test::CVekMachineRoot machine_;
  // Declared after work_ because it is built from work_'s path.
  const std::string dl_ = work_ / "dl";
  CVekComponent core_;
  std::vector<std::unique_ptr<CVekInstaller>> installers_;
  CVekRecordingHandler handler_;
  CVekUpdateProgress progress_;
};

TEST_F(FileSource, SecondVerificationIsAnsweredFromTheChecksumFile) {
  CVekTestFolderSource source;
  Configure(source, {});
  Put(dl_ + "/Core/core.msi", "version 1");
  CVekInstaller* core = Installer(&core_, "core.msi", Md5Of(dl_ + "/Core/core.msi"));

  CVekInstallerArray failed;
  // The first call hashes the file, gives the installer the path dl_/Core and records the checksum
  // in that folder's checksum file.
  EXPECT_TRUE(source.VerifyInstaller({core}, failed, &handler_, &progress_));
  EXPECT_TRUE(failed.empty());
  EXPECT_EQ(core->GetPath(), dl_ + "/Core");
  // ReadChecksumFile gives 1 when the folder's record holds the name with that checksum, and 0
  // when it does not, as the last case shows.
  EXPECT_EQ(CVekUpdateUtils::ReadChecksumFile(dl_ + "/Core", "core.msi", core->GetChecksum()), 1);

  // The file changes behind the record: the record answers, the file is not
  // hashed again; only a verification that skips the record notices.
  Put(dl_ + "/Core/core.msi", "changed after verification");
  EXPECT_TRUE(source.VerifyInstaller({core}, failed, &handler_, &progress_));
  EXPECT_TRUE(failed.empty());
  EXPECT_FALSE(source.verifyInstaller(*core, true));
  // Neither verification sent a notification, so a passing installer is not reported through the
  // handler.
  EXPECT_EQ(handler_.notifications, 0);
}

TEST_F(FileSource, VerificationFailuresAreReportedPerInstallerAndTheOthersGetTheirPath) {
  CVekTestFolderSource source;
  Configure(source, {});
  Put(dl_ + "/Core/good.msi", "good");
  Put(dl_ + "/Core/wrong.msi", "wrong");
  Put(dl_ + "/Core/lower.msi", "lower");
  Put(dl_ + "/Core/unchecked.dat", "anything");
  Put(dl_ + "/pre.exe", "prerequisite");
  const std::string lower = vek::platform::ToLower(Md5Of(dl_ + "/Core/lower.msi"));
  CVekInstaller* good = Installer(&core_, "good.msi", Md5Of(dl_ + "/Core/good.msi"));
  // A file that is not there fails, whatever checksum is listed.
  CVekInstaller* missing = Installer(&core_, "missing.msi", "D41D8CD98F00B204E9800998ECF8427E");
  CVekInstaller* wrong = Installer(&core_, "wrong.msi", Md5Of(dl_ + "/Core/good.msi"));
  // The lower-case checksum is not accepted for lower.msi, so checksums are compared exactly as
  // given.
  CVekInstaller* lowercase = Installer(&core_, "lower.msi", lower);
  CVekInstaller* unchecked = Installer(&core_, "unchecked.dat", "NO");
  // With "NO", a present file passes without hashing, while an absent one still fails.
  CVekInstaller* unchecked_missing = Installer(&core_, "absent.dat", "NO");
  // A prerequisite has no component and is looked for directly in dl_.
  CVekInstaller* pre = Installer(nullptr, "pre.exe", Md5Of(dl_ + "/pre.exe"));

  CVekInstallerArray failed;
  EXPECT_FALSE(source.VerifyInstaller({good, missing, wrong, lowercase, unchecked, unchecked_missing, pre}, failed,
                                      &handler_, &progress_));
  // failed keeps the input order, and each failure adds one message: the verification-failed text
  // followed by the file name.
  EXPECT_EQ(failed, (CVekInstallerArray{missing, wrong, lowercase, unchecked_missing}));
  const std::string text = VekLoadText(kIdsVerificationFailed);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(handler_.messages, (Names{text + "missing.msi", text + "wrong.msi", text + "lower.msi", text + "absent.dat"}));
  EXPECT_EQ(good->GetPath(), dl_ + "/Core");
  EXPECT_EQ(unchecked->GetPath(), dl_ + "/Core");
  // The prerequisite's path is the destination folder, with no component part.
  EXPECT_EQ(pre->GetPath(), dl_);
  for (const CVekInstaller* f : failed) EXPECT_EQ(f->GetPath(), "") << f->GetFilename();
  // Only what was hashed and matched is recorded ("NO" needs no record).
  EXPECT_EQ(ReadFile(dl_ + "/Core/Checksum.md5").find("wrong.msi"), std::string::npos);
  EXPECT_EQ(ReadFile(dl_ + "/Core/Checksum.md5").find("unchecked.dat"), std::string::npos);
  // The prerequisite's record goes to the checksum file of dl_ itself.
  EXPECT_EQ(CVekUpdateUtils::ReadChecksumFile(dl_, "pre.exe", pre->GetChecksum()), 1);

  // Without handler and progress the result is the same, silently.
  CVekInstallerArray quiet;
  // good passes again through its record while wrong still fails; quiet is a new list, so it holds
  // only this call's failures.
  EXPECT_FALSE(source.VerifyInstaller({wrong, good}, quiet, nullptr, nullptr));
  EXPECT_EQ(quiet, CVekInstallerArray{wrong});
}

TEST_F(FileSource, ManifestsComeFromTheEnabledPathsInOrderEachSortedWithoutCase) {
  Put(work_ / "one/manifests/b.xmc", "b");
  Put(work_ / "one/manifests/A.XMC", "a");
  // Only files ending in ".xmc", in any case, count: the text file and the folder named like a
  // manifest are skipped.
  Put(work_ / "one/manifests/notes.txt", "not a manifest");
  vek::platform::CreateDirectories(work_ / "one/manifests/folder.xmc");
  // The disabled path is never read, so its manifest is not copied.
  Put(work_ / "off/manifests/disabled.xmc", "never read");
  Put(work_ / "two/manifests/c.xmc", "c");
  CVekFileSourceFolder source;
  Configure(source, {{work_ / "one", true}, {work_ / "off", false}, {work_ / "two", true}});
  CVekRecordingFileProgress files;

  CVekStringArray manifests;
  EXPECT_TRUE(source.DownloadUpdateManifest(manifests, &handler_, &progress_, &files));
  // Within path one, A.XMC comes before b.xmc; the paths keep their configured order, so c.xmc
  // from two comes last.
  EXPECT_EQ(manifests, (Names{dl_ + "/manifests/A.XMC", dl_ + "/manifests/b.xmc", dl_ + "/manifests/c.xmc"}));
  EXPECT_EQ(ListFiles(dl_ + "/manifests"), (Names{"A.XMC", "b.xmc", "c.xmc"}));
  EXPECT_EQ(ReadFile(dl_ + "/manifests/b.xmc"), "b");
  // Each copied manifest is one step, so three manifests give a maximum and a total of 3.
  EXPECT_EQ(progress_.GetMaxTotalProgress(), 3);
  EXPECT_EQ(progress_.GetTotalProgress(), 3);
  // Each copy is announced with its source path and ended with its byte count, 1 for these
  // one-letter files.
  EXPECT_EQ(files.log, (Names{"begin " + work_ / "one/manifests/A.XMC", "end " + work_ / "one/manifests/A.XMC 1",
                              "begin " + work_ / "one/manifests/b.xmc", "end " + work_ / "one/manifests/b.xmc 1",
                              "begin " + work_ / "two/manifests/c.xmc", "end " + work_ / "two/manifests/c.xmc 1"}));
}

TEST_F(FileSource, PathEqualToTheDestinationIgnoringCaseIsTheDownloadAreaItself) {
  // On this file system "DL" is another folder; it is still taken for the
  // download folder and never copied from.
  Put(dl_ + "/manifests/local.xmc", "local");
  Put(work_ / "DL/manifests/remote.xmc", "remote");
  // These remote files would be copied if the path were treated as another folder.
  Put(work_ / "DL/Core/core.msi", "remote installer");
  CVekFileSourceFolder source;
  Configure(source, {{work_ / "DL", true}});

  CVekStringArray manifests;
  EXPECT_TRUE(source.DownloadUpdateManifest(manifests, &handler_, &progress_, nullptr));
  // Only what the download folder already held is listed, and no step is counted.
  EXPECT_EQ(manifests, Names{dl_ + "/manifests/local.xmc"});
  EXPECT_EQ(ListFiles(dl_ + "/manifests"), Names{"local.xmc"});
  EXPECT_EQ(progress_.GetMaxTotalProgress(), 0);

  CVekInstaller* core = Installer(&core_, "core.msi");
  CVekInstallerArray failed;
  // The missing installer does not make DownloadInstaller return false; it goes into failed, and
  // no component folder is created.
  EXPECT_TRUE(source.DownloadInstaller({core}, failed, nullptr, &handler_, &progress_, nullptr));
  EXPECT_EQ(failed, CVekInstallerArray{core});
  EXPECT_FALSE(vek::platform::PathExists(dl_ + "/Core"));
}

TEST_F(FileSource, InstallersComeFromTheFirstEnabledPathThatHoldsThem) {
  Put(work_ / "one/pre.exe", "prerequisite from one");
  Put(work_ / "off/Core/core.msi", "from the disabled path");
  Put(work_ / "two/Core/core.msi", "from two");
  Put(work_ / "two/pre.exe", "prerequisite from two");
  // A copy at a path's root is ignored, since a component's installers are looked for in its
  // subfolder.
  Put(work_ / "two/core.msi", "flat copy, not looked at");
  CVekFileSourceFolder source;
  Configure(source, {{work_ / "one", true}, {work_ / "off", false}, {work_ / "two", true}});
  CVekInstaller* core = Installer(&core_, "core.msi");
  CVekInstaller* pre = Installer(nullptr, "pre.exe");
  CVekRecordingFileProgress files;

  CVekInstallerArray failed;
  // pre comes from one, the first enabled path that holds it; core is not in one and off is
  // disabled, so core comes from two.
  EXPECT_TRUE(source.DownloadInstaller({pre, core}, failed, nullptr, &handler_, &progress_, &files));
  EXPECT_TRUE(failed.empty());
  EXPECT_EQ(ReadFile(dl_ + "/Core/core.msi"), "from two");
  EXPECT_EQ(ReadFile(dl_ + "/pre.exe"), "prerequisite from one");
  EXPECT_EQ(ListFiles(dl_), (Names{"Core", "pre.exe"}));
  EXPECT_EQ(ListFiles(dl_ + "/Core"), Names{"core.msi"});  // no ".lock" left behind
  // One step per installer; the four log entries are a begin and an end for each of the two
  // copies.
  EXPECT_EQ(progress_.GetTotalProgress(), 2);
  EXPECT_EQ(files.log.size(), 4u);
}

TEST_F(FileSource, ACopiedInstallerIsHashedAgainWhateverTheChecksumFileRecorded) {
  // A verified download was deleted, its record stayed; the distribution
  // now holds a damaged file under the same name.
  Put(work_ / "one/Core/core.msi", "the real installer");
  const std::string good = Md5Of(work_ / "one/Core/core.msi");
  vek::platform::CreateDirectories(dl_ + "/Core");
  // The record of core.msi matches the intact installer, and the entry for other.msi has to
  // survive the copy.
  CVekUpdateUtils::WriteChecksumFile(dl_ + "/Core", "core.msi", good);
  CVekUpdateUtils::WriteChecksumFile(dl_ + "/Core", "other.msi", "0123456789ABCDEF0123456789ABCDEF");
  Put(work_ / "one/Core/core.msi", "damaged on the share");
  CVekFileSourceFolder source;
  Configure(source, {{work_ / "one", true}});
  CVekInstaller* core = Installer(&core_, "core.msi", good);

  CVekInstallerArray failed;
  // The copy succeeds; whether its content is right is left to verification.
  EXPECT_TRUE(source.DownloadInstaller({core}, failed, nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(failed.empty());
  // Verification hashes the newly copied file instead of trusting the stale record, so the damaged
  // copy fails.
  EXPECT_FALSE(source.VerifyInstaller({core}, failed, nullptr, nullptr));
  EXPECT_EQ(failed, CVekInstallerArray{core});
  // Only the replaced file's entry went.
  EXPECT_EQ(CVekUpdateUtils::ReadChecksumFile(dl_ + "/Core", "other.msi", "0123456789ABCDEF0123456789ABCDEF"), 1);

  // The intact file verifies by its MD5 and is recorded again.
  Put(work_ / "one/Core/core.msi", "the real installer");
  failed.clear();
  EXPECT_TRUE(source.DownloadInstaller({core}, failed, nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(source.VerifyInstaller({core}, failed, nullptr, nullptr));
  // After a good copy the hash matches and the entry for core.msi is found again.
  EXPECT_EQ(CVekUpdateUtils::ReadChecksumFile(dl_ + "/Core", "core.msi", good), 1);
}

TEST_F(FileSource, InstallerMissingFromEveryEnabledPathFailsWithBothMessages) {
  Put(work_ / "off/Core/core.msi", "only on the disabled path");
  // other.msi shows that path one is read but lacks core.msi.
  Put(work_ / "one/Core/other.msi", "");
  // The last path is disabled, then the destination itself: the file is
  // missing either way.
  const CVekDistributionPathArray layouts[] = {{{work_ / "one", true}, {work_ / "off", false}},
                                               {{work_ / "one", true}, {dl_, true}}};
  for (const CVekDistributionPathArray& paths : layouts) {
    CVekFileSourceFolder source;
    Configure(source, paths);
    // A fresh handler and progress per layout start the message tracking and the total at zero for
    // each run.
    CVekRecordingHandler handler;
    CVekUpdateProgress progress;
    CVekInstaller* core = Installer(&core_, "core.msi");
    CVekInstallerArray failed;
    EXPECT_TRUE(source.DownloadInstaller({core}, failed, nullptr, &handler, &progress, nullptr));
    EXPECT_EQ(failed, CVekInstallerArray{core});
    // The begin text names the target in dl_/Core, and the failure text follows once no path
    // yields the file.
    EXPECT_EQ(handler.messages, (Names{VekLoadText(kIdsDownloadBegins) + dl_ + "/Core/core.msi",
                                        VekLoadText(kIdsDownloadFailed)}));
    // One step for the one installer, even though it failed.
    EXPECT_EQ(progress.GetTotalProgress(), 1);
    EXPECT_FALSE(vek::platform::PathExists(dl_ + "/Core/core.msi"));
  }
}

TEST_F(FileSource, WithoutDistributionPathsNothingIsDelivered) {
  // A Core folder directly in work_ is not a distribution path, so it is not searched.
  Put(work_ / "Core/core.msi", "beside, but not a distribution path");
  CVekFileSourceFolder source;
  Configure(source, {});
  CVekStringArray manifests;
  EXPECT_FALSE(source.DownloadUpdateManifest(manifests, &handler_, &progress_, nullptr));
  EXPECT_TRUE(manifests.empty());
  CVekInstaller* core = Installer(&core_, "core.msi");
  CVekInstallerArray failed;
  // DownloadInstaller still returns true with the installer in failed, and the destination folder
  // is not created at all.
  EXPECT_TRUE(source.DownloadInstaller({core}, failed, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(failed, CVekInstallerArray{core});
  EXPECT_FALSE(vek::platform::PathExists(dl_));
  // CompleteUpdateManifest accepts an empty list, while UploadLog reports failure.
  EXPECT_TRUE(source.CompleteUpdateManifest({}));
  CVekStringArray uploaded;
  EXPECT_FALSE(source.UploadLog({work_ / "log.txt"}, uploaded, nullptr, nullptr, nullptr));
}

TEST_F(FileSource, NamesLeadingOutsideTheirFoldersAreNeitherReadNorWritten) {
  // The distribution path and the download folder at different depths, so
  // that each traversal below would read one planted file and overwrite
  // another, both inside the test's folder.
  const std::string dist = work_ / "dist";
  const std::string dl = work_ / "deep/dl";
  Put(dist + "/Core/placeholder", "");
  Put(work_ / "outside.msi", "payload a traversal would copy");
  Put(work_ / "deep/outside.msi", "victim a traversal would overwrite");
  const std::string victim_md5 = Md5Of(work_ / "deep/outside.msi");
  // Components named "..", the absolute work folder and "Core/../.." each lead the component
  // folder out of the download area.
  CVekComponent up, abs, up_inside;
  up.SetName("..");
  abs.SetName(work_.Path());
  up_inside.SetName("Core/../..");
  // Each checksum is the victim's MD5, so a verification that followed the name to the untouched
  // victim would pass; their failing shows that the name itself is refused.
  CVekInstaller* by_file = Installer(&core_, "../../outside.msi", victim_md5);
  CVekInstaller* by_component = Installer(&up, "outside.msi", victim_md5);
  CVekInstaller* by_absolute = Installer(&abs, "outside.msi", victim_md5);
  CVekInstaller* by_nested = Installer(&up_inside, "outside.msi", victim_md5);
  // The prerequisite's name leads out of dl_ itself, since a prerequisite has no component folder.
  CVekInstaller* by_prerequisite = Installer(nullptr, "../outside.msi", victim_md5);
  const CVekInstallerArray unsafe{by_file, by_component, by_absolute, by_nested, by_prerequisite};

  CVekTestFolderSource source;
  // No manifest folders are set here, and the destination is one level deeper than the
  // distribution path.
  source.SetDestination(dl);
  source.SetDistributionPath_ArrayObjects({{dist, true}});
  CVekInstallerArray failed;
  // The call returns true with all five in failed; each adds one message, the unsafe-name text
  // plus its file name, and one step, so the total is 5.
  EXPECT_TRUE(source.DownloadInstaller(unsafe, failed, nullptr, &handler_, &progress_, nullptr));
  EXPECT_EQ(failed, unsafe);
  Names expected;
  for (const CVekInstaller* i : unsafe) expected.push_back(VekLoadText(kIdsUnsafeInstallerName) + i->GetFilename());
  EXPECT_EQ(handler_.messages, expected);
  EXPECT_EQ(progress_.GetTotalProgress(), 5);

  CVekInstallerArray unverified;
  EXPECT_FALSE(source.VerifyInstaller(unsafe, unverified, nullptr, nullptr));
  EXPECT_EQ(unverified, unsafe);
  for (CVekInstaller* i : unsafe) {
    // checkFile and verifyInstaller refuse each name on its own, and none gets a path.
    EXPECT_FALSE(source.checkFile(*i, nullptr, nullptr)) << i->GetFilename();
    EXPECT_FALSE(source.verifyInstaller(*i, true)) << i->GetFilename();
    EXPECT_EQ(i->GetPath(), "");
  }

  // The victim keeps its content, so no traversed copy wrote over it.
  EXPECT_EQ(ReadFile(work_ / "deep/outside.msi"), "victim a traversal would overwrite");
  EXPECT_EQ(ListFiles(work_ / "deep"), Names{"outside.msi"});  // no download folder, no Checksum.md5
  // work_ holds only what the case planted; no download folder was made anywhere.
  EXPECT_EQ(ListFiles(work_.Path()), (Names{"deep", "dist", "outside.msi"}));
}

TEST_F(FileSource, AVerifiedInstallerIsFoundByTheStrategyWhateverSeparatorItsComponentUses) {
  const std::string dist = work_ / "dist";
  // Names with no separator, with a backslash and with a slash.
  for (const std::string name : {"Plain", "Suite\\Viewer", "Suite/Editor"}) {
    SCOPED_TRACE(name);
    // MakeNative turns the name into the native folder path, used both on the distribution path
    // and in dl_.
    const std::string nested = vek::platform::MakeNative(name);
    Put(dist + "/" + nested + "/setup.msi", "installer of " + name);
    CVekComponent component;  // the manifest and the component do not own their parts
    component.SetName(name);
    CVekInstaller* installer = Installer(&component, "setup.msi");
    installer->SetExecute(true);
    installer->SetChecksum(Md5Of(dist + "/" + nested + "/setup.msi"));
    component.GetInstallers().push_back(installer);
    CVekUpdateManifest manifest;
    manifest.GetProduct().GetComponents().push_back(&component);

    // First run: the strategy wants the file; the source fetches and verifies it.
    CVekFullUpdateStrategy strategy(dl_);
    CVekProductUpdate first;
    ASSERT_TRUE(strategy.CreateExecutionList(manifest, first, {}));
    // With no file in dl_, the strategy puts the installer in arrDownload and gives it the path
    // where it looked.
    ASSERT_EQ(first.arrDownload, CVekInstallerArray{installer});
    const std::string looked_at = installer->GetPath();
    CVekTestFolderSource source;
    Configure(source, {{dist, true}});
    CVekInstallerArray failed;
    ASSERT_TRUE(source.DownloadInstaller(first.arrDownload, failed, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(source.VerifyInstaller(first.arrDownload, failed, nullptr, nullptr));
    ASSERT_TRUE(failed.empty());
    EXPECT_EQ(installer->GetPath(), looked_at);  // stored where the strategy looked
    EXPECT_EQ(installer->GetPath(), dl_ + "/" + nested);

    // Next run: the verified file is recognised and not fetched again.
    installer->SetPath("");
    CVekProductUpdate next;
    EXPECT_TRUE(strategy.CreateExecutionList(manifest, next, {}));
    // The verified file is found at the native path, so nothing is downloaded and the installer
    // goes straight to arrInstall.
    EXPECT_TRUE(next.arrDownload.empty());
    EXPECT_EQ(next.arrInstall, CVekInstallerArray{installer});
  }
}

TEST_F(FileSource, NamesTheChecksumFileCannotRecordOrThatCollideWithItAreRefusedAndReported) {
  const std::string dist = work_ / "dist";
  // The first four contain an '=', a leading ';', brackets or a leading space, which the checksum
  // file cannot record as a key; the last two share names with the checksum file or a ".lock" file
  // in dl_/Core.
  const Names names{"a=b.msi", ";setup.msi", "[setup].msi", " setup.msi", "Checksum.md5", "setup.msi.lock"};
  CVekInstallerArray refused;
  for (const std::string& name : names) {
    Put(dist + "/Core/" + name, "installer " + name);
    // Each file exists on the distribution path with a matching MD5, so only the name causes the
    // refusal.
    refused.push_back(Installer(&core_, name, Md5Of(dist + "/Core/" + name)));
  }
  Put(dist + "/Core/core.msi", "the ordinary installer");
  CVekInstaller* core = Installer(&core_, "core.msi", Md5Of(dist + "/Core/core.msi"));
  CVekInstallerArray all = refused;
  all.push_back(core);

  CVekTestFolderSource source;
  Configure(source, {{dist, true}});
  CVekInstallerArray failed;
  // The call returns true with the six in failed, in input order, and one unsafe-name message
  // each; core.msi is copied.
  EXPECT_TRUE(source.DownloadInstaller(all, failed, nullptr, &handler_, &progress_, nullptr));
  EXPECT_EQ(failed, refused);
  Names expected;
  for (const std::string& name : names) expected.push_back(VekLoadText(kIdsUnsafeInstallerName) + name);
  EXPECT_EQ(handler_.messages, expected);

  CVekInstallerArray unverified;
  // Verification refuses the same six and passes core.msi.
  EXPECT_FALSE(source.VerifyInstaller(all, unverified, nullptr, nullptr));
  EXPECT_EQ(unverified, refused);
  // Only the ordinary installer landed, and its record is the checksum file's only entry.
  EXPECT_EQ(ListFiles(dl_ + "/Core"), (Names{"Checksum.md5", "core.msi"}));
  // GetKeys reads the keys of the INSTALLERS section of the ini-format checksum file.
  EXPECT_EQ(vek::platform::CVekIniFile::GetKeys(dl_ + "/Core/Checksum.md5", "INSTALLERS"), Names{"core.msi"});
}

TEST_F(FileSource, RemovableDriveWithManifestsAtItsRootHasTheFlatLayout) {
  const std::string drive = work_ / "usb";
  // A manifest at the drive root, with no manifests folder, selects the flat layout.
  Put(drive + "/studio.xmc", "manifest at the root");
  Put(drive + "/core.msi", "flat installer");
  Put(drive + "/Core/core.msi", "component folder, not looked at");
  CVekFileSourceRemovable source(drive);
  Configure(source, {{drive, true}});

  CVekStringArray manifests;
  // Null handler, progress and callbacks are accepted.
  EXPECT_TRUE(source.DownloadUpdateManifest(manifests, nullptr, nullptr, nullptr));
  EXPECT_EQ(manifests, Names{dl_ + "/manifests/studio.xmc"});
  EXPECT_TRUE(source.GetFlatLayout());
  // The flat layout clears the source manifest folder and sets the source path to the drive.
  EXPECT_EQ(source.GetSourceManifest(), "");
  EXPECT_EQ(source.GetSourcePath(), drive);

  CVekInstaller* core = Installer(&core_, "core.msi");
  CVekInstallerArray failed;
  // In the flat layout the installer is read from the drive root, not from drive/Core.
  EXPECT_TRUE(source.DownloadInstaller({core}, failed, nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(failed.empty());
  // The download folder keeps its component layout.
  EXPECT_EQ(ReadFile(dl_ + "/Core/core.msi"), "flat installer");
}

TEST_F(FileSource, RemovableDriveWithAManifestsFolderKeepsTheComponentLayout) {
  const std::string drive = work_ / "usb";
  Put(drive + "/manifests/studio.xmc", "manifest");
  Put(drive + "/Core/core.msi", "component installer");
  Put(drive + "/core.msi", "flat copy, not looked at");
  CVekFileSourceRemovable source(drive);
  Configure(source, {{drive, true}});
  CVekStringArray manifests;
  // A manifests folder selects the component layout, so drive/Core is read and the copy at the
  // root is ignored.
  EXPECT_TRUE(source.DownloadUpdateManifest(manifests, nullptr, nullptr, nullptr));
  EXPECT_EQ(manifests, Names{dl_ + "/manifests/studio.xmc"});
  EXPECT_FALSE(source.GetFlatLayout());
  CVekInstallerArray failed;
  EXPECT_TRUE(source.DownloadInstaller({Installer(&core_, "core.msi")}, failed, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(ReadFile(dl_ + "/Core/core.msi"), "component installer");

  // A drive without manifests does not fit, even with distribution paths
  // that hold some: nothing is copied.
  CVekFileSourceRemovable empty(work_ / "blank");
  vek::platform::CreateDirectories(work_ / "blank");
  // dl_ is removed so that the final check shows this run created nothing.
  vek::platform::RemoveDirectoryTree(dl_);
  Configure(empty, {{drive, true}});
  CVekStringArray none;
  EXPECT_FALSE(empty.DownloadUpdateManifest(none, nullptr, nullptr, nullptr));
  EXPECT_TRUE(none.empty());
  EXPECT_FALSE(vek::platform::PathExists(dl_));
}

TEST_F(FileSource, CopyReportsTheTransferAndHonoursTheSkipFlag) {
  CVekTestFolderSource source;
  // Relative target names are resolved below this destination.
  source.SetDestination(work_.Path());
  Put(work_ / "src/setup.exe", "0123456789");
  CVekRecordingFileProgress files;
  // The missing folders new/deeper are created; the begin entry names the source, and the end
  // entry adds its 10 bytes.
  EXPECT_TRUE(source.copyFile(work_ / "src/setup.exe", "", "new/deeper/setup.exe", &files));
  EXPECT_EQ(ReadFile(work_ / "new/deeper/setup.exe"), "0123456789");
  EXPECT_EQ(files.log, (Names{"begin " + work_ / "src/setup.exe", "end " + work_ / "src/setup.exe 10"}));

  // A skipped copy writes nothing and is not reported as finished.
  files.log.clear();
  files.skip_all = true;
  // The skip answer turns the copy into a failure, and not even the target folder is created.
  EXPECT_FALSE(source.copyFile(work_ / "src/setup.exe", "", "skipped/setup.exe", &files));
  EXPECT_FALSE(vek::platform::PathExists(work_ / "skipped"));
  EXPECT_EQ(files.log, (Names{"begin " + work_ / "src/setup.exe"}));

  // A copy that fails (no such source) is not reported as finished either.
  files.log.clear();
  files.skip_all = false;
  // A source that does not exist still gets its begin entry, but no end.
  EXPECT_FALSE(source.copyFile(work_ / "src/missing.exe", "", "new/missing.exe", &files));
  EXPECT_EQ(files.log, (Names{"begin " + work_ / "src/missing.exe"}));

  // Without callbacks the copy replaces an existing target.
  Put(work_ / "new/deeper/setup.exe", "old");
  EXPECT_TRUE(source.copyFile(work_ / "src/setup.exe", "", "new/deeper/setup.exe", nullptr));
  EXPECT_EQ(ReadFile(work_ / "new/deeper/setup.exe"), "0123456789");
  // Replacing the target leaves no second file beside it.
  EXPECT_EQ(ListFiles(work_ / "new/deeper"), Names{"setup.exe"});
}

TEST_F(FileSource, LinksOnTheShareThatLeadOutsideItAreNotFollowed) {
  const std::string share = work_ / "share";
  const std::string secret = work_ / "secret";
  Put(secret, "root only");
  ::chmod(secret.c_str(), 0600);
  Put(share + "/manifests/good.xmc", "manifest");
  vek::platform::CreateDirectories(share + "/Core");
  // Two links to the same outside file: one named like a manifest, one like an installer of Core.
  ASSERT_EQ(::symlink(secret.c_str(), (share + "/manifests/x.xmc").c_str()), 0);
  ASSERT_EQ(::symlink(secret.c_str(), (share + "/Core/setup.sh").c_str()), 0);
  CVekFileSourceFolder source;
  Configure(source, {{share, true}});

  CVekStringArray manifests;
  // The run still succeeds with the good manifest; the link is refused and recorded with its path
  // and a reason that contains "leads outside".
  EXPECT_TRUE(source.DownloadUpdateManifest(manifests, nullptr, nullptr, nullptr));
  EXPECT_EQ(manifests, Names{dl_ + "/manifests/good.xmc"});
  EXPECT_EQ(ListFiles(dl_ + "/manifests"), Names{"good.xmc"});
  ASSERT_EQ(source.GetRefusedManifests().size(), 1u);
  EXPECT_EQ(source.GetRefusedManifests()[0].first, share + "/manifests/x.xmc");
  EXPECT_NE(source.GetRefusedManifests()[0].second.find("leads outside"), std::string::npos);

  // Its checksum matches the secret, so only the link check can refuse it.
  CVekInstaller* setup = Installer(&core_, "setup.sh", Md5Of(secret));
  CVekInstallerArray failed;
  // The return value is not compared; what counts is the installer in failed and the absence of
  // both the target and a ".lock" file.
  source.DownloadInstaller({setup}, failed, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(failed, CVekInstallerArray{setup});
  EXPECT_FALSE(vek::platform::PathExists(dl_ + "/Core/setup.sh"));
  EXPECT_FALSE(vek::platform::PathExists(dl_ + "/Core/setup.sh.lock"));
}

TEST_F(FileSource, AFileThatFailsVerificationIsDeletedWithItsRecord) {
  CVekTestFolderSource source;
  Configure(source, {});
  Put(dl_ + "/Core/core.msi", "expected");
  CVekInstaller* core = Installer(&core_, "core.msi", Md5Of(dl_ + "/Core/core.msi"));
  // The unchanged file passes when called with false.
  EXPECT_TRUE(source.verifyInstaller(*core, false));
  Put(dl_ + "/Core/core.msi", "something else");
  // After the change, the call with true fails, deletes the file and leaves no matching entry in
  // the checksum file.
  EXPECT_FALSE(source.verifyInstaller(*core, true));
  EXPECT_FALSE(vek::platform::PathExists(dl_ + "/Core/core.msi"));
  EXPECT_EQ(CVekUpdateUtils::ReadChecksumFile(dl_ + "/Core", "core.msi", core->GetChecksum()), 0);
}

}  // namespace

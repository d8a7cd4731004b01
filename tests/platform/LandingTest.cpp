// Landing files from folders in other hands, the privacy of the folders
// installers run from, and running exactly the file that was hashed. The
// attacker is a second local account ("nobody", see Unprivileged.h) where
// the tests run as root.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/files.h"
#include "platform/landing.h"
#include "platform/process.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/Unprivileged.h"

namespace {

using vek::platform::CVekPinnedFile;
using vek::platform::LandFile;
using vek::platform::WhyFolderIsNotPrivate;
using vek::test::ReadFile;
using vek::test::RunUnprivileged;
using vek::test::WriteFile;

// This uid is passed to chown to make a file or folder belong to another account; it is used only
// when the tests run privileged.
constexpr uid_t kNobody = 65534;

// Returns the permission and special bits (mask 07777) of the path itself, without following a
// link, or 0 when lstat fails, so a missing file compares as mode 0.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class Landing : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reachable for the attacker's account; each test closes what it needs.
    ::chmod(work_.Path().c_str(), 0755);
    // share_ is the source folder and target_ the download folder into which every LandFile call
    // lands.
    vek::platform::CreateDirectories(share_);
    vek::platform::CreateDirectories(target_);
  }

  vek::test::CVekTempDir work_;
  const std::string share_ = work_ / "share";
  const std::string target_ = work_ / "downloads";
};

TEST_F(Landing, CopiesBytesOnlyThroughAPrivateLockNobodyElseCanWrite) {
  struct Case {
    mode_t source;
    mode_t landed;
  };
  // Each case pairs a source mode with the expected landed mode. Setuid, setgid and group or other
  // write bits never survive, and the owner execute bit alone picks 0755 over 0644; for example,
  // 04755 lands as 0755 and 0600 lands as 0644.
  const Case cases[] = {{0777 | S_ISUID | S_ISGID, 0755}, {0666, 0644}, {0600, 0644}, {04755, 0755}, {0644, 0644}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const std::string source = share_ + "/setup.sh";
    WriteFile(source, "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(::chmod(source.c_str(), c.source), 0);
    const std::string lock = target_ + "/Core/setup.sh.lock";
    // A fresh landing each time (an unchanged copy in place is kept).
    ::unlink((target_ + "/Core/setup.sh").c_str());
    mode_t lock_mode = 0;
    int attacker = 0;
    // The progress callback runs while the copy is under way, so it samples the .lock file while
    // it exists: its mode, and whether another account can open it for writing. Returning true
    // lets the copy go on.
    const auto result = LandFile(source, share_, target_, "Core/setup.sh", [&](uint64_t, uint64_t) {
      lock_mode = ModeOf(lock);
      attacker = RunUnprivileged([&] { return ::open(lock.c_str(), O_WRONLY) >= 0 ? 1 : 0; });
      return true;
    });
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(lock_mode, 0600u);
    // Only a privileged run can start a different account, so only then does the write attempt on
    // the .lock prove anything.
    if (vek::test::IsPrivileged()) EXPECT_EQ(attacker, 0) << "another user opened the .lock for writing during the copy";
    EXPECT_EQ(ModeOf(target_ + "/Core/setup.sh"), c.landed);
    // Once the landing succeeds, no .lock file is left behind.
    EXPECT_FALSE(vek::platform::PathExists(lock));
    EXPECT_EQ(ReadFile(target_ + "/Core/setup.sh"), "#!/bin/sh\nexit 0\n");
  }
}

// A copy in place with the same bytes is kept (nothing written or flushed);
// anything that a fresh copy would not leave exactly so is landed anew.
TEST_F(Landing, AnUnchangedCopyInPlaceIsKeptAnythingElseIsLandedAnew) {
  const std::string source = share_ + "/manifests/x.xmc";
  const std::string target = target_ + "/manifests/x.xmc";
  vek::platform::CreateDirectories(share_ + "/manifests");
  WriteFile(source, "manifest v1");
  // Returns the inode of the target, or 0 when it is absent; a new inode shows the file was landed
  // anew rather than kept.
  auto inode = [&target] {
    struct stat st {};
    return ::stat(target.c_str(), &st) == 0 ? st.st_ino : ino_t{0};
  };
  auto land = [&] {
    const auto result = LandFile(source, share_, target_, "manifests/x.xmc");
    EXPECT_TRUE(result.ok) << result.error;
    // result.bytes equals the source size even when the copy in place is kept.
    EXPECT_EQ(result.bytes, ReadFile(source).size());
    return inode();
  };
  ino_t first = land();
  EXPECT_EQ(land(), first);  // unchanged: kept
  struct Case {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"other bytes of the same size", [&] { WriteFile(source, "manifest v2"); }},
      {"another size", [&] { WriteFile(source, "manifest v10"); }},
      {"the copy changed", [&] { WriteFile(target, "manifest v1x"); }},
      {"the copy open to others", [&] { ::chmod(target.c_str(), 0666); }},
      {"the copy has a second name", [&] { ::link(target.c_str(), (target_ + "/alias").c_str()); }},
      {"the source became executable", [&] { ::chmod(source.c_str(), 0755); }},
  };
  // Changes build on each other: each case starts from the state the previous one left, must cause
  // a fresh landing, and gets a mode that follows the source's owner execute bit.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    const ino_t before = inode();
    const ino_t after = land();
    EXPECT_NE(after, before);
    EXPECT_EQ(ReadFile(target), ReadFile(source));
    EXPECT_EQ(ModeOf(target), (ModeOf(source) & S_IXUSR) != 0 ? 0755u : 0644u);
    EXPECT_EQ(land(), after);  // and kept from then on
  }
}

TEST_F(Landing, AStoppedCopyLeavesNothingBehind) {
  // A 3 MiB source with setuid and all-write bits; the callback returns false once 1 MiB (1 << 20)
  // has been reported, so the copy stops partway.
  WriteFile(share_ + "/big.bin", std::string(3 << 20, 'x'));
  ::chmod((share_ + "/big.bin").c_str(), 04777);
  const auto result = LandFile(share_ + "/big.bin", share_, target_, "big.bin",
                               [](uint64_t done, uint64_t) { return done < (1u << 20); });
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.cancelled);
  // After the stop, neither a partial copy nor a .lock file remains in the download folder.
  EXPECT_TRUE(vek::test::ListFiles(target_).empty());
}

TEST_F(Landing, ASourceNeverLeadsOutsideItsFolder) {
  const std::string secret = work_ / "secret";
  WriteFile(secret, "root only");
  ::chmod(secret.c_str(), 0600);
  vek::platform::CreateDirectories(share_ + "/manifests");
  // A link inside the share points to a root-only file outside it. Landing must fail with an error
  // that mentions "outside", and must create neither the target nor its .lock.
  ASSERT_EQ(::symlink(secret.c_str(), (share_ + "/manifests/x.xmc").c_str()), 0);
  auto result = LandFile(share_ + "/manifests/x.xmc", share_, target_, "manifests/x.xmc");
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.error.find("outside"), std::string::npos) << result.error;
  EXPECT_FALSE(vek::platform::PathExists(target_ + "/manifests/x.xmc"));
  EXPECT_FALSE(vek::platform::PathExists(target_ + "/manifests/x.xmc.lock"));

  // A link that stays inside the share is an ordinary file of the share.
  WriteFile(share_ + "/real.xmc", "manifest");
  // A relative link that resolves within the share lands the contents of the file it names.
  ASSERT_EQ(::symlink("../real.xmc", (share_ + "/manifests/alias.xmc").c_str()), 0);
  result = LandFile(share_ + "/manifests/alias.xmc", share_, target_, "manifests/alias.xmc");
  EXPECT_TRUE(result.ok) << result.error;
  EXPECT_EQ(ReadFile(target_ + "/manifests/alias.xmc"), "manifest");

  // A FIFO is refused at once instead of blocking the copy.
  ASSERT_EQ(::mkfifo((share_ + "/pipe.xmc").c_str(), 0666), 0);
  // The FIFO source fails, and no target is created for it.
  result = LandFile(share_ + "/pipe.xmc", share_, target_, "manifests/pipe.xmc");
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(vek::platform::PathExists(target_ + "/manifests/pipe.xmc"));
}

TEST_F(Landing, LinksPlantedInTheDownloadFolderRedirectNothing) {
  WriteFile(share_ + "/setup.sh", "new installer");
  const std::string elsewhere = work_ / "elsewhere";
  vek::platform::CreateDirectories(elsewhere);
  const std::string victim = work_ / "victim";
  WriteFile(victim, "victim");
  ::chmod(victim.c_str(), 0600);

  // A component folder that is a link.
  ASSERT_EQ(::symlink(elsewhere.c_str(), (target_ + "/Core").c_str()), 0);
  // Landing through a component folder that is a link fails, and nothing is written in the folder
  // it points to.
  auto result = LandFile(share_ + "/setup.sh", share_, target_, "Core/setup.sh");
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(vek::test::ListFiles(elsewhere).empty());

  // A planted .lock and a planted target name, both links to the victim.
  vek::platform::CreateDirectories(target_ + "/Tools");
  // With a .lock link planted ahead of time, landing still succeeds; the checks at the end show
  // that the victim's contents and mode are untouched.
  ASSERT_EQ(::symlink(victim.c_str(), (target_ + "/Tools/setup.sh.lock").c_str()), 0);
  result = LandFile(share_ + "/setup.sh", share_, target_, "Tools/setup.sh");
  EXPECT_TRUE(result.ok) << result.error;
  ASSERT_EQ(::symlink(victim.c_str(), (target_ + "/Tools/other.sh").c_str()), 0);
  result = LandFile(share_ + "/setup.sh", share_, target_, "Tools/other.sh");
  EXPECT_TRUE(result.ok) << result.error;

  EXPECT_EQ(ReadFile(victim), "victim");
  EXPECT_EQ(ModeOf(victim), 0600u);
  EXPECT_EQ(ReadFile(target_ + "/Tools/setup.sh"), "new installer");
  EXPECT_EQ(ReadFile(target_ + "/Tools/other.sh"), "new installer");
  struct stat st {};
  ASSERT_EQ(::lstat((target_ + "/Tools/other.sh").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));  // a file now, not the link
}

TEST_F(Landing, FoldersOthersCanWriteAreNotPrivate) {
  const std::string mine = work_ / "mine";
  vek::platform::CreateDirectories(mine + "/Core");
  ::chmod(mine.c_str(), 0755);
  ::chmod((mine + "/Core").c_str(), 0755);
  // An empty string means the folder is private; any other text gives the reason it is not.
  EXPECT_EQ(WhyFolderIsNotPrivate(mine + "/Core"), "");

  struct Case {
    const char* what;
    mode_t parent;
    mode_t folder;
    bool private_folder;
  };
  // A folder that is itself writable by all is refused even when sticky, while a parent writable
  // by all is refused only when it is not sticky, as with /tmp.
  const Case cases[] = {
      {"the folder writable by all", 0755, 0777, false},
      {"the folder sticky but writable by all", 0755, 01777, false},
      {"a sticky folder above, like /tmp", 01777, 0755, true},
      {"a folder above writable by all, not sticky", 0777, 0755, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::chmod(mine.c_str(), c.parent);
    ::chmod((mine + "/Core").c_str(), c.folder);
    EXPECT_EQ(WhyFolderIsNotPrivate(mine + "/Core").empty(), c.private_folder) << WhyFolderIsNotPrivate(mine + "/Core");
  }
  ::chmod(mine.c_str(), 0755);
  ::chmod((mine + "/Core").c_str(), 0755);

  if (vek::test::IsPrivileged()) {
    ASSERT_EQ(::chown((mine + "/Core").c_str(), kNobody, kNobody), 0);
    // A folder owned by another account is refused with a reason mentioning "another user".
    EXPECT_NE(WhyFolderIsNotPrivate(mine + "/Core").find("another user"), std::string::npos);
  }
  // A missing folder is reported with a reason, not as private.
  EXPECT_NE(WhyFolderIsNotPrivate(work_ / "missing"), "");
}

TEST_F(Landing, APinnedInstallerRunsAsItWasOpenedWhateverItsNameBecomes) {
  const std::string out = work_ / "ran.txt";
  // Each script is run once with execute bits and once without; both times the opened bytes must
  // run.
  for (const bool executable : {true, false}) {
    SCOPED_TRACE(executable);
    const std::string path = target_ + "/setup.sh";
    WriteFile(path, "#!/bin/sh\necho verified \"$@\" > '" + out + "'\n");
    ::chmod(path.c_str(), executable ? 0755 : 0644);
    CVekPinnedFile program;
    std::string error;
    // Open keeps hold of the file. The rename below replaces the name, but out must still read
    // "verified", so the run uses the bytes that were opened.
    ASSERT_TRUE(program.Open(path, error)) << error;

    // The name is replaced after the file was opened (and hashed).
    WriteFile(path + ".new", "#!/bin/sh\necho swapped > '" + out + "'\n");
    ::chmod((path + ".new").c_str(), 0755);
    ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);

    // The arguments reach the script separately, so "two words" stays a single argument and $@
    // prints it unchanged.
    const auto result = vek::platform::RunAndWait(program, {"/Q", "two words"});
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(ReadFile(out), "verified /Q two words\n");
  }
}

TEST_F(Landing, APinnedFileMustBeOursAndClosedToOthers) {
  const std::string path = target_ + "/setup.sh";
  WriteFile(path, "#!/bin/sh\n");
  CVekPinnedFile program;
  std::string error;

  ::chmod(path.c_str(), 0666);
  // A file writable by all is refused with an error naming "every user".
  EXPECT_FALSE(program.Open(path, error));
  EXPECT_NE(error.find("every user"), std::string::npos) << error;

  ::chmod(path.c_str(), 0644);
  ASSERT_EQ(::symlink(path.c_str(), (target_ + "/link.sh").c_str()), 0);
  // Open refuses a link even when it points to a file that would be accepted.
  EXPECT_FALSE(program.Open(target_ + "/link.sh", error));

  if (vek::test::IsPrivileged()) {
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    EXPECT_FALSE(program.Open(path, error));
    EXPECT_NE(error.find("another user"), std::string::npos) << error;
  }
}

}  // namespace

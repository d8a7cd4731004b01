/*
 * Tests a named lock file that admits one holder at a time. TryLock tells a busy lock apart from a
 * refusal, Lock waits on a clock up to a time limit, and the lock ends when its holder unlocks or
 * its process ends. Each test gets a fresh temporary folder from the fixture. The lock path lies
 * one folder below it, so taking the lock must also create that folder. Refusals for linked
 * folders, linked lock files and folders others may write are checked as errors, separately from
 * busy results.
 */
#include "platform/instance_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/FakeClock.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/Unprivileged.h"

namespace {

using vek::platform::CVekInstanceLock;

class InstanceLockTest : public ::testing::Test {
 protected:
  vek::test::CVekTempDir dir_;
  // The Varnholt folder does not exist yet, so the first TryLock has to create it, and the first
  // test checks that it was made with mode 0755.
  const std::string path_ = dir_ / "Varnholt/update.lock";
};

TEST_F(InstanceLockTest, OneHolderAtATimeEvenWithinOneProcess) {
  CVekInstanceLock first(path_), second(path_);
  ASSERT_TRUE(first.TryLock()) << first.GetError();
  // Even within one process, a second object on the same path is refused, and the refusal counts
  // as busy rather than as an error.
  EXPECT_FALSE(second.TryLock());
  EXPECT_TRUE(second.IsBusy());
  EXPECT_EQ((std::filesystem::status(dir_ / "Varnholt").permissions() & std::filesystem::perms::all),
            std::filesystem::perms(0755));
  first.Unlock();
  EXPECT_TRUE(second.TryLock()) << second.GetError();
}

TEST_F(InstanceLockTest, AnotherProcessWaitsOnTheFakeClockThenGivesUp) {
  CVekInstanceLock mine(path_);
  ASSERT_TRUE(mine.TryLock());
  const pid_t pid = ::fork();
  if (pid == 0) {
    vek::test::CVekFakeClock clock;
    CVekInstanceLock other(path_);
    // The child exits 0 only when it did not get the lock, saw it busy, and its fake clock had
    // advanced by at least the full 5000 ms; exit codes 1 and 2 match the failure message the
    // parent prints.
    const bool got = other.Lock(clock, 5000);
    ::_exit(got ? 1 : (other.IsBusy() && clock.NowMilliseconds() >= 5000 ? 0 : 2));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: locked alongside, 2: did not wait the full time";
  // The lock ends with its holder.
  mine.Unlock();
  vek::test::CVekFakeClock clock;
  CVekInstanceLock later(path_);
  EXPECT_TRUE(later.Lock(clock, 5000));
}

TEST_F(InstanceLockTest, ALinkedFolderOrLockFileIsRefused) {
  vek::test::CVekTempDir elsewhere;
  std::filesystem::create_directory_symlink(elsewhere.Path(), dir_ / "Varnholt");
  CVekInstanceLock through_folder(path_);
  EXPECT_FALSE(through_folder.TryLock());
  // A refusal caused by a link is an error, not busy, and nothing is created in the folder the
  // link points to.
  EXPECT_FALSE(through_folder.IsBusy());
  EXPECT_FALSE(std::filesystem::exists(elsewhere / "update.lock"));

  std::filesystem::remove(dir_ / "Varnholt");
  std::filesystem::create_directory(dir_ / "Varnholt");
  std::filesystem::create_symlink(elsewhere / "target", path_);
  CVekInstanceLock through_file(path_);
  EXPECT_FALSE(through_file.TryLock());
  EXPECT_FALSE(std::filesystem::exists(elsewhere / "target"));
}

TEST_F(InstanceLockTest, AFolderOthersCanWriteToIsRefused) {
  std::filesystem::create_directory(dir_ / "Varnholt");
  ASSERT_EQ(::chmod((dir_ / "Varnholt").c_str(), 0777), 0);
  CVekInstanceLock lock(path_);
  EXPECT_FALSE(lock.TryLock());
  // The check matches the phrase "not safe" in the error text, so rewording that message breaks
  // it.
  EXPECT_NE(lock.GetError().find("not safe"), std::string::npos) << lock.GetError();
}

// The packages make a machine-wide lock file for every desktop user: root's,
// mode 0644, in root's folder. A user who may only read it still locks.
TEST_F(InstanceLockTest, ALockFileWeMayOnlyReadStillLocks) {
  std::filesystem::create_directory(dir_ / "Varnholt");
  { CVekInstanceLock make(path_); ASSERT_TRUE(make.TryLock()) << make.GetError(); }
  // The lock file is left read-only for everyone, and the temporary folder is opened so that
  // another account can reach it.
  ASSERT_EQ(::chmod(path_.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(dir_.Path().c_str(), 0755), 0);
  CVekInstanceLock holder(path_);
  const auto try_lock = [this] {
    CVekInstanceLock lock(path_);
    if (lock.TryLock()) return 0;
    return lock.IsBusy() ? 1 : 2;
  };
  // As another user when we are root (root may write to anything).
  EXPECT_EQ(vek::test::IsPrivileged() ? vek::test::RunUnprivileged(try_lock) : try_lock(), 0);
  ASSERT_TRUE(holder.TryLock()) << holder.GetError();
  // While holder has the lock, the same attempt must report busy (1), not an error (2).
  EXPECT_EQ(vek::test::IsPrivileged() ? vek::test::RunUnprivileged(try_lock) : try_lock(), 1);
}

}  // namespace

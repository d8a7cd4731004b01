// The synchronisation thread on fake time: idle rounds, passes and waits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "resources/VekResourceIds.h"
#include "tests/sync/SyncFixture.h"

using vek::test::CVekFakeClock;
using vek::test::CVekSyncBench;

namespace {

class SyncThreadTest : public ::testing::Test {
 protected:
  SyncThreadTest() { bench_.WriteSyncFile(""); }
  ~SyncThreadTest() override {
    // Lets the thread run free so that the destructor's join ends it.
    clock_.SetAutoAdvance(true);
    clock_.Advance(100'000'000);
  }

  // Lets the thread's next sleep of one second pass: waits until it sleeps
  // (a sleep not seen before), then moves the time by its length.
  bool Tick() {
    for (int i = 0; i < 20000; ++i) {
      const size_t sleeps = clock_.GetSleeps().size();
      if (sleeps > seen_ && clock_.GetWaiting() == 1) {
        seen_ = sleeps;
        clock_.Advance(1000);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // Ticks until `done` or `limit` ticks passed; then waits for the thread to
  // sleep again so that what it reported is complete.
  bool TickUntil(const std::function<bool()>& done, int limit) {
    for (int i = 0; i < limit && !done(); ++i) {
      if (!Tick()) return false;
      WaitForSleep();
    }
    return done();
  }
  void WaitForSleep() {
    for (int i = 0; i < 20000; ++i) {
      if (clock_.GetSleeps().size() > seen_ && clock_.GetWaiting() == 1) return;
      if (bench_.Sync().HasThreadEnded()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  CVekFakeClock clock_{false};
  CVekSyncBench bench_{clock_};
  size_t seen_ = 0;
};

TEST_F(SyncThreadTest, ChangedFileStartsOnePassWhileInactive) {
  bench_.Updater().StartSyncCloud();
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(Tick());
  WaitForSleep();
  EXPECT_EQ(bench_.Count(kIdsSyncStarts), 0u);

  bench_.WriteSyncFile("\n");
  const uint64_t changed = clock_.NowMilliseconds();
  ASSERT_TRUE(TickUntil([&] { return bench_.Count(kIdsSyncEnds) == 1; }, 10));
  EXPECT_LE(clock_.NowMilliseconds() - changed, 2000u);
  EXPECT_FALSE(bench_.Updater().GetSyncManual());

  // Idle again: no further pass without a change.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(Tick());
  WaitForSleep();
  EXPECT_EQ(bench_.Count(kIdsSyncStarts), 1u);
}

TEST_F(SyncThreadTest, ActiveSyncRunsAPassEveryWaitPeriod) {
  bench_.Updater().SetSyncActive(1);
  bench_.Updater().StartSyncCloud();
  WaitForSleep();
  ASSERT_EQ(bench_.Count(kIdsSyncEnds), 1u);
  const uint64_t ended = clock_.NowMilliseconds();
  ASSERT_TRUE(TickUntil([&] { return bench_.Count(kIdsSyncStarts) == 2; }, 2000));
  const uint64_t gap = clock_.NowMilliseconds() - ended;
  EXPECT_GT(gap, 1800'000u);
  EXPECT_LE(gap, 1803'000u);
}

TEST_F(SyncThreadTest, SyncStopEndsTheThread) {
  bench_.Updater().SetSyncActive(1);
  bench_.Updater().StartSyncCloud();
  WaitForSleep();
  ASSERT_EQ(bench_.Count(kIdsSyncEnds), 1u);
  bench_.Updater().SetSyncStop(1);
  ASSERT_TRUE(TickUntil([&] { return bench_.Sync().HasThreadEnded(); }, 5));
  EXPECT_FALSE(bench_.Sync().IsRunning());
  EXPECT_EQ(bench_.Count(kIdsSyncStarts), 1u);
}

TEST_F(SyncThreadTest, NoPassWhileTheUpdaterIsHardWorking) {
  bench_.Updater().SetHardWorking(true);
  bench_.Updater().SetSyncActive(1);
  bench_.Updater().StartSyncCloud();
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(Tick());
  WaitForSleep();
  EXPECT_EQ(bench_.Count(kIdsSyncStarts), 0u);
  bench_.Updater().SetHardWorking(false);
  ASSERT_TRUE(TickUntil([&] { return bench_.Count(kIdsSyncEnds) == 1; }, 4));
}

// The updater is destroyed while the thread hashes the synchronisation
// file for the first time: the destructor clears running meanwhile, so the
// thread must end after that hash and the destructor's join return (the
// thread used to set running again and never end).
TEST_F(SyncThreadTest, DestroyedDuringTheFirstHashTheThreadEnds) {
  // A file whose hash lasts until the test cuts it short.
  const std::string file = bench_.Sync().GetSyncFilePath();
  ASSERT_EQ(::truncate(file.c_str(), int64_t{64} << 30), 0);
  const std::string real = std::filesystem::canonical(file).string();
  auto hashing = [&real] {
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      if (std::filesystem::read_symlink(fd.path(), ec).string() == real) return true;
    }
    return false;
  };
  // A bound against hanging, not a measure: the thread needs no time of
  // its own once the hash is cut short.
  auto waitFor = [](const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  };
  CVekSyncCloud& sync = bench_.Sync();
  CVekUpdater& updater = bench_.Updater();
  updater.StartSyncCloud();
  const bool inFirstHash = waitFor(hashing);
  std::atomic<bool> destroyed{false};
  std::thread destroyer([&] {
    bench_.DestroyUpdater();
    destroyed = true;
  });
  EXPECT_TRUE(inFirstHash);
  EXPECT_TRUE(waitFor([&] { return !sync.IsRunning(); }));
  // The hash ends; the thread goes on with what it finds. The last look at
  // the object above comes before its deletion only through this file: the
  // write is what orders it for the race detector too (a write and a later
  // read of a file synchronise there, a truncate alone does not).
  const int cut = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  EXPECT_GE(cut, 0);
  EXPECT_EQ(::write(cut, "", 0), 0);
  EXPECT_EQ(::ftruncate(cut, 0), 0);
  if (cut >= 0) ::close(cut);
  const bool ended = waitFor([&] { return destroyed.load(); });
  EXPECT_TRUE(ended) << "the synchronisation thread did not end";
  if (!ended) {
    // Lets a thread that went on running end at its next wait.
    updater.SetSyncActive(1);
    updater.SetSyncStop(1);
    clock_.SetAutoAdvance(true);
    clock_.Advance(100'000'000);
  }
  destroyer.join();
}

}  // namespace

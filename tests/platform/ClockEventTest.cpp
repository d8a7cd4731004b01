// Events and waits measured on a clock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/clock.h"
#include "platform/event.h"
#include "tests/support/FakeClock.h"

namespace {

using vek::platform::CVekEvent;

// The manual event stays set across polls until Reset; the automatic one starts set and its first
// successful Wait clears it.
TEST(EventTest, ManualAndAutoReset) {
  CVekEvent manual(true, false);
  EXPECT_FALSE(manual.Wait(0));
  manual.Set();
  EXPECT_TRUE(manual.Wait(0));
  EXPECT_TRUE(manual.Wait(0));
  manual.Reset();
  EXPECT_FALSE(manual.IsSet());

  CVekEvent automatic(false, true);
  EXPECT_TRUE(automatic.Wait(0));
  EXPECT_FALSE(automatic.Wait(0));
}

TEST(EventTest, AnotherThreadEndsARealWait) {
  CVekEvent event;
  std::thread setter([&] { event.Set(); });
  // The setter may run before or after the wait begins; either way the wait must end true.
  EXPECT_TRUE(event.Wait(vek::platform::kInfiniteWait));
  setter.join();
}

// A default fake clock passes a whole timeout at once and logs each sleep: 4 hours is 14,400,000
// ms, plus 60,000 ms slept directly. A wait on a set event returns without moving the clock.
TEST(EventTest, FakeClockPassesLongWaitsAtOnce) {
  vek::test::CVekFakeClock clock;
  CVekEvent event;
  EXPECT_FALSE(event.Wait(4 * 3600 * 1000, clock));
  EXPECT_EQ(clock.NowMilliseconds(), 4u * 3600 * 1000);
  clock.SleepMilliseconds(60000);
  EXPECT_EQ(clock.NowMilliseconds(), 4u * 3600 * 1000 + 60000);
  EXPECT_EQ(clock.GetSleeps(), (std::vector<uint64_t>{4 * 3600 * 1000, 60000}));
  event.Set();
  EXPECT_TRUE(event.Wait(1000, clock));
  EXPECT_EQ(clock.NowMilliseconds(), 4u * 3600 * 1000 + 60000);
}

TEST(EventTest, ManualFakeClockWaitsUntilAdvancedOrSet) {
  // This clock moves only by Advance. Each thread adds a distinct code: 10 means the set event
  // ended its wait, 1 means the other timed out, so 10 after Set and 11 once the last millisecond
  // reaches 60,000.
  vek::test::CVekFakeClock clock(false);
  CVekEvent timeout, interrupted;
  std::atomic<int> results{0};
  std::thread waitsOut([&] { results += timeout.Wait(60000, clock) ? 100 : 1; });
  std::thread isSet([&] { results += interrupted.Wait(60000, clock) ? 10 : 1000; });
  while (clock.GetWaiting() < 2) std::this_thread::yield();
  clock.Advance(59999);
  interrupted.Set();
  isSet.join();
  EXPECT_EQ(results.load(), 10);
  clock.Advance(1);
  waitsOut.join();
  EXPECT_EQ(results.load(), 11);
}

// Adding 15 hours to the starting hour 9 gives hour 0 of the next day with the minutes unchanged;
// tm_year counts from 1900 and tm_mon from 0.
TEST(FakeClockTest, LocalTimeMovesWithTheCounter) {
  vek::test::CVekFakeClock clock;
  std::tm t = clock.LocalTime();
  EXPECT_EQ(t.tm_year, 124);
  EXPECT_EQ(t.tm_mon, 2);
  EXPECT_EQ(t.tm_mday, 5);
  EXPECT_EQ(t.tm_hour, 9);
  clock.Advance(uint64_t{15} * 3600 * 1000);
  t = clock.LocalTime();
  EXPECT_EQ(t.tm_mday, 6);
  EXPECT_EQ(t.tm_hour, 0);
  EXPECT_EQ(t.tm_min, 7);
}

// The real clock is only checked for not running backwards and a plausible year.
TEST(SystemClockTest, CountsForward) {
  auto& clock = vek::platform::SystemClock();
  const uint64_t before = clock.NowMilliseconds();
  clock.SleepMilliseconds(2);
  EXPECT_GE(clock.NowMilliseconds(), before);
  const std::tm now = clock.LocalTime();
  EXPECT_GE(now.tm_year, 120);
}

}  // namespace

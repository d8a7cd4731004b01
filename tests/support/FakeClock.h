// A clock for tests: time moves only when the test (or a sleep) moves it.
//
// Auto-advance (the default): a sleep or a timed wait that is not satisfied
// at once moves the time forward by its whole length and returns, so hours
// of waiting pass in an instant. Manual: sleeps and timed waits block until
// the test calls Advance far enough (or the waited-for condition comes true).
//
// Local time starts at 2024-03-05 09:07:30 unless set, and moves with the
// millisecond counter; it is computed without the machine's time zone.
// Safe to use from several threads.
#pragma once

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace vek::test {

class CVekFakeClock : public vek::platform::IVekClock {
 public:
  explicit CVekFakeClock(bool autoAdvance = true) : m_autoAdvance(autoAdvance) {
    std::tm start{};
    start.tm_year = 2024 - 1900;
    start.tm_mon = 2;
    start.tm_mday = 5;
    start.tm_hour = 9;
    start.tm_min = 7;
    start.tm_sec = 30;
    SetLocalTime(start);
  }

  void Advance(uint64_t ms) { m_now += ms; }
  void SetAutoAdvance(bool on) { m_autoAdvance = on; }
  // The local time at the current counter value.
  void SetLocalTime(std::tm local) {
    std::lock_guard lock(m_mutex);
    m_wallBase = ::timegm(&local) - static_cast<std::time_t>(m_now / 1000);
  }
  // The number of threads blocked in a sleep or wait right now (manual mode),
  // so a test can advance the time once the waiter has its deadline.
  int GetWaiting() const { return m_waiting; }
  // Every sleep and every timed-out wait, in milliseconds, in order.
  std::vector<uint64_t> GetSleeps() const {
    std::lock_guard lock(m_mutex);
    return m_sleeps;
  }

  uint64_t NowMilliseconds() override { return m_now; }

  void SleepMilliseconds(uint64_t ms) override {
    Record(ms);
    if (m_autoAdvance) {
      m_now += ms;
      return;
    }
    const uint64_t end = Deadline(ms);
    ++m_waiting;
    while (m_now < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    --m_waiting;
  }

  std::tm LocalTime() override {
    std::lock_guard lock(m_mutex);
    const std::time_t t = m_wallBase + static_cast<std::time_t>(m_now / 1000);
    std::tm out{};
    ::gmtime_r(&t, &out);
    return out;
  }

  bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint64_t ms,
               const std::function<bool()>& done) override {
    if (done()) return true;
    if (m_autoAdvance && ms != vek::platform::kInfiniteWait) {
      Record(ms);
      m_now += ms;
      return done();
    }
    const uint64_t end = Deadline(ms);
    ++m_waiting;
    // Polls so that Advance needs no link to the waiting threads.
    bool timedOut = false;
    while (!done()) {
      if (m_now >= end) {
        timedOut = true;
        break;
      }
      cv.wait_for(lock, std::chrono::milliseconds(1));
    }
    --m_waiting;
    if (timedOut) Record(ms);
    return !timedOut;
  }

 private:
  uint64_t Deadline(uint64_t ms) const {
    const uint64_t now = m_now;
    return ms > UINT64_MAX - now ? UINT64_MAX : now + ms;
  }
  void Record(uint64_t ms) {
    std::lock_guard lock(m_mutex);
    m_sleeps.push_back(ms);
  }

  std::atomic<uint64_t> m_now{0};
  std::atomic<bool> m_autoAdvance;
  std::atomic<int> m_waiting{0};
  mutable std::mutex m_mutex;  // guards m_wallBase and m_sleeps
  std::time_t m_wallBase = 0;
  std::vector<uint64_t> m_sleeps;
};

}  // namespace vek::test

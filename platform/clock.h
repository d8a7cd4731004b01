// Time for the rest of the system: a monotonic millisecond counter, sleeping,
// local wall-clock time and timed waits on a condition variable. Everything
// that waits or measures time takes an IVekClock, so tests drive hours of
// waiting with a fake clock (tests/support/FakeClock.h) in milliseconds of
// real time. The process default is SystemClock().
#pragma once

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>

namespace vek::platform {

// A wait of this many milliseconds never times out.
inline constexpr uint64_t kInfiniteWait = UINT64_MAX;

// Implementations are safe to call from any thread.
class IVekClock {
 public:
  virtual ~IVekClock() = default;

  // Milliseconds since an arbitrary fixed point; never goes backwards.
  virtual uint64_t NowMilliseconds() = 0;
  // Blocks the calling thread for `ms` milliseconds of this clock's time.
  virtual void SleepMilliseconds(uint64_t ms) = 0;
  // The local date and time now.
  virtual std::tm LocalTime() = 0;
  // With `lock` (a lock on the mutex that guards what `done` reads) held:
  // waits on `cv` until `done()` is true or `ms` milliseconds of this clock's
  // time have passed (never with kInfiniteWait). Whoever changes what `done`
  // reads notifies `cv`. Returns done() as last evaluated.
  virtual bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint64_t ms,
                       const std::function<bool()>& done) = 0;
};

// The local calendar time of a Unix time in the system's time zone; nullopt
// when the conversion cannot represent it.
std::optional<std::tm> LocalTimeOf(int64_t unix_seconds);

// The real clock: steady_clock for the counter and the waits, the system's
// local time zone for LocalTime. One object for the whole process.
IVekClock& SystemClock();

}  // namespace vek::platform

#include "platform/clock.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <time.h>

namespace vek::platform {

namespace {

// Longer waits are cut into pieces of this size so that the deadline
// arithmetic of the standard library cannot overflow.
constexpr uint64_t kMaxWaitPieceMs = uint64_t{24} * 3600 * 1000;

class CVekSystemClock final : public IVekClock {
 public:
  uint64_t NowMilliseconds() override {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
  }

  void SleepMilliseconds(uint64_t ms) override {
    const uint64_t end = Deadline(ms);
    for (uint64_t now = NowMilliseconds(); now < end; now = NowMilliseconds()) {
      const uint64_t piece = std::min(end - now, kMaxWaitPieceMs);
      std::this_thread::sleep_for(std::chrono::milliseconds(piece));
    }
  }

  std::tm LocalTime() override {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return local;
  }

  bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint64_t ms,
               const std::function<bool()>& done) override {
    if (ms == kInfiniteWait) {
      cv.wait(lock, done);
      return true;
    }
    const uint64_t end = Deadline(ms);
    for (;;) {
      if (done()) return true;
      const uint64_t now = NowMilliseconds();
      if (now >= end) return false;
      const uint64_t piece = std::min(end - now, kMaxWaitPieceMs);
      cv.wait_for(lock, std::chrono::milliseconds(piece));
    }
  }

 private:
  // Now + ms, saturated (kInfiniteWait gives a deadline that never comes).
  uint64_t Deadline(uint64_t ms) {
    const uint64_t now = NowMilliseconds();
    return ms > UINT64_MAX - now ? UINT64_MAX : now + ms;
  }
};

}  // namespace

IVekClock& SystemClock() {
  // Never destroyed: threads may still wait on it while the process exits.
  static CVekSystemClock* clock = new CVekSystemClock;
  return *clock;
}

std::optional<std::tm> LocalTimeOf(int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  if (static_cast<int64_t>(t) != unix_seconds) return std::nullopt;
  std::tm out{};
  if (!::localtime_r(&t, &out)) return std::nullopt;
  return out;
}

}  // namespace vek::platform

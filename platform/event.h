// An event in the sense of the Windows event object: a flag that threads wait
// for, with a timeout measured on an IVekClock. A manual-reset event stays set
// until Reset; an auto-reset event is cleared by the one wait it releases.
// Safe to use from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/clock.h"

namespace vek::platform {

class CVekEvent {
 public:
  explicit CVekEvent(bool manualReset = true, bool initiallySet = false);
  CVekEvent(const CVekEvent&) = delete;
  CVekEvent& operator=(const CVekEvent&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;

  // Waits until the event is set or `ms` milliseconds of `clock`'s time have
  // passed (kInfiniteWait: no timeout). True when the event was set.
  bool Wait(uint64_t ms, IVekClock& clock = SystemClock());

 private:
  const bool m_bManualReset;
  mutable std::mutex m_mutex;  // guards m_bSet
  std::condition_variable m_cv;
  bool m_bSet;
};

}  // namespace vek::platform

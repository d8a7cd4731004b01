/*
 * Implements the event with a mutex, a condition variable and a flag.
 */
#include "platform/event.h"

namespace vek::platform {

CVekEvent::CVekEvent(bool manualReset, bool initiallySet) : m_bManualReset(manualReset), m_bSet(initiallySet) {}

void CVekEvent::Set() {
  {
    std::lock_guard lock(m_mutex);
    m_bSet = true;
  }
  // Notifies after the lock is released, so woken waiters do not block on it at once.
  m_cv.notify_all();
}

void CVekEvent::Reset() {
  std::lock_guard lock(m_mutex);
  m_bSet = false;
}

bool CVekEvent::IsSet() const {
  std::lock_guard lock(m_mutex);
  return m_bSet;
}

bool CVekEvent::Wait(uint64_t ms, IVekClock& clock) {
  std::unique_lock lock(m_mutex);
  // The predicate sends spurious wakes back to waiting. With auto-reset, the first released waiter
  // clears the flag under the lock, so other woken waiters see it unset and keep waiting.
  const bool set = clock.WaitFor(m_cv, lock, ms, [this] { return m_bSet; });
  if (set && !m_bManualReset) m_bSet = false;
  return set;
}

}  // namespace vek::platform

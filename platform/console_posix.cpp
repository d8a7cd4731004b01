#include "platform/console.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>


namespace vek::platform {

bool IsTerminal(CVekStandardStream stream) {
  int fd = STDIN_FILENO;
  if (stream == CVekStandardStream::kOutput) fd = STDOUT_FILENO;
  else if (stream == CVekStandardStream::kError) fd = STDERR_FILENO;
  return ::isatty(fd) != 0;
}

struct CVekStopSignals::CVekState {
  sigset_t stop;
  sigset_t previous;
};

CVekStopSignals::CVekStopSignals() : m_pState(new CVekState) {
  sigemptyset(&m_pState->stop);
  sigaddset(&m_pState->stop, SIGINT);
  sigaddset(&m_pState->stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &m_pState->stop, &m_pState->previous);
}

CVekStopSignals::~CVekStopSignals() {
  pthread_sigmask(SIG_SETMASK, &m_pState->previous, nullptr);
  delete m_pState;
}

bool CVekStopSignals::WaitForStopSignal(std::chrono::milliseconds timeout) {
  if (timeout.count() < 0) timeout = std::chrono::milliseconds(0);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  timespec wait{static_cast<time_t>(seconds.count()),
                static_cast<long>(std::chrono::nanoseconds(timeout - seconds).count())};
  // A time-out (EAGAIN) or another signal's handler (EINTR) both end the
  // wait without a stop signal; the caller's loop decides what follows.
  return sigtimedwait(&m_pState->stop, nullptr, &wait) > 0;
}

}  // namespace vek::platform

#include "platform/console.h"

#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace vek::platform {

bool IsTerminal(CVekStandardStream stream) {
  int fd = STDIN_FILENO;
  if (stream == CVekStandardStream::kOutput) fd = STDOUT_FILENO;
  else if (stream == CVekStandardStream::kError) fd = STDERR_FILENO;
  return ::isatty(fd) != 0;
}

std::optional<std::string> ReadSecretLine(const std::string& prompt) {
  if (::isatty(STDIN_FILENO) == 0) return std::nullopt;
  // Echo goes off before the prompt appears, so nothing typed in answer to
  // it is ever shown; input typed earlier is discarded (TCSAFLUSH), never
  // taken for the secret.
  termios saved{};
  const bool haveSaved = ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (haveSaved) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  // Byte by byte from the descriptor: nothing of the secret stays in a
  // stdio buffer.
  std::string line;
  bool ended = false;
  char c = 0;
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ended = true;
      break;
    }
    if (c == '\n') break;
    line.push_back(c);
  }
  if (haveSaved) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  if (ended && line.empty()) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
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

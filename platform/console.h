// The process's console: whether its standard streams are terminals, a
// secret read from the terminal without echo, and the stop signals a
// foreground program waits for (SIGINT, SIGTERM).
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace vek::platform {

enum class CVekStandardStream { kInput, kOutput, kError };

// True when the stream is connected to a terminal (a person may be reading
// or typing), false for files, pipes and closed streams.
bool IsTerminal(CVekStandardStream stream);

// Prints `prompt` on standard error and reads one line from standard input
// with the terminal's echo switched off (restored afterwards, also when the
// read fails); the line end is not part of the result. nullopt when standard
// input is no terminal or the input ended before a line. The secret is never
// echoed or written anywhere.
std::optional<std::string> ReadSecretLine(const std::string& prompt);

// Holds the stop signals (SIGINT, SIGTERM) back from normal delivery for the
// whole process, so that only WaitForStopSignal takes them. Create it on the
// main thread before any other thread starts: threads inherit the mask. The
// previous mask is restored on destruction (a stop signal still pending is
// then delivered as usual). One object at a time per process.
class CVekStopSignals {
 public:
  CVekStopSignals();
  ~CVekStopSignals();
  CVekStopSignals(const CVekStopSignals&) = delete;
  CVekStopSignals& operator=(const CVekStopSignals&) = delete;

  // Waits at most `timeout` for a stop signal; true when one arrived (it is
  // consumed), false when the time ran out. Called on the creating thread.
  bool WaitForStopSignal(std::chrono::milliseconds timeout);

 private:
  struct CVekState;
  CVekState* m_pState;
};

}  // namespace vek::platform

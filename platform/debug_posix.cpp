/*
 * Writes debug text to standard error only while the current context has debugging on, one writer
 * at a time.
 */
#include "platform/debug.h"

#include "platform/context.h"

#include <unistd.h>

#include <mutex>

namespace vek::platform {

bool DebugOutputEnabled() {
  return CVekContext::Current()->IsDebugEnabled();
}

void DebugOutput(std::string_view text) {
  if (!DebugOutputEnabled()) return;
  // Guards interleaving of concurrent writers.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    // write may take only part of the text; an error or zero ends the loop so a closed stderr
    // cannot make it spin.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

}  // namespace vek::platform

// The debug-output sink (the engine's progress lines for a debugger).
// Writes to standard error when the current context says so (VEK_DEBUG set),
// and nowhere otherwise. Thread-safe: each call writes its text at once.
#pragma once

#include <string_view>

namespace vek::platform {

void DebugOutput(std::string_view text);
bool DebugOutputEnabled();

}  // namespace vek::platform

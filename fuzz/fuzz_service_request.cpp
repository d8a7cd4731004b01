// The installer service's messages come from any local user: any datagram
// must parse without harm, and every command text must give a command and a
// start plan that keep to their rules (arguments never reach a shell).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/process.h"
#include "platform/service_protocol.h"
#include "service/ServiceCommand.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace vp = vek::platform;
  const auto message = vp::ParseServiceMessage(data, size);
  if (message) {
    if (size < vp::kServiceHeaderSize || size > vp::kServiceMaxMessage) std::abort();
    if (message->payload.size() + vp::kServiceHeaderSize != size) std::abort();
  }
  // The bytes as a decrypted package's command text and as plain text.
  const std::string narrowed = vp::NarrowWideBytes(data, size);
  if (narrowed.find('\0') != std::string::npos) std::abort();
  for (const std::string& text : {narrowed, std::string(reinterpret_cast<const char*>(data), size)}) {
    const auto command = vek::service::ParseCommandText(text);
    if (!command.valid) continue;
    if (command.command.find(command.quoted_path) == std::string::npos) std::abort();
    if (command.file_path.size() + 2 != command.quoted_path.size() && !command.file_path.empty()) std::abort();
    const auto plan = vek::service::PlanExecution(command);
    if (plan.after != vp::SplitCommandLine(command.arguments)) std::abort();
    if (!plan.interpreter.empty() && plan.interpreter != "pwsh" && plan.interpreter != "msiexec") std::abort();
    (void)vek::service::StartedProgramName(command.command);
  }
  return 0;
}

#include "platform/message_box.h"

#include <atomic>

namespace vek::platform {
namespace {
std::atomic<IVekMessageBox*> g_handler{nullptr};
}

void SetMessageBoxHandler(IVekMessageBox* handler) { g_handler.store(handler); }

bool AskYesNo(const std::string& text, const std::string& caption, void* owner) {
  IVekMessageBox* handler = g_handler.load();
  return handler != nullptr && handler->AskYesNo(text, caption, owner);
}

}  // namespace vek::platform

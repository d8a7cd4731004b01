/*
 * Forwards questions and messages to the handler stored in the current CVekContext; without one,
 * questions answer No and messages show nothing.
 */
#include "platform/message_box.h"

#include "platform/context.h"

namespace vek::platform {

void SetMessageBoxHandler(IVekMessageBox* handler) { CVekContext::Current()->SetQuestionHandler(handler); }

bool AskYesNo(const std::string& text, const std::string& caption, void* owner) {
  IVekMessageBox* handler = CVekContext::Current()->GetQuestionHandler();
  // Short-circuits, so a missing handler is never called and counts as No.
  return handler != nullptr && handler->AskYesNo(text, caption, owner);
}

void ShowMessage(const std::string& text, const std::string& caption, void* owner) {
  IVekMessageBox* handler = CVekContext::Current()->GetQuestionHandler();
  if (handler != nullptr) handler->ShowMessage(text, caption, owner);
}

}  // namespace vek::platform

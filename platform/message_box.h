// Questions that engine code asks the user. The application registers a
// handler (a dialog in the desktop application, a prompt or --yes in the
// command-line tool, scripted answers in tests); the engine never links a
// user-interface toolkit. With no handler registered every question is
// answered No.
#pragma once

#include <string>

namespace vek::platform {

class IVekMessageBox {
 public:
  virtual ~IVekMessageBox() = default;
  // A yes/no question with a question icon, brought to the foreground.
  // `owner` is the application's window object (may be null). Called on the
  // engine's working thread; returns true for Yes.
  virtual bool AskYesNo(const std::string& text, const std::string& caption, void* owner) = 0;
  // A message with an OK button only (a setting that could not be read).
  // Handlers that show nothing may leave it as it is.
  virtual void ShowMessage(const std::string& text, const std::string& caption, void* owner) {
    (void)text;
    (void)caption;
    (void)owner;
  }
};

// Registers the handler of the process-current context (null: none). Not owned; it must stay
// alive while registered. Any thread.
void SetMessageBoxHandler(IVekMessageBox* handler);
// Asks through the registered handler; false (No) without one.
bool AskYesNo(const std::string& text, const std::string& caption, void* owner = nullptr);
// Shows through the registered handler; nothing without one.
void ShowMessage(const std::string& text, const std::string& caption, void* owner = nullptr);

}  // namespace vek::platform

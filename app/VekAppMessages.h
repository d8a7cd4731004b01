// The tray application's message boxes and folder choosers behind one
// interface: Qt dialogs by default; tests install scripted answers and read
// back what was shown. Also the engine's questions (IVekMessageBox): they
// come on the updater's threads and are asked on the user-interface thread
// while the asking thread waits for the answer.
//
// Show, ChooseFolder and the installed handler are used on the
// user-interface thread only.
#pragma once

#include <QString>

#include <atomic>

#include "platform/message_box.h"

class QWidget;

enum class CVekBoxButtons { kOk, kYesNo, kYesNoCancel };
enum class CVekBoxIcon { kNone, kInformation, kQuestion, kExclamation, kError };
enum class CVekBoxAnswer { kOk, kYes, kNo, kCancel };

class IVekAppMessages {
 public:
  virtual ~IVekAppMessages() = default;
  virtual CVekBoxAnswer Show(QWidget* owner, const QString& text, const QString& caption, CVekBoxButtons buttons,
                             CVekBoxIcon icon) = 0;
  // A folder the user picked, "" when cancelled.
  virtual QString ChooseFolder(QWidget* owner, const QString& title, const QString& start) = 0;
};

// Shows through the installed handler, else through a QMessageBox.
CVekBoxAnswer VekMessageBox(QWidget* owner, const QString& text, const QString& caption,
                            CVekBoxButtons buttons = CVekBoxButtons::kOk, CVekBoxIcon icon = CVekBoxIcon::kNone);
// Through the installed handler, else QFileDialog (folders only).
QString VekChooseFolder(QWidget* owner, const QString& title, const QString& start);
// Installs `handler` (null: the Qt dialogs again); returns the previous one.
IVekAppMessages* SetVekAppMessages(IVekAppMessages* handler);

// The engine's questions and messages, asked on the user-interface thread
// through VekMessageBox. Registered as the process's question handler by
// whoever builds the engine. After Close() (the tool is ending) every
// question is answered No at once, so that no worker waits for a thread that
// no longer serves it.
class CVekQtQuestions : public vek::platform::IVekMessageBox {
 public:
  bool AskYesNo(const std::string& text, const std::string& caption, void* owner) override;
  void ShowMessage(const std::string& text, const std::string& caption, void* owner) override;
  void Close() { m_bClosed = true; }

 private:
  std::atomic<bool> m_bClosed{false};
};

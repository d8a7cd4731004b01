/*
 * Sends every message box and folder chooser through one global handler pointer, and falls back to
 * QMessageBox and QFileDialog when no handler is installed. CVekQtQuestions moves engine questions
 * onto the user-interface thread with VekOnGuiThread. It waits there for a yes/no answer but not
 * for a plain message, and once closed it asks nothing more.
 */
#include "app/VekAppMessages.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

#include "app/VekAppText.h"
#include "app/VekGuiThread.h"

namespace {

// Null means the Qt dialogs are used. SetVekAppMessages swaps this pointer and hands back the old
// one, so a caller can put it back later.
IVekAppMessages* g_handler = nullptr;

QMessageBox::Icon QtIcon(CVekBoxIcon icon) {
  switch (icon) {
    case CVekBoxIcon::kInformation:
      return QMessageBox::Information;
    case CVekBoxIcon::kQuestion:
      return QMessageBox::Question;
    case CVekBoxIcon::kExclamation:
      return QMessageBox::Warning;
    case CVekBoxIcon::kError:
      return QMessageBox::Critical;
    case CVekBoxIcon::kNone:
      break;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

CVekBoxAnswer VekMessageBox(QWidget* owner, const QString& text, const QString& caption, CVekBoxButtons buttons,
                            CVekBoxIcon icon) {
  if (g_handler) return g_handler->Show(owner, text, caption, buttons, icon);
  QMessageBox box(QtIcon(icon), caption, text, QMessageBox::NoButton, owner);
  switch (buttons) {
    case CVekBoxButtons::kOk:
      box.setStandardButtons(QMessageBox::Ok);
      break;
    case CVekBoxButtons::kYesNo:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      break;
    case CVekBoxButtons::kYesNoCancel:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      break;
  }
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  switch (box.exec()) {
    case QMessageBox::Yes:
      return CVekBoxAnswer::kYes;
    case QMessageBox::No:
      return CVekBoxAnswer::kNo;
    case QMessageBox::Cancel:
      return CVekBoxAnswer::kCancel;
    // Any other result, such as closing the box without pressing a button, counts as OK for an OK
    // box and as Cancel for every other button set.
    default:
      return buttons == CVekBoxButtons::kOk ? CVekBoxAnswer::kOk : CVekBoxAnswer::kCancel;
  }
}

QString VekChooseFolder(QWidget* owner, const QString& title, const QString& start) {
  if (g_handler) return g_handler->ChooseFolder(owner, title, start);
  return QFileDialog::getExistingDirectory(owner, title, start, QFileDialog::ShowDirsOnly);
}

IVekAppMessages* SetVekAppMessages(IVekAppMessages* handler) {
  IVekAppMessages* previous = g_handler;
  g_handler = handler;
  return previous;
}

bool CVekQtQuestions::AskYesNo(const std::string& text, const std::string& caption, void* owner) {
  // Without an application object there is no user-interface thread to ask, so the answer is No.
  if (m_bClosed || !qApp) return false;
  bool yes = false;
  // The last argument, true, makes this call wait for the lambda, which lets yes be captured by
  // reference. m_bClosed is checked again inside because Close may run while the call is still
  // queued.
  VekOnGuiThread(
      qApp,
      [&] {
        if (m_bClosed) return;
        yes = VekMessageBox(static_cast<QWidget*>(owner), VekQ(text), VekQ(caption), CVekBoxButtons::kYesNo,
                            CVekBoxIcon::kQuestion) == CVekBoxAnswer::kYes;
      },
      true);
  return yes;
}

void CVekQtQuestions::ShowMessage(const std::string& text, const std::string& caption, void* owner) {
  if (m_bClosed || !qApp) return;
  VekOnGuiThread(
      qApp,
      [this, text, caption, owner] {
        if (m_bClosed) return;
        VekMessageBox(static_cast<QWidget*>(owner), VekQ(text), VekQ(caption), CVekBoxButtons::kOk,
                      CVekBoxIcon::kInformation);
      },
      false);
}

// What the tray application's tests share: scripted answers to the
// application's message boxes and folder choosers, and waiting for work that
// reaches the widgets through the event loop.
#pragma once

#include <QCoreApplication>
#include <QString>
#include <QWidget>

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/VekAppMessages.h"

namespace vek::test {

struct CVekShownBox {
  QString text;
  QString caption;
  CVekBoxButtons buttons;
  CVekBoxIcon icon;
};

// Installed for its lifetime. Answers boxes with the scripted answers in
// order, then with `fallback` (a box with OK only is answered OK); folder
// choosers with the scripted folders, then "". Records every box.
class CVekScriptedBoxes : public IVekAppMessages {
 public:
  explicit CVekScriptedBoxes(std::vector<CVekBoxAnswer> answers = {}, CVekBoxAnswer fallback = CVekBoxAnswer::kNo)
      : m_answers(answers.begin(), answers.end()), m_fallback(fallback) {
    m_previous = SetVekAppMessages(this);
  }
  ~CVekScriptedBoxes() override { SetVekAppMessages(m_previous); }
  CVekScriptedBoxes(const CVekScriptedBoxes&) = delete;
  CVekScriptedBoxes& operator=(const CVekScriptedBoxes&) = delete;

  CVekBoxAnswer Show(QWidget*, const QString& text, const QString& caption, CVekBoxButtons buttons,
                     CVekBoxIcon icon) override {
    shown.push_back({text, caption, buttons, icon});
    if (onShow) onShow(shown.back());
    if (buttons == CVekBoxButtons::kOk) return CVekBoxAnswer::kOk;
    if (m_answers.empty()) return m_fallback;
    const CVekBoxAnswer answer = m_answers.front();
    m_answers.pop_front();
    return answer;
  }
  QString ChooseFolder(QWidget*, const QString& title, const QString&) override {
    folderTitles.push_back(title);
    if (folders.empty()) return {};
    const QString folder = folders.front();
    folders.pop_front();
    return folder;
  }
  void Answer(CVekBoxAnswer answer) { m_answers.push_back(answer); }

  // Called for every box before it is answered (on the user-interface
  // thread, while the box would be open).
  std::function<void(const CVekShownBox&)> onShow;
  std::vector<CVekShownBox> shown;
  std::deque<QString> folders;
  std::vector<QString> folderTitles;

 private:
  std::deque<CVekBoxAnswer> m_answers;
  CVekBoxAnswer m_fallback;
  IVekAppMessages* m_previous = nullptr;
};

// Runs the event loop until `done` holds or `timeout` passed; whether it
// held.
inline bool ProcessEventsUntil(const std::function<bool()>& done,
                               std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

}  // namespace vek::test

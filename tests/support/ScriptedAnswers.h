// Scripted answers to the questions engine code asks the user.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/message_box.h"

namespace vek::test {

// Registered as the process-wide question handler for its lifetime. Answers
// the questions with the scripted answers in order, then every further one
// with the fallback; records each question's text. Questions come on the
// engine's working thread.
class CVekScriptedAnswers : public vek::platform::IVekMessageBox {
 public:
  // Every question answered with `fallback`.
  explicit CVekScriptedAnswers(bool fallback) : CVekScriptedAnswers({}, fallback) {}
  CVekScriptedAnswers(std::vector<bool> answers, bool fallback) : m_answers(answers.begin(), answers.end()),
                                                                  m_fallback(fallback) {
    vek::platform::SetMessageBoxHandler(this);
  }
  ~CVekScriptedAnswers() override { vek::platform::SetMessageBoxHandler(nullptr); }
  CVekScriptedAnswers(const CVekScriptedAnswers&) = delete;
  CVekScriptedAnswers& operator=(const CVekScriptedAnswers&) = delete;

  bool AskYesNo(const std::string& text, const std::string&, void*) override {
    std::lock_guard lock(m_mutex);
    m_questions.push_back(text);
    if (m_answers.empty()) return m_fallback;
    const bool answer = m_answers.front();
    m_answers.pop_front();
    return answer;
  }
  void ShowMessage(const std::string& text, const std::string&, void*) override {
    std::lock_guard lock(m_mutex);
    m_messages.push_back(text);
  }
  // The texts of the messages shown so far, in order.
  std::vector<std::string> Messages() const {
    std::lock_guard lock(m_mutex);
    return m_messages;
  }
  // The texts of the questions asked so far, in order.
  std::vector<std::string> Questions() const {
    std::lock_guard lock(m_mutex);
    return m_questions;
  }

 private:
  mutable std::mutex m_mutex;  // guards m_answers, m_questions and m_messages
  std::deque<bool> m_answers;
  bool m_fallback;
  std::vector<std::string> m_questions;
  std::vector<std::string> m_messages;
};

}  // namespace vek::test

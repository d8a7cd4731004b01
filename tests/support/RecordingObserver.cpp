/*
 * Records what an updater reports to an observer so tests can check it afterwards. Each callback
 * turns its event into a text entry through Add, which appends it to the shared log given to the
 * constructor, prefixed with the observer's name, or to the observer's own log when none was
 * given. OnUpdateProgress also keeps each report's status, action and a copy of the report, and
 * the latest one. One mutex guards all of this state, and the accessors return copies taken under
 * it.
 */
#include "tests/support/RecordingObserver.h"

#include "engine/VekProductUpdate.h"
#include "engine/VekUpdaterException.h"

namespace vek::test {

CVekRecordingObserver::CVekRecordingObserver(std::string name, std::vector<std::string>* log)
    : m_name(std::move(name)), m_shared(log) {}

void CVekRecordingObserver::OnUpdateAvailable(CVekUpdater*, const CVekProductUpdateArray& updates) {
  Add("UpdateAvailable:" + std::to_string(updates.size()));
}

// The inner block releases the lock before Add, which takes the same mutex itself.
void CVekRecordingObserver::OnUpdateProgress(CVekUpdater*, CVekUpdateProgress& progress) {
  {
    std::lock_guard lock(m_mutex);
    m_statuses.push_back(progress.GetcurrentStatus());
    m_actions.push_back(progress.GetCurrentAction());
    m_records.push_back(progress);
    m_last = progress;
  }
  Add("Progress:" + progress.GetCurrentAction());
}

void CVekRecordingObserver::OnError(CVekUpdater*, CVekUpdaterException* exception, bool& handled) {
  // The entry records the handled flag as it arrived, before this observer may set it.
  Add("Error:" + exception->GetErrorMessage() + (handled ? ":handled" : ":open"));
  std::lock_guard lock(m_mutex);
  // Only ever sets the flag to true; a true set earlier is never cleared.
  if (m_handles) handled = true;
}

void CVekRecordingObserver::SetHandlesErrors(bool handles) {
  std::lock_guard lock(m_mutex);
  m_handles = handles;
}

void CVekRecordingObserver::Add(const std::string& entry) {
  std::lock_guard lock(m_mutex);
  if (m_shared) {
    m_shared->push_back(m_name + "." + entry);
  } else {
    m_log.push_back(entry);
  }
}

// Empty when a shared log was given, since Add then writes only there.
std::vector<std::string> CVekRecordingObserver::Log() const {
  std::lock_guard lock(m_mutex);
  return m_log;
}

// Progress entries are filtered out, leaving the UpdateAvailable and Error entries in order.
std::vector<std::string> CVekRecordingObserver::Events() const {
  std::lock_guard lock(m_mutex);
  std::vector<std::string> events;
  for (const std::string& entry : m_log) {
    if (entry.rfind("Progress:", 0) != 0) events.push_back(entry);
  }
  return events;
}

std::vector<int32_t> CVekRecordingObserver::Statuses() const {
  std::lock_guard lock(m_mutex);
  return m_statuses;
}

std::vector<std::string> CVekRecordingObserver::Actions() const {
  std::lock_guard lock(m_mutex);
  return m_actions;
}

std::vector<CVekUpdateProgress> CVekRecordingObserver::Records() const {
  std::lock_guard lock(m_mutex);
  return m_records;
}

CVekUpdateProgress CVekRecordingObserver::LastProgress() const {
  std::lock_guard lock(m_mutex);
  return m_last;
}

// m_last and the error-handling setting are kept, and a shared log is left untouched.
void CVekRecordingObserver::Clear() {
  std::lock_guard lock(m_mutex);
  m_log.clear();
  m_statuses.clear();
  m_actions.clear();
  m_records.clear();
}

}  // namespace vek::test

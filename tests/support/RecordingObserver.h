// An updater observer that records every callback, for tests of the engine.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/VekUpdateObserver.h"
#include "engine/VekUpdateProgress.h"

namespace vek::test {

// Records each callback as one entry, "Event" or "Event:detail":
//   BeginDownload, BeginInstallation, EndInstallation, UpdateAvailable:<count>,
//   BeginUpdate, EndUpdate, Progress:<action>, Error:<message>:<handled|open>
//   (the flag as it arrived), Analyze:<0|1>.
// Callbacks may come from the updater's worker threads; the observer's own
// records are guarded, read them through the accessors.
class CVekRecordingObserver : public CVekUpdateObserver {
 public:
  // Keeps the entries itself.
  CVekRecordingObserver() = default;
  // Appends "<name>.<entry>" to `log`, which several observers may share to
  // show the order in which they were called. The caller reads `log` when
  // no notification runs.
  CVekRecordingObserver(std::string name, std::vector<std::string>* log);

  void OnBeginDownload(CVekUpdater*, CVekUpdateProgress*) override { Add("BeginDownload"); }
  void OnBeginInstallation(CVekUpdater*, CVekUpdateProgress*) override { Add("BeginInstallation"); }
  void OnEndInstallation(CVekUpdater*, CVekUpdateProgress*) override { Add("EndInstallation"); }
  void OnUpdateAvailable(CVekUpdater*, const CVekProductUpdateArray& updates) override;
  void OnBeginUpdate(CVekUpdater*) override { Add("BeginUpdate"); }
  void OnEndUpdate(CVekUpdater*) override { Add("EndUpdate"); }
  void OnUpdateProgress(CVekUpdater*, CVekUpdateProgress& progress) override;
  void OnError(CVekUpdater*, CVekUpdaterException* exception, bool& handled) override;
  void OnAnalyzeManifest(const int& on) override { Add("Analyze:" + std::to_string(on)); }

  // Whether OnError marks the error as handled (default: no).
  void SetHandlesErrors(bool handles);

  // Every entry of its own (without the name prefix); empty with a shared log.
  std::vector<std::string> Log() const;
  // The entries other than Progress:..., in order.
  std::vector<std::string> Events() const;
  // Status and action of every progress notification, in order.
  std::vector<int32_t> Statuses() const;
  std::vector<std::string> Actions() const;
  // Every progress record as it arrived (severity, text identifier and
  // arguments included), in order.
  std::vector<CVekUpdateProgress> Records() const;
  // The record of the last progress notification.
  CVekUpdateProgress LastProgress() const;
  // Forgets the entries of its own and the progress records.
  void Clear();

 protected:
  void Add(const std::string& entry);

 private:
  mutable std::mutex m_mutex;  // guards every member below and appends to *m_shared
  std::string m_name;
  std::vector<std::string>* m_shared = nullptr;
  std::vector<std::string> m_log;
  std::vector<int32_t> m_statuses;
  std::vector<std::string> m_actions;
  std::vector<CVekUpdateProgress> m_records;
  CVekUpdateProgress m_last;
  bool m_handles = false;
};

}  // namespace vek::test

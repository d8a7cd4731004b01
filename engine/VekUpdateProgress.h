// A progress record of the engine: what the updater (or a file source on its
// behalf) is doing and how far it has come. A plain value, copied
// member-wise; not shared between threads without a copy.
#pragma once

#include <cstdint>
#include <string>

class CVekUpdateProgress {
 public:
  // All numbers 0, empty action, status -1.
  CVekUpdateProgress();
  // Status -1.
  CVekUpdateProgress(int32_t totalProgress, int32_t currentProgress, const std::string& currentAction,
                     int32_t maxCurrentProgress, int32_t maxTotalProgress);
  CVekUpdateProgress(const CVekUpdateProgress&) = default;
  CVekUpdateProgress& operator=(const CVekUpdateProgress&) = default;
  virtual ~CVekUpdateProgress();

  // Text of the step being performed.
  const std::string& GetCurrentAction() const;
  void SetCurrentAction(const std::string& action);
  // Progress over the whole operation and its upper bound.
  int32_t GetTotalProgress() const;
  void SetTotalProgress(int32_t progress);
  int32_t GetMaxTotalProgress() const;
  void SetMaxTotalProgress(int32_t max);
  // Progress of the current step (the engine uses percentages 0 to 100) and
  // its upper bound.
  int32_t GetCurrentProgress() const;
  void SetCurrentProgress(int32_t progress);
  int32_t GetMaxCurrentProgress() const;
  void SetMaxCurrentProgress(int32_t max);
  // Status code for the application; -1 when unset. The update cycle stores
  // the file source's connection status here.
  int32_t GetcurrentStatus() const;
  void SetCurrentStatus(int32_t status);

  // progress / max x 100 + 0.5, computed in floating point and truncated;
  // 0 when the maximum is 0. Results outside the 32-bit range are clamped.
  int32_t CalculateCurrentProgressPercentage() const;
  int32_t CalculateTotalProgressPercentage() const;

 private:
  std::string m_strCurrentAction;
  int32_t m_nMaxTotalProgress;
  int32_t m_nTotalProgress;
  int32_t m_nMaxCurrentProgress;
  int32_t m_nCurrentProgress;
  int32_t m_nCurrentStatus;
};

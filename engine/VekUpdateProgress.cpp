#include "engine/VekUpdateProgress.h"

#include <limits>

namespace {

int32_t Percentage(int32_t progress, int32_t max) {
  if (max == 0) return 0;
  const double value = static_cast<double>(progress) / max * 100.0 + 0.5;
  // A progress far beyond its maximum must not overflow the conversion.
  if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (value <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

}  // namespace

CVekUpdateProgress::CVekUpdateProgress()
    : m_nMaxTotalProgress(0), m_nTotalProgress(0), m_nMaxCurrentProgress(0), m_nCurrentProgress(0), m_nCurrentStatus(-1) {}

CVekUpdateProgress::CVekUpdateProgress(int32_t totalProgress, int32_t currentProgress, const std::string& currentAction,
                                       int32_t maxCurrentProgress, int32_t maxTotalProgress)
    : m_strCurrentAction(currentAction),
      m_nMaxTotalProgress(maxTotalProgress),
      m_nTotalProgress(totalProgress),
      m_nMaxCurrentProgress(maxCurrentProgress),
      m_nCurrentProgress(currentProgress),
      m_nCurrentStatus(-1) {}

CVekUpdateProgress::~CVekUpdateProgress() = default;

const std::string& CVekUpdateProgress::GetCurrentAction() const { return m_strCurrentAction; }
void CVekUpdateProgress::SetCurrentAction(const std::string& action) { m_strCurrentAction = action; }
int32_t CVekUpdateProgress::GetTotalProgress() const { return m_nTotalProgress; }
void CVekUpdateProgress::SetTotalProgress(int32_t progress) { m_nTotalProgress = progress; }
int32_t CVekUpdateProgress::GetMaxTotalProgress() const { return m_nMaxTotalProgress; }
void CVekUpdateProgress::SetMaxTotalProgress(int32_t max) { m_nMaxTotalProgress = max; }
int32_t CVekUpdateProgress::GetCurrentProgress() const { return m_nCurrentProgress; }
void CVekUpdateProgress::SetCurrentProgress(int32_t progress) { m_nCurrentProgress = progress; }
int32_t CVekUpdateProgress::GetMaxCurrentProgress() const { return m_nMaxCurrentProgress; }
void CVekUpdateProgress::SetMaxCurrentProgress(int32_t max) { m_nMaxCurrentProgress = max; }
int32_t CVekUpdateProgress::GetcurrentStatus() const { return m_nCurrentStatus; }
void CVekUpdateProgress::SetCurrentStatus(int32_t status) { m_nCurrentStatus = status; }

int32_t CVekUpdateProgress::CalculateCurrentProgressPercentage() const {
  return Percentage(m_nCurrentProgress, m_nMaxCurrentProgress);
}

int32_t CVekUpdateProgress::CalculateTotalProgressPercentage() const {
  return Percentage(m_nTotalProgress, m_nMaxTotalProgress);
}

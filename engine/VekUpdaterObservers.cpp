// CVekUpdater: observers, notifications, forwarding of file-source reports
// and the transfer-progress adapter.
#include <algorithm>
#include <limits>

#include "engine/VekUpdater.h"
#include "resources/VekResourceIds.h"

// A null observer is ignored. The same pointer can be added twice: it then gets two entries with
// different serials and is called once per entry.
void CVekUpdater::AddUpdateObserver(CVekUpdateObserver* observer) {
  if (observer == nullptr) return;
  std::lock_guard lock(m_observerMutex);
  // The serial counter only grows, so an observer that is removed and added again during a
  // notification gets a new serial, and the snapshot taken before that does not call it.
  m_observers.push_back({observer, m_nNextObserverSerial++});
}

// Only the first entry holding this pointer is removed; the method returns false if the pointer
// was never added or is already gone.
bool CVekUpdater::RemoveUpdateObserver(CVekUpdateObserver* observer) {
  std::lock_guard lock(m_observerMutex);
  const auto it = std::find_if(m_observers.begin(), m_observers.end(),
                               [observer](const CVekObserverEntry& entry) { return entry.observer == observer; });
  if (it == m_observers.end()) return false;
  m_observers.erase(it);
  return true;
}

bool CVekUpdater::IsRegistered(uint64_t serial) const {
  std::lock_guard lock(m_observerMutex);
  return std::any_of(m_observers.begin(), m_observers.end(),
                     [serial](const CVekObserverEntry& entry) { return entry.serial == serial; });
}

template <typename Call>
void CVekUpdater::NotifyObservers(const Call& call) {
  // The list is copied under the lock and the calls are made without holding it. A callback can
  // therefore add or remove observers without waiting on m_observerMutex.
  std::vector<CVekObserverEntry> snapshot;
  {
    std::lock_guard lock(m_observerMutex);
    snapshot = m_observers;
  }
  for (const CVekObserverEntry& entry : snapshot) {
    // Each entry's serial is checked again under the lock just before its call, so an observer
    // removed by an earlier callback in the same round is skipped.
    if (IsRegistered(entry.serial)) call(entry.observer);
  }
}

void CVekUpdater::RaiseBeginDownload(CVekUpdateProgress* progress) {
  NotifyObservers([&](CVekUpdateObserver* o) { o->OnBeginDownload(this, progress); });
}

void CVekUpdater::RaiseBeginInstallation(CVekUpdateProgress* progress) {
  NotifyObservers([&](CVekUpdateObserver* o) { o->OnBeginInstallation(this, progress); });
}

void CVekUpdater::RaiseEndInstallation(CVekUpdateProgress* progress) {
  NotifyObservers([&](CVekUpdateObserver* o) { o->OnEndInstallation(this, progress); });
}

void CVekUpdater::RaiseUpdateAvailable(const CVekProductUpdateArray& updates) {
  NotifyObservers([&](CVekUpdateObserver* o) { o->OnUpdateAvailable(this, updates); });
}

void CVekUpdater::RaiseBeginUpdate() {
  NotifyObservers([&](CVekUpdateObserver* o) { o->OnBeginUpdate(this); });
}

void CVekUpdater::RaiseEndUpdate() {
  NotifyObservers([&](CVekUpdateObserver* o) { o->OnEndUpdate(this); });
}

void CVekUpdater::RaiseUpdateProgress(CVekUpdateProgress& progress) {
  NotifyObservers([&](CVekUpdateObserver* o) { o->OnUpdateProgress(this, progress); });
}

// Every observer gets the same handled flag in turn, so each sees what earlier ones set, and the
// caller reads the value left by the last one.
void CVekUpdater::RaiseError(CVekUpdaterException* exception, bool& handled) {
  NotifyObservers([&](CVekUpdateObserver* o) { o->OnError(this, exception, handled); });
}

void CVekUpdater::RaiseAnalyzeManifest(int on) {
  NotifyObservers([&](CVekUpdateObserver* o) { o->OnAnalyzeManifest(on); });
}

// A null progress pointer is dropped without notifying anyone.
void CVekUpdater::OnProgessUpdate(CVekUpdateProgress* progress) {
  if (progress != nullptr) RaiseUpdateProgress(*progress);
}

void CVekUpdater::OnError(CVekUpdaterException* exception, bool& handled) { RaiseError(exception, handled); }

void CVekUpdater::AbortCall() { m_bAbort = true; }

bool CVekUpdater::GetAbort() const { return m_bAbort; }

void CVekUpdater::SetClock(vek::platform::IVekClock& clock) { m_pClock = &clock; }

// The clock is held by address only, so it must outlive every use through this updater.
vek::platform::IVekClock& CVekUpdater::GetClock() const { return *m_pClock.load(); }

// --- CVekObserverProgressNotification ---

CVekUpdater::CVekObserverProgressNotification::CVekObserverProgressNotification(CVekUpdater* updater,
                                                                                CVekUpdateProgress* progress)
    : m_pUpdater(updater), m_pProgress(progress) {}

void CVekUpdater::CVekObserverProgressNotification::Notify() {
  if (m_pUpdater != nullptr && m_pProgress != nullptr) m_pUpdater->RaiseUpdateProgress(*m_pProgress);
}

void CVekUpdater::CVekObserverProgressNotification::PercentDone(long percent, bool* abort) {
  if (m_pProgress != nullptr) {
    // The long is clamped to the int32 range before the narrowing cast. For example, with a 64-bit
    // long, 5000000000 becomes 2147483647 instead of wrapping.
    const long clamped = std::clamp<long>(percent, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    m_pProgress->SetCurrentProgress(static_cast<int32_t>(clamped));
    Notify();
    m_pProgress->SetMaxCurrentProgress(100);
  }
  // The abort answer is still given when there is no progress object. It reports whatever
  // AbortCall has set on the updater.
  AbortCheck(abort);
}

void CVekUpdater::CVekObserverProgressNotification::AbortCheck(bool* abort) {
  if (abort != nullptr && m_pUpdater != nullptr) *abort = m_pUpdater->GetAbort();
}

void CVekUpdater::CVekObserverProgressNotification::Begin(int textId, const char* path) {
  // The start tick is taken even without a progress object, so a later End can still time the
  // transfer.
  if (m_pUpdater != nullptr) m_nStartTick = m_pUpdater->GetClock().NowMilliseconds();
  if (m_pProgress == nullptr) return;
  m_pProgress->SetCurrentProgress(0);
  m_pProgress->SetAction(CVekProgressSeverity::kInfo, textId, {path ? path : ""});
  Notify();
}

void CVekUpdater::CVekObserverProgressNotification::End(int textId, const char* path, unsigned long bytes) {
  if (m_pUpdater != nullptr) m_nEndTick = m_pUpdater->GetClock().NowMilliseconds();
  if (m_pProgress == nullptr) return;
  // Elapsed time is in whole seconds, and a clock that went backwards counts as 0. For example,
  // ticks 1000 and 4500 give 3 s, and 9000 bytes give a rate of 3000. Under one second, the rate
  // equals the byte count.
  const uint64_t seconds = m_nEndTick >= m_nStartTick ? (m_nEndTick - m_nStartTick) / 1000 : 0;
  const uint64_t rate = seconds == 0 ? bytes : bytes / seconds;
  // The summary goes in rendered: the record names the transfer's end.
  const std::string summary = VekRenderProgressText(
      kIdsTransferSummary, {std::to_string(bytes), std::to_string(seconds), std::to_string(rate)});
  m_pProgress->SetAction(CVekProgressSeverity::kInfo, textId, {path ? path : "", summary});
  m_pProgress->SetCurrentProgress(100);
  Notify();
}

// The skip flag is left untouched, so whatever value the caller set stays in place.
void CVekUpdater::CVekObserverProgressNotification::BeginDownloadFile(const char* path, bool* /*skip*/) {
  Begin(kIdsDownloadBegins, path);
}

void CVekUpdater::CVekObserverProgressNotification::EndDownloadFile(const char* path, unsigned long bytes) {
  End(kIdsDownloadEnds, path, bytes);
}

void CVekUpdater::CVekObserverProgressNotification::BeginUploadFile(const char* path, bool* /*skip*/) {
  Begin(kIdsUploadBegins, path);
}

void CVekUpdater::CVekObserverProgressNotification::EndUploadFile(const char* path, unsigned long bytes) {
  End(kIdsUploadEnds, path, bytes);
}

void CVekUpdater::CVekObserverProgressNotification::BeginTestconnection() {
  if (m_pProgress == nullptr) return;
  m_pProgress->SetAction(CVekProgressSeverity::kInfo, kIdsConnectionTestStarts);
  m_pProgress->SetCurrentProgress(0);
  Notify();
}

// Both outcomes reset the current progress to 0. Only a failed test is reported with failure
// severity.
void CVekUpdater::CVekObserverProgressNotification::EndTestconnection(bool success) {
  if (m_pProgress == nullptr) return;
  if (success) {
    m_pProgress->SetAction(CVekProgressSeverity::kInfo, kIdsConnectionTestSucceeded);
  } else {
    m_pProgress->SetAction(CVekProgressSeverity::kFailure, kIdsConnectionTestFailed);
  }
  m_pProgress->SetCurrentProgress(0);
  Notify();
}

// The updater. This header holds the functions that free manifest trees and
// the observer part: registration of observers, the notifications, the
// forwarding of file-source reports and the transfer-progress adapter. The
// check cycle, downloads and installation build on it.
//
// Threads: notifications run on the thread that does the work. The observer
// list may be changed from any thread and from inside a callback (see
// AddUpdateObserver); no lock of the updater is held while an observer runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/VekModelFwd.h"
#include "engine/VekUpdateObserver.h"
#include "engine/VekUpdateProgress.h"
#include "engine/VekUpdateProgressHandler.h"
#include "engine/VekUpdaterException.h"
#include "platform/clock.h"
#include "transfer_interface/VekFileProgress.h"

class CVekUpdater : public CVekUpdateProgressHandler {
 public:
  // Deletes the part (null is ignored).
  static void FreeMemParts(CVekPart* part);
  // Deletes the installer's parts, frees its prerequisite installers
  // recursively, then deletes the installer. Null is ignored.
  static void FreeMemInstallers(CVekInstaller* installer);
  // Frees the additional components, then the installers, then deletes the
  // component. Null is ignored.
  static void FreeMemComponents(CVekComponent* component);
  // Deletes every non-null manifest of the array. The trees are not freed
  // (their owners free the components first) and the array is not emptied.
  static void ClearUpdateManifests(CVekManifestArray& manifests);

  // ---------------------------------------------------------------------
  // Observers, notifications and progress reporting
  // ---------------------------------------------------------------------

  // Result constants of the updater's operations.
  static constexpr uint32_t OK = 0;
  static constexpr uint32_t DOWNLOAD_ERROR = 1;
  static constexpr uint32_t UPLOAD_ERROR = 1;

  // No observers, abort not requested, the system clock.
  CVekUpdater();
  CVekUpdater(const CVekUpdater&) = delete;
  CVekUpdater& operator=(const CVekUpdater&) = delete;
  ~CVekUpdater() override;

  // Appends `observer` (not owned; null is ignored). The same observer may be
  // added twice and is then called twice per notification.
  //
  // Changes during a notification: a notification calls the observers that
  // were registered when it started, in registration order, skipping any
  // registration removed before its turn came. So an observer added during a
  // notification is first called by the next one; an observer removed during
  // a notification (by a callback on the notifying thread) is not called
  // again, and a callback may delete an observer once it has removed it. An
  // observer removed from another thread may still be in its callback when
  // RemoveUpdateObserver returns; its owner removes it after the work ends.
  void AddUpdateObserver(CVekUpdateObserver* observer);
  // Removes the first registration of `observer`, keeping the order of the
  // others. False when it is not registered.
  bool RemoveUpdateObserver(CVekUpdateObserver* observer);

  // Each calls the matching callback of every observer (rule above), on the
  // calling thread, and returns when the last one has returned.
  void RaiseBeginDownload(CVekUpdateProgress* progress);
  void RaiseBeginInstallation(CVekUpdateProgress* progress);
  void RaiseEndInstallation(CVekUpdateProgress* progress);
  void RaiseUpdateAvailable(const CVekProductUpdateArray& updates);
  void RaiseBeginUpdate();
  void RaiseEndUpdate();
  void RaiseUpdateProgress(CVekUpdateProgress& progress);
  // Every observer gets the same exception and the same `handled` flag.
  void RaiseError(CVekUpdaterException* exception, bool& handled);
  void RaiseAnalyzeManifest(int on);

  // From the file sources: forwarded to every observer's OnUpdateProgress
  // (null is ignored) and OnError.
  void OnProgessUpdate(CVekUpdateProgress* progress) override;
  void OnError(CVekUpdaterException* exception, bool& handled) override;

  // Asks running transfers to stop (the flag is handed to them through the
  // transfer-progress adapter). Never cleared. Any thread.
  void AbortCall();
  bool GetAbort() const;

  // The clock for every wait and time measurement of the updater (not owned;
  // it must outlive the updater). Set before work starts.
  void SetClock(vek::platform::IVekClock& clock);
  vek::platform::IVekClock& GetClock() const;

  // The transfer-progress adapter: turns the callbacks of a transfer into
  // progress-record changes and observer notifications. Used by the thread
  // that runs the transfer; the updater and the record are not owned and
  // outlive the adapter.
  class CVekObserverProgressNotification : public CVekFileProgress {
   public:
    CVekObserverProgressNotification(CVekUpdater* updater, CVekUpdateProgress* progress);

    // Current progress := percent; notify; max current progress := 100;
    // `abort` (when given) := the updater's abort flag.
    void PercentDone(long percent, bool* abort) override;
    // `abort` (when given) := the updater's abort flag.
    void AbortCheck(bool* abort) override;
    // Start tick := now; current progress 0; action = download-start text
    // followed directly by the path; notify.
    void BeginDownloadFile(const char* path, bool* skip) override;
    // Action = download-end text, the path and the transfer summary (bytes,
    // whole seconds since the start, bytes per second; the byte count when
    // less than one second passed), separated by blanks; current progress
    // 100; notify.
    void EndDownloadFile(const char* path, unsigned long bytes) override;
    void BeginUploadFile(const char* path, bool* skip) override;
    void EndUploadFile(const char* path, unsigned long bytes) override;
    // Action = connection-test text; current progress 0; notify.
    void BeginTestconnection() override;
    void EndTestconnection(bool success) override;

   private:
    void Begin(int textId, const char* path);
    void End(int textId, const char* path, unsigned long bytes);
    void Notify();

    CVekUpdater* m_pUpdater;
    CVekUpdateProgress* m_pProgress;
    uint64_t m_nStartTick = 0;  // clock milliseconds at the start of the transfer
    uint64_t m_nEndTick = 0;    // clock milliseconds at its end
  };

 private:
  struct CVekObserverEntry {
    CVekUpdateObserver* observer;
    uint64_t serial;  // unique per registration
  };

  // Calls `call(observer)` for the registrations present now that are still
  // present when their turn comes.
  template <typename Call>
  void NotifyObservers(const Call& call);
  bool IsRegistered(uint64_t serial) const;

  mutable std::mutex m_observerMutex;  // guards m_observers and m_nNextObserverSerial
  std::vector<CVekObserverEntry> m_observers;
  uint64_t m_nNextObserverSerial = 1;
  std::atomic<bool> m_bAbort{false};
  std::atomic<vek::platform::IVekClock*> m_pClock{&vek::platform::SystemClock()};
};

// The updater: the orchestrator of the engine. The application constructs it
// with a file source, a download directory and a strategy, configures it,
// registers observers and then checks once (CheckForUpdates), checks on a
// worker thread (CheckForUpdatesAsync), checks the manifests of one folder
// (CheckParticularManifest) or starts the cyclic background check
// (StartListentingUpdates). The cyclic thread's pass is RunPass, which front
// ends call for a check-and-update run; CheckManifests is its check half with
// one result per manifest. A check fetches the manifests through the source,
// reads them, lets the strategy compute one CVekProductUpdate per manifest
// and reports to the observers; Update downloads, verifies and installs.
//
// Ownership: the source, the strategy and the observers are not owned; the
// manifest reader is. Manifests returned by a check belong to the caller.
//
// Threads: the caller's thread (settings, synchronous calls), the
// asynchronous check thread and the cyclic thread. The work lock makes checks,
// update runs and log uploads mutually exclusive; the cycle lock only gates
// the start of a cyclic pass. Notifications run on the thread that does the
// work; no lock of the updater's observer list is held while an observer runs
// (the work lock is, as the design has it: observers must not wait for
// another thread that needs the updater). The destructor stops the cyclic
// check and joins the updater's own threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/VekModelFwd.h"
#include "engine/VekResultCodes.h"
#include "engine/VekSyncCloudHook.h"
#include "engine/VekUpdatePass.h"
#include "engine/VekUpdateObserver.h"
#include "engine/VekUpdateProgress.h"
#include "engine/VekUpdateProgressHandler.h"
#include "engine/VekUpdaterException.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "transfer_interface/VekFileProgress.h"

class CVekFileSource;
class CVekUpdateStrategy;
namespace vek::platform {
class CVekInstanceLock;
}
class CVekXmlUpdateManifestReader;
class CVekHTTPConfiguration;
class CVekHTTPWrapper;

using CVekStringList = std::vector<std::string>;

// Receives the result code of each installation run on behalf of an
// installer queue.
class IPymExitCodeHandler {
 public:
  virtual ~IPymExitCodeHandler() = default;
  virtual void SetPymExitCode(int32_t code) = 0;
};

class CVekUpdater : public CVekUpdateProgressHandler, public IPymExitCodeHandler {
 public:
  // Deletes the part (null is ignored).
  static void FreeMemParts(CVekPart* part);
  // Deletes the installer's parts, frees its prerequisite installers
  // recursively, then deletes the installer. Null is ignored.
  static void FreeMemInstallers(CVekInstaller* installer);
  // Frees the additional components, then the installers, then deletes the
  // component. Null is ignored.
  static void FreeMemComponents(CVekComponent* component);
  // Frees every manifest with its component tree and empties the array.
  static void FreeManifests(CVekManifestArray& manifests);
  // Deletes every non-null manifest of the array. The trees are not freed
  // (their owners free the components first) and the array is not emptied.
  static void ClearUpdateManifests(CVekManifestArray& manifests);

  // ---------------------------------------------------------------------
  // Observers, notifications and progress reporting
  // ---------------------------------------------------------------------

  // Result constants of the updater's operations (engine/VekResultCodes.h).
  static constexpr uint32_t OK = CVekUpdateResult::kOk;
  static constexpr uint32_t DOWNLOAD_ERROR = CVekUpdateResult::kDownloadError;
  static constexpr uint32_t UPLOAD_ERROR = CVekUpdateResult::kUploadError;

  // Result bits of one record (DoUpdate, DoReinstall) and of Update.
  static constexpr uint32_t kDownloaded = CVekUpdateResult::kDownloaded;
  static constexpr uint32_t kVerified = CVekUpdateResult::kVerified;
  static constexpr uint32_t kInstalled = CVekUpdateResult::kInstalled;
  static constexpr uint32_t kAllBits = CVekUpdateResult::kAllBits;
  // Update (both forms) holds the machine-wide update lock (the context's
  // update lock file) around download and installation, so that installers
  // of two programs never run alongside. It waits this long (updater clock)
  // for another holder, then reports kIdsUpdateRunning (a failure) as
  // progress and returns 0.
  static constexpr uint64_t kUpdateLockWaitMs = 10 * 60 * 1000;

  // Update intervals of the cyclic check.
  static constexpr uint32_t kIntervalOnce = 1;
  static constexpr uint32_t kIntervalDaily = 2;
  static constexpr uint32_t kIntervalFourHours = 0;

  // The monthly manifest-folder rule of the cyclic check: whether a pass
  // with the manifest-folder content flag is due, given the stored
  // "DateLastCheckManifest" text ("%.4d-%.2d-%.2d" local date; nullopt when
  // missing) and today's local date. Due when the value is missing or
  // garbled, or names another month than today's (an earlier one, or a later
  // one left by a clock that was set ahead); not due within the same month.
  static bool IsManifestFolderCheckDue(const std::optional<std::string>& stored_date, const std::tm& today);

  // No source, strategy or observers; abort not requested; the system clock.
  CVekUpdater();
  CVekUpdater(CVekFileSource* source, const std::string& download_directory, CVekUpdateStrategy* strategy,
              const std::string& extra);
  // The same, with the HTTP configuration and wrapper of the folder
  // synchronisation (kept, not owned), and the synchronisation object built
  // by the installed creator (VekSyncCloudHook.h; none without a creator).
  CVekUpdater(CVekFileSource* source, const std::string& download_directory, CVekUpdateStrategy* strategy,
              const std::string& extra, CVekHTTPConfiguration* http_configuration, CVekHTTPWrapper* http_wrapper);
  CVekUpdater(const CVekUpdater&) = delete;
  CVekUpdater& operator=(const CVekUpdater&) = delete;
  // Stops the cyclic check and waits for the updater's own threads.
  ~CVekUpdater() override;

  // ---------------------------------------------------------------------
  // Settings (caller's thread, before work starts unless noted)
  // ---------------------------------------------------------------------
  void SetSource(CVekFileSource* source);
  CVekFileSource* GetSource() const { return m_pSource; }
  // Also the destination of the current source.
  void SetDownloadDir(const std::string& directory);
  const std::string& GetDownloadDir() const { return m_strDownloadDirectory; }
  void SetInstallSource(const std::string& value) { m_strInstallSource = value; }
  void SetDownloadOnly(bool value) { m_bDownloadOnly = value; }
  bool GetDownloadOnly() const { return m_bDownloadOnly; }
  void SetAutoInstallation(bool value) { m_nAutoInstallation = value ? 1 : 0; }
  void SetSilent(int32_t value) { m_nSilent = value; }
  int32_t IsSilent() const { return m_nSilent; }
  void SetDocLanguage(const CVekStringList& languages) { m_arrDocLanguages = languages; }
  void SetDefaultLanguage(const std::string& language) { m_strDefaultLanguage = language; }
  void SetToolname(const std::string& name) { m_strToolName = name; }
  const std::string& GetToolname() const { return m_strToolName; }
  // The application's window object, owner of the questions (may be null).
  void SetParentDlg(void* parent) { m_pParentDlg = parent; }
  // kIntervalOnce, kIntervalDaily, anything else every four hours.
  void SetUpdateInterval(uint32_t interval) { m_nUpdateInterval = interval; }
  // The cyclic check's first pass starts at once instead of after a minute
  // (as the tool key's CheckUpdateNoDelay 2 asks, without touching it). Set
  // before StartListentingUpdates.
  void SetFirstPassAtOnce(bool at_once) { m_bFirstPassAtOnce = at_once; }
  // 1: once per month a check of the server's manifest folder.
  void SetUpdateIntervalManifestFolder(uint32_t interval) { m_nUpdateIntervalManifestFolder = interval; }
  void SetSyncActive(int32_t value) { m_nSyncActive = value; }
  int32_t GetSyncActive() const { return m_nSyncActive; }
  void SetSyncManual(bool value) { m_bSyncManual = value; }
  bool GetSyncManual() const { return m_bSyncManual; }
  void SetSyncStop(int32_t value) { m_nSyncStop = value; }
  int32_t GetSyncStop() const { return m_nSyncStop; }
  void SetHardWorking(bool value) { m_bHardWorking = value; }
  bool IsHardWorking() const { return m_bHardWorking; }
  CVekUpdateStrategy* GetUpdateStrategy() const { return m_pStrategy; }
  CVekHTTPWrapper* GetHTTPWrapper() const { return m_pHTTPWrapper; }
  // The server settings of the synchronisation (second constructor; null
  // otherwise). Not owned.
  CVekHTTPConfiguration* GetHTTPConfiguration() const { return m_pHTTPConfiguration; }
  // Starts the folder synchronisation's thread (once); nothing without one.
  void StartSyncCloud();
  // The synchronisation object (null without one); owned by the updater.
  IVekSyncCloud* GetSyncCloud() const { return m_pSyncCloud.get(); }
  // Passed straight to the source (a source must be set).
  void SetUploadContentFlag(uint8_t flag);
  // Installers whose manifest checksum is "NO" carry no verification; they
  // are run only when this is set (default false).
  void SetRunUnverifiedInstallers(bool value) { m_bRunUnverified = value; }
  // Called with the aggregated exit code when a silent cyclic pass ends (the
  // application ends its run with it). Set before the cycle starts.
  void SetQuitHook(std::function<void(int32_t)> hook) { m_QuitHook = std::move(hook); }
  int32_t GetPymExitCode() const { return m_nExitCode; }

  // ---------------------------------------------------------------------
  // Checks
  // ---------------------------------------------------------------------
  // Synchronous check on the calling thread. The caller owns the manifests
  // appended to `manifests` (free with FreeMemComponents, then delete).
  // Manifests that cannot be read are appended too but yield no record.
  void CheckForUpdates(CVekStringList& manifest_paths, CVekProductUpdateArray& updates, CVekManifestArray& manifests);
  // The check half of a pass, as RunPass runs it: sets the source's content
  // flag, fetches and reads the manifests and lets the strategy make each
  // one's lists. `result` (emptied first) gets every manifest with its lists
  // or the reason it could not be read, and why less than every manifest was
  // checked. An error of the source that no observer handled ends the check
  // (kSourceError) instead of leaving the call. `visit`, when given, sees
  // each manifest as soon as its lists are made and may let it go (see
  // CVekManifestVisitor). The registry is read as one snapshot for the whole
  // check. Caller's thread.
  void CheckManifests(uint8_t content_flag, CVekCheckResult& result, const CVekManifestVisitor& visit = {});
  // One pass of the cyclic check: CheckManifests; OnUpdateAvailable with the
  // records that have something to do, otherwise a progress report (the
  // no-update text, or the cause when nothing was checked); Update (mode 1);
  // the source completes the manifests when the update result is above 1;
  // hard working cleared; a status report (the source's connection status
  // when `report_status`); the manifests freed. The cyclic thread runs it
  // between its waits; front ends call it for a check-and-update run.
  CVekPassResult RunPass(uint8_t content_flag, bool report_status = false);
  // The result of the last RunPass that ended (also a cyclic one); the
  // default result (nothing checked) before the first. Any thread.
  CVekPassResult GetLastPassResult() const;
  // Why the last check (CheckForUpdates, CheckParticularManifest) stopped
  // without results, rendered (kIdsStoreUnreadable with the reason) when the
  // registry store could not be read; "" when it did not stop. Any thread.
  std::string GetCheckError() const;
  // One check on a worker thread; reports available updates, runs no update.
  void CheckForUpdatesAsync();
  // Checks every manifest of a local folder with the full strategy.
  void CheckParticularManifest(const std::string& folder, CVekManifestArray& manifests,
                               CVekProductUpdateArray& updates);
  // Sets listening and starts the cyclic thread (a running cycle goes on). A
  // cycle that was stopped is waited for first, so that a new one starts
  // with a cleared stop event; that wait lasts as long as its current pass.
  void StartListentingUpdates();
  // Ends the cyclic check; a waiting cycle wakes at once.
  void StopListentingUpdates();
  void CheckForUpdatesCyclicallyAsync();
  bool IsListening() const { return m_bListening; }
  // Waits for the updater's worker threads to end (after a stop, or after a
  // single or silent pass ended the cycle by itself).
  void JoinThreads();
  // true: pause the cycle (fails while the cycle lock is held elsewhere).
  bool SetPaused(bool paused);
  bool IsPaused() const { return m_bPaused; }
  // true: take the cycle lock and keep it; false: leave it. Same thread.
  virtual void BlockUpdateCyclically(bool block);
  bool IsUpdateAvailable(const CVekUpdateManifest& manifest, const CVekStringList& languages);
  bool CompleteUpdateManifest(const CVekStringList& manifest_paths);
  void SetPymExitCode(int32_t code) override;

  // ---------------------------------------------------------------------
  // Download, installation, uninstallation and log upload
  // ---------------------------------------------------------------------
  // mode non-zero: DoUpdate for every record, 0: DoReinstall. The smallest
  // record result; kAllBits for no records; 0 when the disk lacks space.
  uint32_t Update(const CVekProductUpdateArray& updates, int mode);
  // One record between OnBeginUpdate and OnEndUpdate.
  uint32_t Update(const CVekProductUpdate& update);
  // Runs one installer: refused (1) when its name is unsafe, it carries no
  // checksum and unverified installers are not allowed, another user could
  // change its file or folders, or its file no longer has the manifest's
  // MD5 (hashed from the descriptor held until it has run). The reason for a
  // refusal is kept for the progress report (working thread only).
  int32_t ExecuteInstaller(const CVekInstaller& installer, const std::string& language,
                           const std::string& install_source);
  void CopyManifestfileAfterSuccessfulInstallation(CVekInstaller* installer);
  void UninstallProduct(const CVekProductUpdateArray& updates);
  bool UploadLogfile(const std::string& path);
  // What became of one log file of an upload.
  struct CVekLogUpload {
    std::string strPath;
    bool bUploaded = false;
    // Deleted here once the server held it (not with `keep`).
    bool bRemoved = false;
    // Why it was not uploaded, or why an uploaded file is still here.
    std::string strError;
  };
  // Uploads the "*.log" regular files of the tool's log folder except
  // `current_log` (the log being written), oldest first by their
  // time-stamped names, one request per file through the source, and
  // deletes each uploaded file unless `keep` (a kept one would be sent
  // again). Observers see the progress and the errors. Nothing without a
  // source or a log folder.
  std::vector<CVekLogUpload> UploadLogFiles(const std::string& current_log, bool keep);
  // The files UploadLogFiles would send, in that order.
  static std::vector<std::string> PendingLogFiles(const std::string& current_log);
  // UploadLogFiles without keeping; always true.
  bool UploadLogfiles(const std::string& current_log);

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

 protected:
  // Free megabytes of the volume holding `directory` (-1 when unknown).
  virtual int64_t QueryFreeDiskSpace(const std::string& directory);
  uint32_t DoUpdate(const CVekProductUpdate& update, CVekUpdateProgress* progress);
  // Takes (or, nested, shares) the machine-wide update lock; with m_WorkLock
  // held. False after reporting kIdsUpdateRunning (or why the lock file
  // cannot be used) through `progress`.
  bool AcquireUpdateLock(CVekUpdateProgress& progress);
  void ReleaseUpdateLock();
  // Removes what runs that were killed left in the download folder and its
  // component folders: our own decryption's temporary files
  // (".<name>.XXXXXX"), plain files only, never through a link. Only under
  // the update lock (no other run is then decrypting).
  void RemoveLeftoversOfKilledRuns();
  // Ends a check whose strategy could not read the registry store: records
  // the check error, clears `updates`, reports it as progress; true then.
  bool StopCheckOnStoreError(const CVekUpdateStrategy& strategy, CVekUpdateProgress& progress,
                             CVekProductUpdateArray& updates);
  uint32_t DoReinstall(const CVekProductUpdate& update, CVekUpdateProgress* progress);

 private:
  void CyclicThread();
  // Waits `ms` on the updater's clock; returns early when the cycle stops.
  void WaitOrStop(uint64_t ms);
  // Checks with the source's content flag set; swallows an unhandled source
  // error (the check then reports no updates).
  void GuardedCheck(CVekStringList& paths, CVekProductUpdateArray& updates, CVekManifestArray& manifests);
  // Fetch, read, strategy: the body of every check (work lock held).
  void CheckDetailed(CVekCheckResult& result, const CVekManifestVisitor& visit = {});
  // Downloads arrDownload through the source; true when every file arrived.
  bool DownloadRecord(const CVekProductUpdate& update, CVekUpdateProgress* progress,
                      CVekObserverProgressNotification& adapter);
  // The installation question (nothing to ask for an empty install list);
  // false, with the cancelled text as the action, when declined.
  bool AskInstallation(const CVekProductUpdate& update, CVekUpdateProgress* progress);
  // Reports a failed last installer in silent mode, clears hard working and
  // notifies the reset progress.
  void FinishRecord(CVekUpdateProgress* progress, bool last_failed);
  // Runs arrInstall in order (retry: up to three attempts each, the manifest
  // copied after a success).
  void RunInstallers(const CVekProductUpdate& update, CVekUpdateProgress* progress, bool retry, bool& last_failed);
  // A yes/no question with the caption "<tool name> - <text caption_id>".
  bool Ask(int caption_id, const std::string& text) const;
  // The download question `format_id` (product, count, folder, languages).
  bool AskDownload(int format_id, int caption_id, const CVekProductUpdate& update) const;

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

  CVekUpdateStrategy* m_pStrategy = nullptr;
  CVekFileSource* m_pSource = nullptr;
  std::unique_ptr<CVekXmlUpdateManifestReader> m_pReader;
  std::atomic<uint32_t> m_nUpdateInterval{0};
  std::atomic<uint32_t> m_nUpdateIntervalManifestFolder{0};
  std::atomic<bool> m_bFirstPassAtOnce{false};
  std::atomic<bool> m_bListening{false};
  std::string m_strDownloadDirectory;
  std::string m_strInstallSource;
  std::string m_strExtra;
  std::recursive_mutex m_WorkLock;   // held for a whole check, update run or log upload
  // The machine-wide update lock and how many Update calls on this thread
  // hold it (both guarded by m_WorkLock).
  std::unique_ptr<vek::platform::CVekInstanceLock> m_pUpdateLock;
  int m_nUpdateLockDepth = 0;
  mutable std::mutex m_CheckErrorLock;  // guards m_strCheckError
  std::string m_strCheckError;
  std::recursive_mutex m_CycleLock;  // gates the start of a cyclic pass (pause, block)
  CVekStringList m_arrDocLanguages;
  std::string m_strDefaultLanguage;
  void* m_pParentDlg = nullptr;
  std::atomic<int32_t> m_nExitCode{0};
  std::atomic<bool> m_bDownloadOnly{false};
  std::atomic<int32_t> m_nSyncActive{0};
  std::atomic<bool> m_bSyncManual{false};
  std::atomic<bool> m_bPaused{false};
  CVekHTTPConfiguration* m_pHTTPConfiguration = nullptr;
  CVekHTTPWrapper* m_pHTTPWrapper = nullptr;
  std::atomic<int32_t> m_nAutoInstallation{0};
  std::atomic<int32_t> m_nSyncStop{0};
  std::atomic<bool> m_bHardWorking{false};
  std::atomic<int32_t> m_nSilent{0};
  std::string m_strToolName;
  // Owned; its thread uses this updater, so the destructor ends it first.
  std::unique_ptr<IVekSyncCloud> m_pSyncCloud;
  std::atomic<bool> m_bRunUnverified{false};
  // Why the last ExecuteInstaller refused to start its file (none when it
  // started or failed for another reason); working thread only.
  CVekProgressText m_RunRefusal;
  std::function<void(int32_t)> m_QuitHook;
  mutable std::mutex m_PassLock;  // guards m_LastPass
  CVekPassResult m_LastPass;

  vek::platform::CVekEvent m_StopEvent;  // set by StopListentingUpdates; wakes the cycle's waits
  struct CVekWorker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;  // set by the thread as its last step
  };
  std::mutex m_ThreadLock;               // guards m_AsyncThreads and m_CyclicThread
  std::vector<CVekWorker> m_AsyncThreads;
  std::thread m_CyclicThread;
  std::atomic<bool> m_bCycleRunning{false};  // the cyclic thread has not yet ended
};

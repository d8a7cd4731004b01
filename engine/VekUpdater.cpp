// CVekUpdater: construction, settings, the check operations and the cyclic
// check thread; the tree-freeing helpers.
#include "engine/VekUpdater.h"

#include <cstdio>

#include "engine/VekComponent.h"
#include "engine/VekInstaller.h"
#include "engine/VekPart.h"
#include "engine/VekProductUpdate.h"
#include "engine/VekUpdateManifest.h"
#include "engine/VekUpdatePass.h"
#include "engine/VekUpdateStrategy.h"
#include "engine/VekUpdateUtils.h"
#include "platform/instance_lock.h"
#include "engine/VekXmlUpdateManifestReader.h"
#include "platform/debug.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/strings.h"
#include "resources/VekResourceIds.h"
#include "engine/VekFileSource.h"

using vek::platform::CVekRegHive;
using vek::platform::CVekRegistry;

namespace {

constexpr uint64_t kMinute = 60'000;
constexpr uint64_t kHour = 60 * kMinute;
constexpr uint64_t kFourHours = 4 * kHour;  // 14 400 000 ms

std::string DateText(const std::tm& t) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%.4d-%.2d-%.2d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  return buf;
}

}  // namespace

// ---------------------------------------------------------------------------
// Freeing manifest trees
// ---------------------------------------------------------------------------

void CVekUpdater::FreeMemParts(CVekPart* part) { delete part; }

void CVekUpdater::FreeMemInstallers(CVekInstaller* installer) {
  if (!installer) return;
  for (CVekPart* part : installer->GetParts()) FreeMemParts(part);
  for (CVekInstaller* pre : installer->GetPrerequirements().GetComponents()) FreeMemInstallers(pre);
  delete installer;
}

void CVekUpdater::FreeMemComponents(CVekComponent* component) {
  if (!component) return;
  for (CVekComponent* child : component->GetAdditionalComponents()) FreeMemComponents(child);
  for (CVekInstaller* installer : component->GetInstallers()) FreeMemInstallers(installer);
  delete component;
}

void CVekUpdater::ClearUpdateManifests(CVekManifestArray& manifests) {
  for (CVekUpdateManifest* manifest : manifests) delete manifest;
}

void CVekUpdater::FreeManifests(CVekManifestArray& manifests) {
  for (CVekUpdateManifest* manifest : manifests) {
    if (!manifest) continue;
    for (CVekComponent* component : manifest->GetProduct().GetComponents()) FreeMemComponents(component);
  }
  ClearUpdateManifests(manifests);
  manifests.clear();
}

// ---------------------------------------------------------------------------
// Construction and settings
// ---------------------------------------------------------------------------

CVekUpdater::CVekUpdater() : m_pReader(std::make_unique<CVekXmlUpdateManifestReader>()) {}

CVekUpdater::CVekUpdater(CVekFileSource* source, const std::string& download_directory, CVekUpdateStrategy* strategy,
                         const std::string& extra)
    : m_pStrategy(strategy),
      m_pSource(source),
      m_pReader(std::make_unique<CVekXmlUpdateManifestReader>()),
      m_strDownloadDirectory(download_directory),
      m_strExtra(extra) {}

CVekUpdater::CVekUpdater(CVekFileSource* source, const std::string& download_directory, CVekUpdateStrategy* strategy,
                         const std::string& extra, CVekHTTPConfiguration* http_configuration,
                         CVekHTTPWrapper* http_wrapper)
    : CVekUpdater(source, download_directory, strategy, extra) {
  m_pHTTPConfiguration = http_configuration;
  m_pHTTPWrapper = http_wrapper;
  if (CVekSyncCloudCreator create = GetSyncCloudCreator()) m_pSyncCloud = create(*this);
}

CVekUpdater::~CVekUpdater() {
  // The synchronisation thread uses the updater: it ends before anything else.
  m_pSyncCloud.reset();
  StopListentingUpdates();
  JoinThreads();
}

void CVekUpdater::JoinThreads() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(m_ThreadLock);
    for (CVekWorker& worker : m_AsyncThreads) threads.push_back(std::move(worker.thread));
    m_AsyncThreads.clear();
    if (m_CyclicThread.joinable()) threads.push_back(std::move(m_CyclicThread));
  }
  for (auto& t : threads) {
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
    else if (t.joinable()) t.detach();
  }
}

namespace {
std::atomic<CVekSyncCloudCreator> g_syncCloudCreator{nullptr};
}  // namespace

void SetSyncCloudCreator(CVekSyncCloudCreator creator) { g_syncCloudCreator.store(creator); }
CVekSyncCloudCreator GetSyncCloudCreator() { return g_syncCloudCreator.load(); }

void CVekUpdater::StartSyncCloud() {
  if (m_pSyncCloud) m_pSyncCloud->startSynchronization();
}

void CVekUpdater::SetSource(CVekFileSource* source) { m_pSource = source; }

void CVekUpdater::SetDownloadDir(const std::string& directory) {
  m_strDownloadDirectory = directory;
  if (m_pSource) m_pSource->SetDestination(directory);
}

void CVekUpdater::SetUploadContentFlag(uint8_t flag) {
  if (m_pSource) m_pSource->SetUpdateContentFlag(flag);
}

bool CVekUpdater::IsUpdateAvailable(const CVekUpdateManifest& manifest, const CVekStringList& languages) {
  return m_pStrategy && m_pStrategy->IsUpdateAvailable(manifest, languages);
}

bool CVekUpdater::CompleteUpdateManifest(const CVekStringList& manifest_paths) {
  return m_pSource ? m_pSource->CompleteUpdateManifest(manifest_paths) : false;
}

void CVekUpdater::SetPymExitCode(int32_t code) {
  int32_t current = m_nExitCode.load();
  for (;;) {
    int32_t next = current;
    if (current == 0) next = code;
    else if (current == 1 && code > 1) next = code;
    else if (current == 3 && (code == 2 || code > 4)) next = code;
    if (next == current || m_nExitCode.compare_exchange_weak(current, next)) return;
  }
}

// ---------------------------------------------------------------------------
// Checks
// ---------------------------------------------------------------------------

// CheckForUpdates, CheckManifests and RunPass: VekUpdaterPass.cpp.

std::string CVekUpdater::GetCheckError() const {
  std::lock_guard lock(m_CheckErrorLock);
  return m_strCheckError;
}

// A product whose state cannot be read is never taken for not installed:
// the check ends without updates and says why.
bool CVekUpdater::StopCheckOnStoreError(const CVekUpdateStrategy& strategy, CVekUpdateProgress& progress,
                                        CVekProductUpdateArray& updates) {
  if (strategy.GetStoreError().empty()) return false;
  const std::string text = "cannot read the installed products: " + strategy.GetStoreError();
  {
    std::lock_guard lock(m_CheckErrorLock);
    m_strCheckError = text;
  }
  vek::platform::DebugOutput("Updater: " + text + "\n");
  updates.clear();
  progress.SetCurrentAction(text);
  RaiseUpdateProgress(progress);
  return true;
}


void CVekUpdater::GuardedCheck(CVekStringList& paths, CVekProductUpdateArray& updates, CVekManifestArray& manifests) {
  try {
    CheckForUpdates(paths, updates, manifests);
  } catch (CVekUpdaterException* error) {
    // No observer marked the source's error handled: this check ends with no
    // updates.
    vek::platform::DebugOutput("Updater: check ended by an unhandled source error: " + error->GetErrorMessage() + "\n");
    delete error;
    updates.clear();
    m_bHardWorking = false;
  } catch (const std::exception& error) {
    vek::platform::DebugOutput(std::string("Updater: check ended by an error: ") + error.what() + "\n");
    updates.clear();
    m_bHardWorking = false;
  }
}

void CVekUpdater::CheckForUpdatesAsync() {
  std::lock_guard lock(m_ThreadLock);
  // Collect the checks that have ended, so that a long-running application
  // does not pile up finished threads.
  for (auto it = m_AsyncThreads.begin(); it != m_AsyncThreads.end();) {
    if (*it->done) {
      it->thread.join();
      it = m_AsyncThreads.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  m_AsyncThreads.push_back({std::thread([this, done] {
    if (m_pSource) m_pSource->SetUpdateContentFlag(CVekFileSource::kContentOrdinary);
    CVekStringList paths;
    CVekProductUpdateArray updates;
    CVekManifestArray manifests;
    GuardedCheck(paths, updates, manifests);
    if (!updates.empty()) RaiseUpdateAvailable(updates);
    updates.clear();
    FreeManifests(manifests);
    *done = true;
  }), done});
}

void CVekUpdater::CheckParticularManifest(const std::string& folder, CVekManifestArray& manifests,
                                          CVekProductUpdateArray& updates) {
  std::lock_guard work(m_WorkLock);
  {
    std::lock_guard lock(m_CheckErrorLock);
    m_strCheckError.clear();
  }
  m_bHardWorking = true;
  RaiseAnalyzeManifest(1);
  CVekUpdateProgress progress;
  progress.SetCurrentAction(VekLoadText(kIdsAnalysingManifests));
  progress.SetCurrentProgress(0);
  RaiseUpdateProgress(progress);

  if (!vek::platform::DirectoryExists(folder)) {
    RaiseAnalyzeManifest(0);
    return;
  }
  for (const std::string& name : vek::platform::ListDirectory(folder)) {
    if (!vek::platform::EndsWithNoCase(name, ".xmc")) continue;
    const std::string path = vek::platform::JoinPath(folder, name);
    if (vek::platform::DirectoryExists(path)) continue;
    auto* manifest = new CVekUpdateManifest();
    m_pReader->Read(path, *manifest, false);
    manifests.push_back(manifest);
  }
  const size_t count = manifests.size();
  CVekFullUpdateStrategy strategy(m_strDownloadDirectory);
  for (size_t i = 0; i < count; ++i) {
    CVekProductUpdate update;
    if (strategy.CreateExecutionList(*manifests[i], update, m_arrDocLanguages)) updates.push_back(update);
    if (StopCheckOnStoreError(strategy, progress, updates)) break;
    progress.SetCurrentProgress(static_cast<int32_t>(static_cast<double>(i) / count * 100 + 0.5));
    RaiseUpdateProgress(progress);
    for (const CVekProductUpdate& u : updates) {
      if (!u.arrDownload.empty() || !u.arrInstall.empty()) {
        m_bHardWorking = false;
        RaiseUpdateAvailable(updates);
      }
    }
  }
  RaiseAnalyzeManifest(0);
}

// ---------------------------------------------------------------------------
// The cyclic check
// ---------------------------------------------------------------------------

void CVekUpdater::StartListentingUpdates() {
  // A cycle that was told to stop must have ended before listening is set
  // again: it would otherwise find listening set while the stop event stays
  // set, and run its passes back to back. It is waited for without the
  // thread lock, so other threads may start checks meanwhile.
  std::thread stopped;
  {
    std::lock_guard lock(m_ThreadLock);
    if (m_CyclicThread.joinable() && m_CyclicThread.get_id() == std::this_thread::get_id()) {
      // Restarted from the cycle itself (an observer): that cycle goes on.
      m_StopEvent.Reset();
      m_bListening = true;
      return;
    }
    if (m_CyclicThread.joinable() && (!m_bCycleRunning || m_StopEvent.IsSet())) stopped = std::move(m_CyclicThread);
  }
  if (stopped.joinable()) stopped.join();
  m_bListening = true;
  CheckForUpdatesCyclicallyAsync();
}

void CVekUpdater::StopListentingUpdates() {
  m_bListening = false;
  m_StopEvent.Set();
}

void CVekUpdater::CheckForUpdatesCyclicallyAsync() {
  std::lock_guard lock(m_ThreadLock);
  if (m_CyclicThread.joinable()) {
    // A previous cycle that ended by itself is collected here; a running one
    // keeps running.
    if (m_bCycleRunning && !m_StopEvent.IsSet()) return;
    m_CyclicThread.join();
  }
  m_StopEvent.Reset();
  m_bCycleRunning = true;
  m_CyclicThread = std::thread([this] {
    CyclicThread();
    m_bCycleRunning = false;
  });
}

void CVekUpdater::WaitOrStop(uint64_t ms) { m_StopEvent.Wait(ms, GetClock()); }

bool CVekUpdater::SetPaused(bool paused) {
  if (paused) {
    if (!m_CycleLock.try_lock()) return false;
    m_bPaused = true;
    m_CycleLock.unlock();
    return true;
  }
  std::lock_guard lock(m_CycleLock);
  m_bPaused = false;
  return true;
}

void CVekUpdater::BlockUpdateCyclically(bool block) {
  if (block) m_CycleLock.lock();
  else m_CycleLock.unlock();
}

bool CVekUpdater::IsManifestFolderCheckDue(const std::optional<std::string>& stored_date, const std::tm& today) {
  if (!stored_date) return true;
  const int year = today.tm_year + 1900, month = today.tm_mon + 1;
  // Only the year and the month count; the day must be present but is not
  // looked at.
  const auto parts = vek::platform::Split(*stored_date, '-');
  const auto stored_year = parts.size() == 3 ? vek::platform::ParseInt32(parts[0]) : std::nullopt;
  const auto stored_month = parts.size() == 3 ? vek::platform::ParseInt32(parts[1]) : std::nullopt;
  // A garbled value cannot vouch for a check this month.
  if (!stored_year || !stored_month || *stored_month < 1 || *stored_month > 12) return true;
  // A month before the current one (in any earlier year) is due. A later
  // month can only come from a clock that was set ahead: trusting it would
  // skip the check until that date comes round, possibly for years, so it
  // counts as due as well and the stored date is brought back to today.
  return *stored_year != year || *stored_month != month;
}

void CVekUpdater::CyclicThread() {
  vek::platform::IVekClock& clock = GetClock();
  std::string key;
  CVekUpdateUtils::GetRegPathOfTool(key);
  const CVekRegHive hklm = CVekRegHive::kLocalMachine;

  // 1. Initial delay, unless the registry asks to check at once.
  uint32_t no_delay = key.empty() ? 0 : CVekRegistry::GetDword(hklm, key, "CheckUpdateNoDelay").value_or(0);
  if (no_delay != 0) CVekRegistry::SetDword(hklm, key, "CheckUpdateNoDelay", 0);
  else if (m_bFirstPassAtOnce) no_delay = 2;
  else WaitOrStop(kMinute);
  const bool report_status = no_delay == 1;

  uint64_t sleep_interval = kFourHours;
  uint8_t flag = CVekFileSource::kContentOrdinary;
  bool first = true;
  while (m_bListening) {
    // 3. Content flag and daily rule (not before the first pass).
    if (!first) {
      const std::string today = DateText(clock.LocalTime());
      flag = CVekFileSource::kContentOrdinaryNoManifestFolder;
      bool manifest_folder_check = false;
      if (m_nUpdateIntervalManifestFolder == 1) {
        const auto stored = key.empty() ? std::nullopt : CVekRegistry::GetString(hklm, key, "DateLastCheckManifest");
        manifest_folder_check = IsManifestFolderCheckDue(stored, clock.LocalTime());
        if (manifest_folder_check) {
          flag = CVekFileSource::kContentManifestFolder;
          if (!key.empty()) CVekRegistry::SetString(hklm, key, "DateLastCheckManifest", today);
        }
      } else {
        flag = CVekFileSource::kContentOrdinary;
      }
      if (!manifest_folder_check && m_nUpdateInterval == kIntervalDaily) {
        const auto last = key.empty() ? std::nullopt : CVekRegistry::GetString(hklm, key, "DateLastCheck");
        if (last && *last == today) {
          WaitOrStop(kHour);
          continue;
        }
        if (!key.empty()) CVekRegistry::SetString(hklm, key, "DateLastCheck", today);
      }
    }
    first = false;

    // 4. Wait for a free slot.
    bool may_start = false;
    while (m_bListening) {
      if (m_CycleLock.try_lock()) {
        if (!m_bPaused && !m_bHardWorking) {
          m_bHardWorking = true;
          CVekUpdateProgress empty;
          RaiseUpdateProgress(empty);
          may_start = true;
        }
        m_CycleLock.unlock();
      }
      if (may_start) break;
      WaitOrStop(kMinute);
    }
    if (!may_start) break;

    // 5.-9. Check, report, update, status, free: the pass every front end runs.
    RunPass(flag, report_status);

    // 10./11. One pass only, silent mode, or the next sleep.
    if (m_nUpdateInterval == kIntervalOnce) {
      m_bListening = false;
      sleep_interval = 1000;
    }
    if (m_nSilent) {
      m_bListening = false;
      if (m_QuitHook) m_QuitHook(m_nExitCode);
    } else {
      WaitOrStop(flag == CVekFileSource::kContentManifestFolder ? 1000 : sleep_interval);
    }
  }
}

// CVekUpdater: the check half of a pass with one result per manifest, and the
// whole pass that the cyclic thread and the front ends run.
#include <utility>

#include "engine/VekComponent.h"
#include "engine/VekFileSource.h"
#include "engine/VekUpdateManifest.h"
#include "engine/VekUpdatePass.h"
#include "engine/VekUpdateStrategy.h"
#include "engine/VekUpdater.h"
#include "engine/VekXmlUpdateManifestReader.h"
#include "platform/paths.h"
#include "platform/debug.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "resources/VekResourceIds.h"

// ---------------------------------------------------------------------------
// CVekCheckResult
// ---------------------------------------------------------------------------

CVekCheckResult::~CVekCheckResult() { Clear(); }

CVekCheckResult::CVekCheckResult(CVekCheckResult&& other) noexcept
    : arrPaths(std::move(other.arrPaths)),
      arrManifests(std::exchange(other.arrManifests, {})),
      nLetGoRead(std::exchange(other.nLetGoRead, 0)),
      nLetGoUnread(std::exchange(other.nLetGoUnread, 0)),
      eFailure(other.eFailure),
      failure(std::move(other.failure)),
      strFailure(std::move(other.strFailure)) {}

CVekCheckResult& CVekCheckResult::operator=(CVekCheckResult&& other) noexcept {
  if (this != &other) {
    Clear();
    arrPaths = std::move(other.arrPaths);
    arrManifests = std::exchange(other.arrManifests, {});
    nLetGoRead = std::exchange(other.nLetGoRead, 0);
    nLetGoUnread = std::exchange(other.nLetGoUnread, 0);
    eFailure = other.eFailure;
    failure = std::move(other.failure);
    strFailure = std::move(other.strFailure);
  }
  return *this;
}

size_t CVekCheckResult::GetReadCount() const {
  size_t read = 0;
  for (const CVekManifestCheck& check : arrManifests) read += check.IsRead() ? 1 : 0;
  return read + nLetGoRead;
}

CVekProductUpdateArray CVekCheckResult::GetUpdates() const {
  CVekProductUpdateArray updates;
  for (const CVekManifestCheck& check : arrManifests) {
    if (check.bUpdateAvailable) updates.push_back(check.lists);
  }
  return updates;
}

CVekManifestArray CVekCheckResult::ReleaseManifests() {
  CVekManifestArray manifests;
  for (CVekManifestCheck& check : arrManifests) manifests.push_back(std::exchange(check.pManifest, nullptr));
  arrManifests.clear();
  return manifests;
}

void CVekCheckResult::LetGo(CVekManifestCheck& check) {
  // The lists point into the tree: they go first, with their memory.
  check.lists = CVekProductUpdate();
  if (!check.pManifest) return;
  for (CVekComponent* component : check.pManifest->GetProduct().GetComponents()) {
    CVekUpdater::FreeMemComponents(component);
  }
  delete std::exchange(check.pManifest, nullptr);
}

void CVekCheckResult::Clear() {
  for (CVekManifestCheck& check : arrManifests) LetGo(check);
  arrManifests.clear();
  nLetGoRead = 0;
  nLetGoUnread = 0;
  arrPaths.clear();
  eFailure = CVekCheckFailure::kNone;
  failure = {};
  strFailure.clear();
}

void CVekCheckResult::SetFailure(CVekCheckFailure why, CVekProgressText text) {
  eFailure = why;
  strFailure = text.Render();
  failure = std::move(text);
}

// ---------------------------------------------------------------------------
// The check half
// ---------------------------------------------------------------------------

void CVekUpdater::CheckDetailed(CVekCheckResult& result, const CVekManifestVisitor& visit) {
  std::lock_guard work(m_WorkLock);
  {
    std::lock_guard lock(m_CheckErrorLock);
    m_strCheckError.clear();
  }
  m_bHardWorking = true;
  CVekUpdateProgress progress(0, 0, std::string(), 2, 10);
  progress.SetAction(CVekProgressSeverity::kInfo, kIdsFetchingManifests);
  CVekObserverProgressNotification adapter(this, &progress);
  RaiseUpdateProgress(progress);

  // Every delivered manifest is read and at once given to the strategy (and
  // the visitor), so that a tree the caller lets go is freed before the next
  // one is read. Manifests the source found but refused to fetch are not
  // checked either: they count as unreadable, after the delivered ones.
  std::vector<std::pair<std::string, std::string>> refused;
  bool delivered = false;
  if (!m_pSource) {
    result.SetFailure(CVekCheckFailure::kNoSource, {kIdsNoSourceConfigured, {}});
  } else if (m_pSource->DownloadUpdateManifest(result.arrPaths, this, &progress, &adapter)) {
    delivered = true;
    refused = m_pSource->GetRefusedManifests();
    RaiseAnalyzeManifest(1);
    progress.SetTotalProgress(0);
    progress.SetAction(CVekProgressSeverity::kInfo, kIdsAnalysingManifests);
    progress.SetCurrentProgress(0);
    RaiseUpdateProgress(progress);
  } else {
    result.SetFailure(CVekCheckFailure::kNoManifest, m_pSource->DescribeMissingManifests());
  }

  const size_t count = delivered ? result.arrPaths.size() + refused.size() : 0;
  {
    // One consistent view of what is installed for the whole check, and no
    // transaction per lookup.
    vek::platform::CVekRegistrySnapshot snapshot;
    bool store_failed = false;
    for (size_t i = 0; i < count; ++i) {
      CVekManifestCheck check;
      check.pManifest = new CVekUpdateManifest();
      if (i < result.arrPaths.size()) {
        check.strPath = result.arrPaths[i];
        m_pReader->Read(check.strPath, *check.pManifest, false);
        check.strError = m_pReader->GetLastError();
        if (!check.strError.empty() && !vek::platform::FileExists(check.strPath)) {
          check.strError = VekRenderProgressText(kIdsManifestMissingLocally, {m_strDownloadDirectory});
        }
      } else {
        const auto& [path, reason] = refused[i - result.arrPaths.size()];
        check.strPath = path;
        check.strError = VekRenderProgressText(kIdsManifestNotFetched, {reason});
      }
      result.arrManifests.push_back(std::move(check));
      CVekManifestCheck& entry = result.arrManifests.back();
      if (m_pStrategy && entry.IsRead() && !store_failed) {
        m_pStrategy->SetDownloadDirectory(m_strDownloadDirectory);
        entry.bUpdateAvailable = m_pStrategy->CreateExecutionList(*entry.pManifest, entry.lists, m_arrDocLanguages);
        CVekProductUpdateArray none;
        if (StopCheckOnStoreError(*m_pStrategy, progress, none)) {
          // Nothing of this check may be acted on; the manifests after this
          // one are still read (and visited) but not compared.
          store_failed = true;
          for (CVekManifestCheck& each : result.arrManifests) each.bUpdateAvailable = false;
          result.SetFailure(CVekCheckFailure::kStoreError, {kIdsStoreUnreadable, {m_pStrategy->GetStoreError()}});
        }
      }
      if (visit && !visit(entry)) {
        ++(entry.IsRead() ? result.nLetGoRead : result.nLetGoUnread);
        CVekCheckResult::LetGo(entry);
        result.arrManifests.pop_back();
      }
      if (!store_failed) {
        progress.SetCurrentProgress(static_cast<int32_t>(static_cast<double>(i) / count * 100 + 0.5));
        RaiseUpdateProgress(progress);
      }
    }
  }
  if (count > 0 && !m_pStrategy) {
    result.SetFailure(CVekCheckFailure::kNoSource, {kIdsNoStrategyConfigured, {}});
  } else if (result.eFailure == CVekCheckFailure::kNone && result.GetUnreadableCount() > 0) {
    std::string which;
    for (const CVekManifestCheck& check : result.arrManifests) {
      if (!check.IsRead()) which += (which.empty() ? "" : "; ") + check.strPath + ": " + check.strError;
    }
    result.SetFailure(CVekCheckFailure::kUnreadable, {kIdsManifestsUnreadable,
                                                      {std::to_string(result.GetUnreadableCount()),
                                                       std::to_string(count), which}});
  }
  RaiseAnalyzeManifest(0);
  m_bHardWorking = false;
}

void CVekUpdater::CheckForUpdates(CVekStringList& manifest_paths, CVekProductUpdateArray& updates,
                                  CVekManifestArray& manifests) {
  CVekCheckResult result;
  CheckDetailed(result);
  manifest_paths.insert(manifest_paths.end(), result.arrPaths.begin(), result.arrPaths.end());
  const CVekProductUpdateArray found = result.GetUpdates();
  updates.insert(updates.end(), found.begin(), found.end());
  const CVekManifestArray owned = result.ReleaseManifests();
  manifests.insert(manifests.end(), owned.begin(), owned.end());
}

void CVekUpdater::CheckManifests(uint8_t content_flag, CVekCheckResult& result, const CVekManifestVisitor& visit) {
  result.Clear();
  if (m_pSource) m_pSource->SetUpdateContentFlag(content_flag);
  try {
    CheckDetailed(result, visit);
  } catch (CVekUpdaterException* error) {
    // No observer marked the source's error handled: this check ends with no
    // updates.
    vek::platform::DebugOutput("Updater: check ended by an unhandled source error: " + error->GetErrorMessage() + "\n");
    result.SetFailure(CVekCheckFailure::kSourceError, {kIdsSourceFailed, {error->GetErrorMessage()}});
    delete error;
  } catch (const std::exception& error) {
    vek::platform::DebugOutput(std::string("Updater: check ended by an error: ") + error.what() + "\n");
    result.SetFailure(CVekCheckFailure::kSourceError, {kIdsCheckFailed, {error.what()}});
  }
  if (result.eFailure == CVekCheckFailure::kSourceError) {
    for (CVekManifestCheck& check : result.arrManifests) check.bUpdateAvailable = false;
    m_bHardWorking = false;
  }
}

// ---------------------------------------------------------------------------
// The pass
// ---------------------------------------------------------------------------

namespace {

// ".<1 to 32 characters>.<6 letters or digits>": the name the decryption
// gives its temporary file beside the installer (see VekFTPCrypt.cpp).
bool IsDecryptionLeftover(const std::string& name) {
  if (name.size() < 9 || name.front() != '.') return false;
  const size_t dot = name.size() - 7;
  if (name[dot] != '.' || dot - 1 < 1 || dot - 1 > 32) return false;
  for (size_t i = dot + 1; i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace

void CVekUpdater::RemoveLeftoversOfKilledRuns() {
  namespace vp = vek::platform;
  if (m_strDownloadDirectory.empty()) return;
  std::vector<std::string> folders{m_strDownloadDirectory};
  // Component folders, not links to folders elsewhere.
  for (const vp::CVekDirectoryEntry& entry : vp::ReadDirectoryEntries(m_strDownloadDirectory).value_or(
           std::vector<vp::CVekDirectoryEntry>{})) {
    if (entry.directory) folders.push_back(vp::JoinPath(m_strDownloadDirectory, entry.name));
  }
  for (const std::string& folder : folders) {
    for (const vp::CVekDirectoryEntry& entry :
         vp::ReadDirectoryEntries(folder).value_or(std::vector<vp::CVekDirectoryEntry>{})) {
      if (!entry.file || !IsDecryptionLeftover(entry.name)) continue;
      const std::string path = vp::JoinPath(folder, entry.name);
      if (!vp::IsPlainFile(path)) continue;
      vp::DebugOutput("Updater: removing the leftover of a killed run: " + path + "\n");
      vp::RemoveFile(path);
    }
  }
}

CVekPassResult CVekUpdater::RunPass(uint8_t content_flag, bool report_status) {
  // The whole pass under the update lock: a second run waits for the first
  // and then checks what is installed by then, so it plans anew instead of
  // running the installers of a stale plan; nor does it land manifests the
  // other run is still reading.
  CVekUpdateProgress waiting;
  if (!AcquireUpdateLock(waiting)) {
    CVekPassResult refused;
    std::lock_guard lock(m_PassLock);
    m_LastPass = refused;
    return refused;
  }
  struct CRelease {
    CVekUpdater* updater;
    ~CRelease() { updater->ReleaseUpdateLock(); }
  } release{this};
  RemoveLeftoversOfKilledRuns();
  CVekCheckResult check;
  CheckManifests(content_flag, check);
  const CVekProductUpdateArray updates = check.GetUpdates();

  CVekPassResult pass;
  pass.eFailure = check.eFailure;
  pass.failure = check.failure;
  pass.strFailure = check.strFailure;
  pass.nManifests = check.arrManifests.size();
  // A check stopped by the registry store compared nothing.
  pass.nChecked = check.eFailure == CVekCheckFailure::kStoreError ? 0 : check.GetReadCount();
  pass.nUpdates = updates.size();

  if (!updates.empty()) {
    RaiseUpdateAvailable(updates);
  } else {
    // "No update found" only for a check that checked something; otherwise
    // the cause is what the user must see.
    CVekUpdateProgress none;
    if (check.NothingChecked() && !check.failure.IsEmpty()) {
      none.SetAction(CVekProgressSeverity::kFailure, check.failure);
    } else {
      none.SetAction(CVekProgressSeverity::kInfo, kIdsNoUpdateFound);
    }
    RaiseUpdateProgress(none);
  }
  pass.nUpdateResult = Update(updates, 1);
  if (pass.nUpdateResult > 1 && m_pSource) {
    // Only manifests that were read: one that could not be (damaged,
    // decrypted with another key) must not become the accepted copy.
    CVekStringArray read;
    for (const CVekManifestCheck& manifest : check.arrManifests) {
      if (manifest.IsRead()) read.push_back(manifest.strPath);
    }
    m_pSource->CompleteUpdateManifest(read);
    pass.bCompleted = true;
  }
  m_bHardWorking = false;

  CVekUpdateProgress status;
  if (report_status && m_pSource) status.SetCurrentStatus(m_pSource->GetConnectionStatus());
  RaiseUpdateProgress(status);
  {
    std::lock_guard lock(m_PassLock);
    m_LastPass = pass;
  }
  return pass;  // `check` frees the manifests after the update used them
}

CVekPassResult CVekUpdater::GetLastPassResult() const {
  std::lock_guard lock(m_PassLock);
  return m_LastPass;
}

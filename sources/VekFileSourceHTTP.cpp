#include "sources/VekFileSourceHTTP.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/VekComponent.h"
#include "engine/VekInstaller.h"
#include "engine/VekPathGuard.h"
#include "engine/VekUpdateProgress.h"
#include "engine/VekUpdateProgressHandler.h"
#include "engine/VekUpdaterException.h"
#include "http/VekHTTPWrapper.h"
#include "platform/debug.h"
#include "platform/files.h"
#include "platform/landing.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "resources/VekResourceIds.h"
#include "transfer_interface/VekFileProgress.h"

namespace {

constexpr int64_t kFileTimeUnixEpoch = 116444736000000000LL;  // 1970-01-01 in 100 ns since 1601

int64_t FileTimeToUnix(const FILETIME& time) {
  const uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return (static_cast<int64_t>(ticks) - kFileTimeUnixEpoch) / 10000000LL;
}

}  // namespace

CVekFileSourceHTTP::CVekFileSourceHTTP(CVekHTTPWrapper* wrapper) : m_pWrapper(wrapper) {}

std::string CVekFileSourceHTTP::RemoteInstallerName(const CVekInstaller& installer) const {
  const CVekComponent* parent = installer.GetParentComponent();
  const std::string relative =
      ManifestRelativePath(parent ? parent->GetName() : std::string(), installer.GetFilename()).value_or("");
  std::string folder = m_strSourceInstaller;
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder + relative;
}

CVekProgressText CVekFileSourceHTTP::DescribeMissingManifests() const {
  return m_MissingReason.IsEmpty() ? CVekProgressText{kIdsNoManifestOnServer, {}} : m_MissingReason;
}

bool CVekFileSourceHTTP::DownloadUpdateManifest(CVekStringArray& manifests, CVekUpdateProgressHandler* handler,
                                                CVekUpdateProgress* progress, CVekFileProgress* file_progress) {
  namespace vp = vek::platform;
  m_arrRefusedManifests.clear();
  m_MissingReason = {};
  m_pWrapper->SetAborted(false);

  // 1. The server must answer before anything local is touched.
  if (file_progress) file_progress->BeginTestconnection();
  if (m_pWrapper->CheckConnection(*m_pWrapper->getConfigPointer(), false) != 0) {
    m_nConnectionStatus = CVekConnectionStatus::kFailed;
    if (file_progress) file_progress->EndTestconnection(false);
    const std::string reason = m_pWrapper->GetLastHTTPError();
    m_MissingReason = {kIdsServerNoAnswer, {}};
    if (!reason.empty()) m_MissingReason.arrArgs.push_back(reason);
    return false;
  }
  if (file_progress) file_progress->EndTestconnection(true);
  m_nConnectionStatus = CVekConnectionStatus::kConnected;

  // 2. The download folder.
  if (!vp::DirectoryExists(m_strDestination)) {
    const std::string question = VekFormatText(kIdsCreateFolderQuestion, {m_strDestination});
    if (!vp::AskYesNo(question, VekLoadText(kIdsCreateFolderCaption)) || !vp::CreateDirectories(m_strDestination)) {
      m_nHTTPStatus = kStatusDestinationDeclined;
      m_MissingReason = {kIdsDestinationNotCreated, {m_strDestination}};
      return false;
    }
  }

  // 3. The listing of the server folders the content flag selects. A
  // listing that failed, or one that holds a name that could never be a
  // local file name, says nothing trustworthy about which manifests the
  // server has: nothing local is touched, and the check fails with the
  // cause rather than going on with the manifests of an earlier run.
  std::vector<std::string> names, sizes, folders;
  std::vector<FILETIME> times;
  const std::vector<std::string> asked = ServerFoldersToList(kManifestFolder);
  for (const std::string& folder : asked) {
    if (!m_pWrapper->GetFileListing(".xmc", names, times, sizes, folders, folder)) {
      const std::string reason = m_pWrapper->GetLastHTTPError();
      vp::DebugOutput("FileSourceHTTP: cannot list " + folder + ": " + reason + "\n");
      // The wrapper's reason names the listing and the folder when the
      // server answered; otherwise it is the transfer's.
      if (reason.rfind("the listing of ", 0) == 0) {
        m_MissingReason = {kIdsManifestListingAnswer, {reason.substr(4)}};
      } else {
        m_MissingReason = {kIdsManifestListingFailed,
                           {folder, reason.empty() ? VekRenderProgressText(kIdsNoReply, {}) : reason}};
      }
      Report(handler, progress, CVekProgressSeverity::kFailure, kIdsManifestDownloadFailed);
      return false;
    }
  }
  const size_t count = std::min({names.size(), times.size(), sizes.size(), folders.size()});
  names.resize(count);
  if (const std::string refused = FirstRefusedName(names); !refused.empty()) {
    m_MissingReason = {kIdsListingRefusedName, {refused}};
    Report(handler, progress, CVekProgressSeverity::kFailure, kIdsUnsafeInstallerName, {refused});
    return false;
  }
  if (handler && progress) progress->SetMaxTotalProgress(static_cast<int32_t>(count));

  const std::string local_folder = vp::MakeNative(m_strDestination + m_strTargetManifest);
  if (const std::string error = vp::PrepareFolderBelow(m_strDestination, vp::MakeNative(m_strTargetManifest)); !error.empty()) {
    m_MissingReason = {kIdsManifestFolderUnusable, {local_folder, error}};
    Report(handler, progress, CVekProgressSeverity::kFailure, kIdsCannotStoreFile, {local_folder, error});
    return false;
  }

  // Only manifests are fetched: another name a server lists never lands in
  // the manifest folder.
  std::vector<bool> wanted(count);
  std::vector<std::string> listed;
  for (size_t i = 0; i < count; ++i) {
    wanted[i] = IsManifestName(names[i]);
    if (wanted[i]) {
      listed.push_back(names[i]);
    } else {
      vp::DebugOutput("FileSourceHTTP: not a manifest, not fetched: " + folders[i] + names[i] + "\n");
    }
  }

  // 4. Local files the server no longer lists go (a listing of no folder
  // at all says nothing).
  if (!asked.empty()) CleanManifestFolder(local_folder, listed);

  // 5. Each listed manifest, under its lock name until a run completes. The
  // copy of the last completed run stays until a new one has arrived in
  // full.
  m_pWrapper->SetDownloadLimit(kManifestDownloadLimit);
  struct CResetLimit {
    CVekHTTPWrapper* wrapper;
    ~CResetLimit() { wrapper->SetDownloadLimit(0); }
  } reset_limit{m_pWrapper};
  for (size_t i = 0; i < count; ++i) {
    if (!wanted[i]) {
      Step(handler, progress);
      continue;
    }
    const std::string final_path = vp::JoinPath(local_folder, names[i]);
    const std::string target = final_path + ".lock";
    ClearNonFile(target);
    if (file_progress) file_progress->BeginDownloadFile(target.c_str(), nullptr);
    // The listed size bounds the download (a size that is no number the
    // parser refused already).
    const std::optional<int64_t> size = vp::ParseInt64(sizes[i]);
    unsigned long expected = size && *size > 0 ? static_cast<unsigned long>(*size) : 0;
    const long result = m_pWrapper->Downloadfile(folders[i] + names[i], target, true, file_progress, expected, false);
    if (result != 200) {
      const std::string reason = m_pWrapper->GetLastHTTPError();
      vp::DebugOutput("FileSourceHTTP: manifest " + folders[i] + names[i] + ": " + std::to_string(result) + " " +
                      reason + "\n");
      // Half a manifest is no manifest.
      vp::RemoveFile(target);
      m_MissingReason = {kIdsManifestNotDownloaded,
                         {folders[i] + names[i], result > 0                ? "HTTP " + std::to_string(result)
                                                 : reason.empty() ? VekRenderProgressText(kIdsNoReply, {})
                                                                  : reason}};
      Report(handler, progress, CVekProgressSeverity::kFailure, kIdsManifestDownloadFailed);
      return false;
    }
    vp::SetFileTimes(target, FileTimeToUnix(times[i]));
    CVekUpdateUtils::SetFileAccessEveryone(target);
    // The new copy takes the old one's place.
    vp::RemoveFile(final_path);
    Step(handler, progress);
  }

  // 6. What is now in the local manifest folder.
  const bool found = findManifest(manifests, handler, progress);
  if (!found && m_MissingReason.IsEmpty()) {
    std::string where;
    for (const std::string& folder : asked) where += (where.empty() ? "" : ", ") + folder;
    m_MissingReason = asked.empty()
                          ? CVekProgressText{kIdsNoManifestFound, {VekRenderProgressText(kIdsNoServerFolder, {})}}
                          : CVekProgressText{kIdsNoManifestOnServerIn, {where}};
  }
  return found;
}

bool CVekFileSourceHTTP::fileRequiresDownload(const std::string&, const std::string& local,
                                              unsigned long remote_size, bool& size_differs) {
  const std::optional<uint64_t> size = LocalDownloadSize(local);
  if (!size) return true;
  if (*size == remote_size) return false;
  size_differs = true;
  return true;
}

int CVekFileSourceHTTP::fileDownload(const std::string& remote, const std::string& target,
                                     CVekUpdateProgressHandler* handler, CVekFileProgress* file_progress) {
  for (int round = 1;; ++round) {
    unsigned long remote_size = m_pWrapper->getRemoteSize(remote);
    ClearNonFile(target);
    bool size_differs = false;
    if (!fileRequiresDownload(remote, target, remote_size, size_differs)) {
      // Exactly the remote size but not accepted (or it would not be asked
      // for again): fetched anew from the start.
      vek::platform::RemoveFile(target);
    }
    // What the server announces can only lower the bound the caller set
    // (SetDownloadLimit); a size query without a usable answer announces
    // nothing.
    unsigned long announced = remote_size > 0 ? remote_size : CVekHTTPWrapper::kSizeNotAnnounced;
    const long result = m_pWrapper->Downloadfile(remote, target, false, file_progress, announced, size_differs);
    bool abort = false;
    if (file_progress) file_progress->AbortCheck(&abort);
    if (result == 200 && !abort) return kDownloadDone;
    if (result == 420) return kDownloadRefused;
    if (abort) return kDownloadAborted;
    m_strFetchError = m_pWrapper->GetLastHTTPError();
    if (result == CVekHTTPWrapper::kDownloadTooLarge || result == CVekHTTPWrapper::kDownloadTimedOut ||
        result == CVekHTTPWrapper::kDownloadWriteFailed) {
      // More of the same would only hold the run longer; what arrived is
      // not the file.
      vek::platform::RemoveFile(target);
      ReportError(handler, m_strFetchError);
      return kDownloadGivenUp;
    }
    ReportError(handler, m_strFetchError);
    if (result != -1) return kDownloadDone;
    // The server gave no status in any attempt. Another round only while it
    // still answers its connection test, and not forever.
    if (round >= kSilentServerRounds) return kDownloadFailed;
    if (m_pWrapper->CheckConnection(*m_pWrapper->getConfigPointer(), false) != 0) return kDownloadFailed;
  }
}

int CVekFileSourceHTTP::fileUpload(const std::string& local, const std::string& remote_folder,
                                   CVekUpdateProgressHandler* handler, CVekFileProgress* file_progress) {
  // The wrapper answers a missing file with success and no request.
  if (!vek::platform::IsPlainFile(local)) {
    ReportError(handler, "cannot upload " + local + ": no such file");
    return kUploadFailed;
  }
  const unsigned long expected = static_cast<unsigned long>(vek::platform::FileSize(local).value_or(0));
  long result = 0;
  if (file_progress) {
    result = m_pWrapper->UploadFile(local, remote_folder, *file_progress, expected);
  } else {
    CVekFileProgress none;
    result = m_pWrapper->UploadFile(local, remote_folder, none);
  }
  if (result == 0) return kUploadDone;
  if (file_progress) {
    bool abort = false;
    file_progress->AbortCheck(&abort);
    if (abort) return kUploadAborted;
  }
  ReportError(handler, m_pWrapper->GetLastHTTPError());
  return kUploadFailed;
}

bool CVekFileSourceHTTP::DownloadInstaller(const CVekInstallerArray& installers, CVekInstallerArray& failed,
                                           CVekUpdateManifest*, CVekUpdateProgressHandler* handler,
                                           CVekUpdateProgress* progress, CVekFileProgress* file_progress) {
  namespace vp = vek::platform;
  m_pWrapper->SetAborted(false);
  for (CVekInstaller* installer : installers) {
    if (!HasSafeNames(*installer)) {
      vp::DebugOutput("FileSourceHTTP: refused installer name " + installer->GetFilename() + "\n");
      Report(handler, progress, CVekProgressSeverity::kFailure, kIdsUnsafeInstallerName, {installer->GetFilename()});
      failed.push_back(installer);
      Step(handler, progress);
      continue;
    }
    const std::string remote = RemoteInstallerName(*installer);
    const std::string target = InstallerFile(m_strDestination, *installer) + ".lock";
    const CVekComponent* parent = installer->GetParentComponent();
    const std::string component = parent ? parent->GetName() : std::string();

    // The component's folder below the download folder, with no link on the
    // way: the download is written into it by name.
    if (const std::string error =
            vp::PrepareFolderBelow(m_strDestination, ManifestRelativePath(component, "").value_or(""));
        !error.empty()) {
      Report(handler, progress, CVekProgressSeverity::kFailure, kIdsCannotStoreFile, {target, error});
      failed.push_back(installer);
      Step(handler, progress);
      continue;
    }
    if (file_progress) file_progress->BeginDownloadFile(target.c_str(), nullptr);
    const unsigned long remote_size = m_pWrapper->getRemoteSize(remote);
    // The manifest's size bounds the download, not the server's answer.
    m_pWrapper->SetDownloadLimit(DownloadBoundOf(*installer));

    const CVekPassOutcome outcome = FetchAndCheck(
        *installer, 2, {kIdsCannotStoreFile, {vp::MakeNative(m_strDestination + "/" + component)}},
        [&] {
          const std::optional<uint64_t> have = LocalDownloadSize(target);
          return !have || *have != remote_size;
        },
        [&] {
          switch (fileDownload(remote, target, handler, file_progress)) {
            case kDownloadDone: return CVekFetchResult::kFetched;
            case kDownloadGivenUp: return CVekFetchResult::kFailNow;
            case kDownloadRefused:
              m_strFetchError.clear();
              return CVekFetchResult::kFailNow;
            case kDownloadAborted: return CVekFetchResult::kStop;
            default: return CVekFetchResult::kRetry;
          }
        },
        handler, progress);
    m_pWrapper->SetDownloadLimit(0);
    // Stopped: neither failed nor checked, and the remaining installers are
    // not begun. Otherwise what is not in place after the passes failed.
    if (outcome == CVekPassOutcome::kFailed) failed.push_back(installer);
    Step(handler, progress);
    if (outcome == CVekPassOutcome::kStopped) break;
  }
  return true;
}

bool CVekFileSourceHTTP::UploadLog(const CVekStringArray& logs, CVekStringArray& uploaded,
                                   CVekUpdateProgressHandler* handler, CVekUpdateProgress* progress,
                                   CVekFileProgress* file_progress) {
  std::string remote_folder = m_strTargetLog;
  for (char& c : remote_folder) {
    if (c == '\\') c = '/';
  }
  return UploadEach(logs, uploaded, handler, progress, [&](const std::string& log) {
    return fileUpload(log, remote_folder, handler, file_progress) == kUploadDone;
  });
}

bool CVekFileSourceHTTP::TestConnection(std::string& reason) {
  if (m_pWrapper->CheckConnection(*m_pWrapper->getConfigPointer(), false) == 0) return true;
  reason = m_pWrapper->GetLastHTTPError();
  if (reason.empty()) reason = "no reply";
  return false;
}

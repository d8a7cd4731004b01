#include "sources/VekFileSourceFtp.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/VekComponent.h"
#include "engine/VekInstaller.h"
#include "engine/VekPathGuard.h"
#include "engine/VekUpdateProgress.h"
#include "engine/VekUpdateProgressHandler.h"
#include "ftp/VekFTPWrapper.h"
#include "platform/debug.h"
#include "platform/files.h"
#include "platform/landing.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "resources/VekResourceIds.h"
#include "transfer_interface/VekFileProgress.h"

namespace {

// `a` and `b` joined with exactly one "/".
std::string JoinRemote(std::string a, const std::string& b) {
  if (b.empty()) return a;
  if (!a.empty() && a.back() == '/') a.pop_back();
  return a + (b.front() == '/' ? b : "/" + b);
}

}  // namespace

CVekFileSourceFtp::CVekFileSourceFtp(CVekFTPWrapper* wrapper) : m_pWrapper(wrapper) {}

std::string CVekFileSourceFtp::RemoteInstallerName(const CVekInstaller& installer) const {
  const CVekComponent* parent = installer.GetParentComponent();
  return JoinRemote(m_strSourceInstaller,
                    ManifestRelativePath(parent ? parent->GetName() : std::string(), installer.GetFilename())
                        .value_or(""));
}

CVekProgressText CVekFileSourceFtp::DescribeMissingManifests() const {
  return m_MissingReason.IsEmpty() ? CVekProgressText{kIdsNoManifestOnFtpServer, {}} : m_MissingReason;
}

bool CVekFileSourceFtp::DownloadUpdateManifest(CVekStringArray& manifests, CVekUpdateProgressHandler* handler,
                                               CVekUpdateProgress* progress, CVekFileProgress* file_progress) {
  namespace vp = vek::platform;
  m_arrRefusedManifests.clear();
  m_MissingReason = {};

  // 1. The connection; a second attempt gives the status that is kept.
  if (m_pWrapper->ConnectFTP() != 0) {
    m_nFTPStatus = static_cast<int>(m_pWrapper->ConnectFTP());
    const std::string reason = m_pWrapper->GetLastFTPError();
    m_MissingReason = {kIdsFtpUnreachable, {std::to_string(m_nFTPStatus)}};
    if (!reason.empty()) m_MissingReason.arrArgs.push_back(reason);
    return false;
  }
  m_nFTPStatus = 0;

  // 2. The download folder.
  if (!vp::DirectoryExists(m_strDestination)) {
    const std::string question = VekFormatText(kIdsCreateFolderQuestion, {m_strDestination});
    if (!vp::AskYesNo(question, VekLoadText(kIdsCreateFolderCaption)) || !vp::CreateDirectories(m_strDestination)) {
      m_nFTPStatus = kStatusDestinationDeclined;
      m_MissingReason = {kIdsDestinationNotCreated, {m_strDestination}};
      return false;
    }
  }

  // 3. The listing of the FTP folders the content flag selects. A folder
  // the server does not let us change into is not listed: its listing
  // would be that of another folder. A listing that failed, or one that
  // held a name that could never be a local file name, says nothing
  // trustworthy about which manifests the server has: nothing local is
  // touched, and the check fails with the cause.
  std::vector<std::string> names, folders;
  std::vector<FTPFILETIME> times;
  const std::vector<std::string> asked = ServerFoldersToList(kManifestFolder);
  for (const std::string& folder : asked) {
    if (m_pWrapper->ChangeDir(folder) != CVekFTPWrapper::kFTPSuccess ||
        !m_pWrapper->GetFileListing("*.xmc", names, times, folders, folder)) {
      const std::string reason = m_pWrapper->GetLastFTPError();
      vp::DebugOutput("FileSourceFtp: cannot list " + folder + ": " + reason + "\n");
      m_MissingReason = {kIdsManifestListingFailed,
                         {folder, reason.empty() ? VekRenderProgressText(kIdsNoReply, {}) : reason}};
      Report(handler, progress, CVekProgressSeverity::kFailure, kIdsManifestDownloadFailed);
      return false;
    }
    std::string refused = FirstRefusedName(m_pWrapper->GetRefusedListingNames());
    if (refused.empty() && !m_pWrapper->GetRefusedListingNames().empty()) refused = "(an empty name)";
    if (!refused.empty()) {
      m_MissingReason = {kIdsListingRefusedNameIn, {folder, refused}};
      Report(handler, progress, CVekProgressSeverity::kFailure, kIdsUnsafeInstallerName, {refused});
      return false;
    }
  }
  const size_t count = std::min({names.size(), times.size(), folders.size()});
  names.resize(count);
  if (const std::string refused = FirstRefusedName(names); !refused.empty()) {
    m_MissingReason = {kIdsListingRefusedName, {refused}};
    Report(handler, progress, CVekProgressSeverity::kFailure, kIdsUnsafeInstallerName, {refused});
    return false;
  }
  if (handler && progress) progress->SetMaxTotalProgress(static_cast<int32_t>(count));

  const std::string local_folder = vp::MakeNative(m_strDestination + m_strTargetManifest);
  if (const std::string error = vp::PrepareFolderBelow(m_strDestination, vp::MakeNative(m_strTargetManifest));
      !error.empty()) {
    m_MissingReason = {kIdsManifestFolderUnusable, {local_folder, error}};
    Report(handler, progress, CVekProgressSeverity::kFailure, kIdsCannotStoreFile, {local_folder, error});
    return false;
  }

  // Only manifests are fetched (the pattern is matched without regard to
  // case; the suffix check is the same).
  std::vector<bool> wanted(count);
  std::vector<std::string> listed;
  for (size_t i = 0; i < count; ++i) {
    wanted[i] = IsManifestName(names[i]);
    if (wanted[i]) listed.push_back(names[i]);
  }

  // 4. Local files the server no longer lists go (a listing of no folder
  // at all says nothing).
  if (!asked.empty()) CleanManifestFolder(local_folder, listed);

  // 5. Each listed manifest, under its lock name until a run completes. A
  // lost connection stops the run; a manifest that fails otherwise is not
  // offered (no part of it) and counts as one that could not be fetched;
  // the copy of the last completed run stays until a new one has arrived
  // in full.
  m_pWrapper->SetDownloadLimit(kManifestDownloadLimit);
  struct CResetLimit {
    CVekFTPWrapper* wrapper;
    ~CResetLimit() { wrapper->SetDownloadLimit(0); }
  } reset_limit{m_pWrapper};
  std::vector<std::string> kept_from_earlier;
  for (size_t i = 0; i < count; ++i) {
    if (!wanted[i]) {
      Step(handler, progress);
      continue;
    }
    const std::string final_path = vp::JoinPath(local_folder, names[i]);
    const std::string target = final_path + ".lock";
    ClearNonFile(target);
    const std::string remote = JoinRemote(folders[i], names[i]);
    const long result = file_progress ? m_pWrapper->DownloadFile(remote, target, *file_progress, false, true)
                                      : m_pWrapper->DownloadFile(remote, target, false, true);
    if (result == CVekFTPWrapper::kFTPNoConnection) {
      m_MissingReason = {kIdsFtpConnectionLost, {}};
      Report(handler, progress, CVekProgressSeverity::kFailure, kIdsManifestDownloadFailed);
      return false;
    }
    if (result == CVekFTPWrapper::kFTPSuccess) {
      vp::SetFileTimes(target, vek::ftp::FileTimeToUnixTime(times[i]));
      CVekUpdateUtils::SetFileAccessEveryone(target);
      // The new copy takes the old one's place.
      vp::RemoveFile(final_path);
    } else {
      const std::string reason = m_pWrapper->GetLastFTPError();
      vp::DebugOutput("FileSourceFtp: manifest " + remote + ": " + reason + "\n");
      vp::RemoveFile(target);
      // An earlier run's copy stays (what is installed is still described
      // by it) but is not offered as this server's manifest.
      kept_from_earlier.push_back(final_path);
      m_arrRefusedManifests.emplace_back(
          remote, VekRenderProgressText(kIdsManifestFetchFailed, reason.empty() ? std::vector<std::string>{}
                                                                                : std::vector<std::string>{reason}));
    }
    Step(handler, progress);
  }

  // 6. What is now in the local manifest folder.
  findManifest(manifests, handler, progress);
  std::erase_if(manifests, [&](const std::string& path) {
    return std::find(kept_from_earlier.begin(), kept_from_earlier.end(), path) != kept_from_earlier.end();
  });
  const bool found = !manifests.empty();
  if (!found && m_MissingReason.IsEmpty()) {
    std::string where;
    for (const std::string& folder : asked) where += (where.empty() ? "" : ", ") + folder;
    m_MissingReason = asked.empty()
                          ? CVekProgressText{kIdsNoManifestFound, {VekRenderProgressText(kIdsNoFtpFolder, {})}}
                          : CVekProgressText{kIdsNoManifestOnFtpServerIn, {where}};
  }
  return found;
}

bool CVekFileSourceFtp::fileRequiresDownload(const std::string& remote, const std::string& local) {
  if (m_pWrapper->ConnectFTP() != 0) return true;
  const int64_t remote_size = m_pWrapper->GetRemoteFileSize(remote);
  const std::optional<uint64_t> size = LocalDownloadSize(local);
  if (!size) return true;
  return static_cast<int64_t>(*size) != remote_size;
}

int CVekFileSourceFtp::fileDownload(const std::string& remote, const std::string& target,
                                    CVekUpdateProgressHandler* handler, CVekFileProgress* file_progress) {
  if (m_pWrapper->ConnectFTP() != 0) {
    const std::string why = m_pWrapper->GetLastFTPError();
    m_strFetchError = VekLoadText(kIdsFtpNoConnection) + (why.empty() ? std::string() : " (" + why + ")");
    return kDownloadFailed;
  }
  ClearNonFile(target);
  // Exactly the remote size but asked for again: fetched from the start.
  // A file of another size is handed on; the wrapper continues a shorter
  // one.
  if (!fileRequiresDownload(remote, target)) vek::platform::RemoveFile(target);
  const long result = file_progress ? m_pWrapper->DownloadFile(remote, target, *file_progress, false, false)
                                    : m_pWrapper->DownloadFile(remote, target, false, false);
  if (result == CVekFTPWrapper::kFTPSuccess) return kDownloadDone;
  if (result == CVekFTPWrapper::kFTPLocalFolderFailed) return kDownloadNoLocalFolder;
  if (result == CVekFTPWrapper::kFTPTimedOut || result == CVekFTPWrapper::kFTPTooLarge ||
      result == CVekFTPWrapper::kFTPWriteFailed) {
    // Another attempt would hold the run as long again, bring the same
    // flood or meet the same full disk.
    m_strFetchError = m_pWrapper->GetLastFTPError();
    vek::platform::RemoveFile(target);
    ReportError(handler, m_strFetchError);
    return kDownloadGivenUp;
  }
  if (file_progress) {
    bool abort = false;
    file_progress->AbortCheck(&abort);
    if (abort) return kDownloadAborted;
  }
  m_strFetchError = m_pWrapper->GetLastFTPError();
  ReportError(handler, m_strFetchError);
  return kDownloadFailed;
}

int CVekFileSourceFtp::fileUpload(const std::string& local, const std::string& remote,
                                  CVekUpdateProgressHandler* handler, CVekFileProgress* file_progress) {
  if (!vek::platform::IsPlainFile(local)) {
    ReportError(handler, "cannot upload " + local + ": no such file");
    return kUploadFailed;
  }
  if (m_pWrapper->ConnectFTP() != 0) return kUploadFailed;
  const long result =
      file_progress ? m_pWrapper->UploadFile(local, remote, *file_progress) : m_pWrapper->UploadFile(local, remote);
  if (result == CVekFTPWrapper::kFTPSuccess) return kUploadDone;
  if (file_progress) {
    bool abort = false;
    file_progress->AbortCheck(&abort);
    if (abort) return kUploadAborted;
  }
  ReportError(handler, m_pWrapper->GetLastFTPError());
  return kUploadFailed;
}

bool CVekFileSourceFtp::DownloadInstaller(const CVekInstallerArray& installers, CVekInstallerArray& failed,
                                          CVekUpdateManifest*, CVekUpdateProgressHandler* handler,
                                          CVekUpdateProgress* progress, CVekFileProgress* file_progress) {
  namespace vp = vek::platform;
  for (CVekInstaller* installer : installers) {
    if (!HasSafeNames(*installer)) {
      vp::DebugOutput("FileSourceFtp: refused installer name " + installer->GetFilename() + "\n");
      Report(handler, progress, CVekProgressSeverity::kFailure, kIdsUnsafeInstallerName, {installer->GetFilename()});
      failed.push_back(installer);
      Step(handler, progress);
      continue;
    }
    const std::string remote = RemoteInstallerName(*installer);
    const std::string target = InstallerFile(m_strDestination, *installer) + ".lock";
    const CVekComponent* parent = installer->GetParentComponent();
    const std::string component = parent ? parent->GetName() : std::string();
    const CVekProgressText no_folder{kIdsCannotStoreFile, {vp::MakeNative(m_strDestination + "/" + component)}};

    // The component's folder below the download folder, with no link on the
    // way: the download is written into it by name.
    if (const std::string error =
            vp::PrepareFolderBelow(m_strDestination, ManifestRelativePath(component, "").value_or(""));
        !error.empty()) {
      vp::DebugOutput("FileSourceFtp: " + error + "\n");
      Report(handler, progress, CVekProgressSeverity::kFailure, no_folder);
      failed.push_back(installer);
      Step(handler, progress);
      continue;
    }

    // The manifest's size bounds the download, not the server's answer.
    m_pWrapper->SetDownloadLimit(DownloadBoundOf(*installer));
    const CVekPassOutcome outcome = FetchAndCheck(
        *installer, 3, no_folder, [&] { return !LocalDownloadSize(target) || fileRequiresDownload(remote, target); },
        [&] {
          switch (fileDownload(remote, target, handler, file_progress)) {
            case kDownloadDone: return CVekFetchResult::kFetched;
            case kDownloadNoLocalFolder: return CVekFetchResult::kFailNow;
            case kDownloadGivenUp: return CVekFetchResult::kFailNow;
            case kDownloadAborted: return CVekFetchResult::kStop;
            default: return CVekFetchResult::kRetry;
          }
        },
        handler, progress);
    m_pWrapper->SetDownloadLimit(0);
    // A stopped download leaves the installer neither failed nor checked;
    // the next one begins.
    if (outcome == CVekPassOutcome::kFailed) failed.push_back(installer);
    Step(handler, progress);
  }
  return true;
}

bool CVekFileSourceFtp::UploadLog(const CVekStringArray& logs, CVekStringArray& uploaded,
                                  CVekUpdateProgressHandler* handler, CVekUpdateProgress* progress,
                                  CVekFileProgress* file_progress) {
  return UploadEach(logs, uploaded, handler, progress, [&](const std::string& log) {
    std::string remote = m_strTargetLog + vek::platform::FileNameOf(vek::platform::MakeNative(log));
    for (char& c : remote) {
      if (c == '\\') c = '/';
    }
    return fileUpload(log, remote, handler, file_progress) == kUploadDone;
  });
}

bool CVekFileSourceFtp::TestConnection(std::string& reason) {
  const long result = m_pWrapper->ConnectFTP();
  if (result == 0) return true;
  reason = CVekFTPWrapper::DescribeConnectFailure(result);
  return false;
}

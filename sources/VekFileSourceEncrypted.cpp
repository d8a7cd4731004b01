#include "sources/VekFileSourceEncrypted.h"

#include "engine/VekFTPChecksum.h"
#include "engine/VekInstaller.h"
#include "engine/VekPathGuard.h"
#include "engine/VekUpdateProgressHandler.h"
#include "engine/VekUpdaterException.h"
#include "engine/VekUpdateUtils.h"
#include "platform/debug.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "resources/VekResourceIds.h"

namespace {

constexpr std::string_view kManifestLockSuffix = ".xmc.lock";
constexpr std::string_view kLockSuffix = ".lock";

}  // namespace

bool CVekFileSourceEncrypted::CompleteUpdateManifest(const CVekStringArray& manifests) {
  for (const std::string& path : manifests) {
    // Exactly ".xmc.lock" (letter case included): the suffix this source gives.
    if (path.size() <= kManifestLockSuffix.size() ||
        path.compare(path.size() - kManifestLockSuffix.size(), kManifestLockSuffix.size(), kManifestLockSuffix) != 0) {
      continue;
    }
    const std::string target = path.substr(0, path.size() - kLockSuffix.size());
    if (!vek::platform::RenameFile(path, target)) {
      vek::platform::DebugOutput("FileSourceEncrypted: cannot complete " + path + "\n");
    }
  }
  return true;
}

bool CVekFileSourceEncrypted::findManifest(CVekStringArray& manifests, CVekUpdateProgressHandler*,
                                           CVekUpdateProgress*) {
  const std::string folder = vek::platform::MakeNative(m_strDestination + m_strTargetManifest);
  CSortStringArray found;
  // The plain manifests first, then those still under their lock name; the
  // sort then mixes them by name.
  for (const std::string_view suffix : {std::string_view(".xmc"), kManifestLockSuffix}) {
    for (const std::string& name : vek::platform::ListDirectory(folder)) {
      if (name.size() <= suffix.size() || !vek::platform::EndsWithNoCase(name, suffix)) continue;
      const std::string path = vek::platform::JoinPath(folder, name);
      if (!vek::platform::FileExists(path)) continue;
      found.push_back(path);
    }
  }
  found.Sort();
  manifests.assign(found.begin(), found.end());
  return !manifests.empty();
}

bool CVekFileSourceEncrypted::checkFile(const CVekInstaller& installer, CVekUpdateProgressHandler* handler,
                                        CVekUpdateProgress* progress) {
  if (!HasSafeNames(installer)) return false;
  const std::string target = InstallerFile(m_strDestination, installer);
  const std::string lock = target + std::string(kLockSuffix);
  if (vek::platform::FileExists(lock)) {
    const std::string& checksum = installer.GetChecksum();
    if (checksum == "NO") {
      vek::platform::RenameFile(lock, target);
    } else {
      std::string computed;
      const bool hashed = CVekFTPChecksum().CalculateMD5(lock, computed) == CVekFTPChecksum::kOk;
      // A lock file that already has the manifest's checksum arrived plain:
      // it is not accepted (only encrypted transfers are).
      if (hashed && computed != checksum) {
        if (decryptFile(lock, target)) {
          vek::platform::RemoveFile(lock);
        } else {
          // The copy already there stays as it was: only a new one that
          // decrypts replaces it.
          Report(handler, progress, CVekProgressSeverity::kFailure, kIdsDecryptFailed);
          return false;
        }
      }
    }
  }
  // verifyInstaller reads the installer only.
  return verifyInstaller(const_cast<CVekInstaller&>(installer), true);
}

bool CVekFileSourceEncrypted::decryptFile(const std::string& source, const std::string& target) {
  if (CVekUpdateUtils::DecryptFileW(source, target) != 0) return false;
  // The times are a courtesy to whoever looks at the folder; a source that
  // cannot be examined does not undo the decryption.
  vek::platform::CopyFileTimes(source, target);
  return true;
}

bool CVekFileSourceEncrypted::IsAcceptableManifestName(const std::string& name) {
  if (!vek::platform::IsSafeFileName(name)) return false;
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

bool CVekFileSourceEncrypted::IsManifestName(const std::string& name) {
  return IsAcceptableManifestName(name) && name.size() > 4 && vek::platform::EndsWithNoCase(name, ".xmc");
}

std::string CVekFileSourceEncrypted::FirstRefusedName(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (IsAcceptableManifestName(name)) continue;
    std::string printable = name.substr(0, 80);
    for (char& c : printable) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return printable.empty() ? std::string("(an empty name)") : printable;
  }
  return {};
}

void CVekFileSourceEncrypted::CleanManifestFolder(const std::string& folder, const std::vector<std::string>& listed) {
  namespace vp = vek::platform;
  for (const std::string& local : vp::ListDirectory(folder)) {
    bool is_listed = false;
    for (const std::string& name : listed) {
      is_listed = is_listed || name == local || name + std::string(kLockSuffix) == local;
    }
    if (is_listed) continue;
    const std::string path = vp::JoinPath(folder, local);
    if (!vp::IsPlainFile(path) && vp::DirectoryExists(path)) continue;  // a folder is not a manifest
    // Read-only files go too: removing needs the folder's rights only.
    vp::RemoveFile(path);
  }
}

void CVekFileSourceEncrypted::ReportError(CVekUpdateProgressHandler* handler, const std::string& message) {
  if (!handler) return;
  auto* error = new CVekUpdaterException(message, 0);
  bool handled = false;
  handler->OnError(error, handled);
  if (!handled) throw error;
  delete error;
}

std::vector<std::string> CVekFileSourceEncrypted::ServerFoldersToList(const std::string& manifest_folder) const {
  std::vector<std::string> folders;
  if (m_nUpdateContentFlag == kContentManifestFolder) {
    folders.push_back(manifest_folder);
    return folders;
  }
  for (const CVekDistributionPath& path : m_arrDistributionPathObjects) {
    if (!path.getStatus()) continue;
    if (path.getDistributionPath() == manifest_folder && m_nUpdateContentFlag != kContentOrdinary) continue;
    folders.push_back(path.getDistributionPath());
  }
  return folders;
}

std::optional<uint64_t> CVekFileSourceEncrypted::LocalDownloadSize(const std::string& path) {
  if (!vek::platform::IsPlainFile(path)) return std::nullopt;
  return vek::platform::FileSize(path);
}

void CVekFileSourceEncrypted::ClearNonFile(const std::string& path) {
  if (vek::platform::PathExists(path) && !vek::platform::IsPlainFile(path)) vek::platform::RemoveFile(path);
}

bool CVekFileSourceEncrypted::UploadEach(const CVekStringArray& logs, CVekStringArray& uploaded,
                                         CVekUpdateProgressHandler* handler, CVekUpdateProgress* progress,
                                         const std::function<bool(const std::string&)>& upload) {
  bool result = true;
  for (const std::string& log : logs) {
    Report(handler, progress, CVekProgressSeverity::kInfo, kIdsLogUploadBegins, {log});
    if (upload(log)) {
      Report(handler, progress, CVekProgressSeverity::kInfo, kIdsLogUploaded, {log});
      uploaded.push_back(log);
    } else {
      result = false;
    }
    Step(handler, progress);
  }
  return result;
}

CVekFileSourceEncrypted::CVekPassOutcome CVekFileSourceEncrypted::FetchAndCheck(
    const CVekInstaller& installer, int calls_per_pass, const CVekProgressText& fail_now,
    const std::function<bool()>& needs_download, const std::function<CVekFetchResult()>& fetch,
    CVekUpdateProgressHandler* handler, CVekUpdateProgress* progress) {
  const std::string final_path = InstallerFile(m_strDestination, installer);
  const std::string lock = final_path + std::string(kLockSuffix);
  for (int pass = 0; pass < 3; ++pass) {
    if (needs_download()) {
      bool fetched = false;
      for (int call = 0; call < calls_per_pass && !fetched; ++call) {
        m_strFetchError.clear();
        switch (fetch()) {
          case CVekFetchResult::kFetched:
            fetched = true;
            break;
          case CVekFetchResult::kFailNow:
            if (m_strFetchError.empty()) {
              Report(handler, progress, CVekProgressSeverity::kFailure, fail_now);
            } else {
              Report(handler, progress, CVekProgressSeverity::kFailure, kIdsDownloadFailed, {m_strFetchError});
            }
            vek::platform::RemoveFile(lock);
            return CVekPassOutcome::kFailed;
          case CVekFetchResult::kStop:
            Report(handler, progress, CVekProgressSeverity::kFailure, kIdsDownloadAborted);
            return CVekPassOutcome::kStopped;
          case CVekFetchResult::kRetry:
            // Tried again: the last failure is what counts.
            if (m_strFetchError.empty()) {
              Report(handler, progress, CVekProgressSeverity::kWarning, kIdsDownloadFailed);
            } else {
              Report(handler, progress, CVekProgressSeverity::kWarning, kIdsDownloadFailed, {m_strFetchError});
            }
            break;
        }
      }
      if (!fetched) {
        // No partial of a failed download is kept for a later run: it could
        // be the start of an endless one, and it takes room.
        vek::platform::RemoveFile(lock);
        return CVekPassOutcome::kFailed;
      }
    }
    if (checkFile(installer, handler, progress)) return CVekPassOutcome::kVerified;
    Report(handler, progress, CVekProgressSeverity::kWarning, kIdsFileDamaged);
    // What arrived goes; a copy of ours that was there before stays until a
    // new one is verified in its place (a copy that is not what the
    // manifest names never counts as verified: its checksum is computed).
    vek::platform::RemoveFile(lock);
  }
  return CVekPassOutcome::kFailed;
}

/*
 * Serves updates from folder-like distribution paths into the download folder m_strDestination. It
 * finds manifests there, locates installers in sub-folders named after their parent component,
 * copies files in through the landing helper, and verifies installers by checksum. Verification
 * trusts a matching checksum-file entry, otherwise recomputes the MD5 and deletes a file that does
 * not match. Progress goes through an optional handler and progress pair, and reporting is skipped
 * when either is null.
 */
#include "engine/VekFileSource.h"

#include <utility>

#include "engine/VekComponent.h"
#include "engine/VekFTPChecksum.h"
#include "engine/VekInstaller.h"
#include "engine/VekPathGuard.h"
#include "engine/VekUpdateProgress.h"
#include "engine/VekUpdateProgressHandler.h"
#include "platform/debug.h"
#include "platform/files.h"
#include "platform/landing.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "resources/VekResourceIds.h"
#include "transfer_interface/VekFileProgress.h"

int CVekFileSource::GetConnectionStatus() { return m_nConnectionStatus; }

// Folder sources have nothing to test; `reason` is left untouched.
bool CVekFileSource::TestConnection(std::string& /*reason*/) { return true; }

// Builds one sentence per enabled path, joined with "; ", naming the first cause that applies: an
// empty path, the download folder itself, a missing folder, manifests present but not copied, or
// no manifests. With no enabled path, the only reason given is that none exists.
CVekProgressText CVekFileSource::DescribeMissingManifests() const {
  std::string why;
  bool enabled = false;
  for (const CVekDistributionPath& entry : m_arrDistributionPathObjects) {
    if (!entry.getStatus()) continue;
    enabled = true;
    const std::string& path = entry.getDistributionPath();
    std::string sentence;
    if (path.empty()) {
      sentence = VekRenderProgressText(kIdsEmptyDistributionPath, {});
    } else if (vek::platform::EqualsNoCase(path, m_strDestination)) {
      sentence = VekRenderProgressText(kIdsDownloadFolderNoManifest, {path, path + m_strTargetManifest});
    } else if (!vek::platform::DirectoryExists(path)) {
      sentence = VekRenderProgressText(kIdsDistributionPathMissing, {path});
    } else if (!ListManifests(vek::platform::MakeNative(path + m_strSourceManifest)).empty()) {
      sentence = VekRenderProgressText(kIdsManifestsNotCopied, {path, m_strDestination}) +
                 (m_strLastCopyError.empty() ? std::string() : " (" + m_strLastCopyError + ")");
    } else {
      sentence = VekRenderProgressText(kIdsDistributionPathNoManifest, {path, path + m_strSourceManifest});
    }
    why += (why.empty() ? "" : "; ") + sentence;
  }
  if (!enabled) why = VekRenderProgressText(kIdsNoDistributionPath, {});
  return {kIdsNoManifestFound, {why}};
}

// Exact, case-sensitive linear search.
bool CVekFileSource::FileIsDownloaded(const std::string& name, const CVekStringArray& list) {
  for (const auto& entry : list) {
    if (entry == name) return true;
  }
  return false;
}

std::string CVekFileSource::InstallerFolder(const std::string& root, const CVekInstaller& installer) {
  const CVekComponent* parent = installer.GetParentComponent();
  // An installer without a parent component lies directly in the root.
  if (!parent) return vek::platform::MakeNative(root);
  // A refused name keeps its text; HasSafeNames keeps it from being used.
  const auto folder = ManifestRelativePath(parent->GetName(), "");
  return vek::platform::MakeNative(folder ? vek::platform::JoinPath(root, *folder) : root + "/" + parent->GetName());
}

std::string CVekFileSource::InstallerFile(const std::string& root, const CVekInstaller& installer) {
  return vek::platform::MakeNative(InstallerFolder(root, installer) + "/" + installer.GetFilename());
}

// An upper bound in bytes: the declared megabytes plus one, so 5 gives 6 << 20 = 6 291 456; a zero
// or negative declared size gives 0.
uint64_t CVekFileSource::DownloadBoundOf(const CVekInstaller& installer) {
  const int32_t megabytes = installer.GetInstallerSize();
  if (megabytes <= 0) return 0;
  return (static_cast<uint64_t>(megabytes) + 1) << 20;
}

void CVekFileSource::Report(CVekUpdateProgressHandler* handler, CVekUpdateProgress* progress,
                            CVekProgressSeverity severity, int textId, std::vector<std::string> args) {
  // Either pointer null makes reporting a no-op.
  if (!handler || !progress) return;
  progress->SetAction(severity, textId, std::move(args));
  handler->OnProgessUpdate(progress);
}

void CVekFileSource::Step(CVekUpdateProgressHandler* handler, CVekUpdateProgress* progress) {
  if (!handler || !progress) return;
  progress->SetTotalProgress(progress->GetTotalProgress() + 1);
  handler->OnProgessUpdate(progress);
}

CVekStringArray CVekFileSource::ListManifests(const std::string& folder) {
  CVekStringArray out;
  for (const std::string& name : vek::platform::ListDirectory(folder)) {
    // Keeps only names ending in ".xmc" in any case that are not folders; names, not paths, are
    // returned.
    if (!vek::platform::EndsWithNoCase(name, ".xmc")) continue;
    if (vek::platform::DirectoryExists(vek::platform::JoinPath(folder, name))) continue;
    out.push_back(name);
  }
  return out;
}

// Appends the sorted full paths of the download folder's manifests after any entries already in
// `manifests`; the result is true when the array is non-empty afterwards, counting those earlier
// entries.
bool CVekFileSource::findManifest(CVekStringArray& manifests, CVekUpdateProgressHandler*, CVekUpdateProgress*) {
  const std::string folder = vek::platform::MakeNative(m_strDestination + m_strTargetManifest);
  CSortStringArray found;
  for (const std::string& name : ListManifests(folder)) found.push_back(vek::platform::JoinPath(folder, name));
  if (found.empty()) {
    vek::platform::DebugOutput("_UPDATETOOL_ " + folder + "*.xmc Manifestfile nicht gefunden");
  }
  found.Sort();
  manifests.insert(manifests.end(), found.begin(), found.end());
  return !manifests.empty();
}

bool CVekFileSource::checkFile(const CVekInstaller& installer, CVekUpdateProgressHandler*, CVekUpdateProgress*) {
  // Names refused by HasSafeNames never reach the file system.
  if (!HasSafeNames(installer)) return false;
  return vek::platform::FileExists(InstallerFile(m_strDestination, installer));
}

bool CVekFileSource::verifyInstaller(CVekInstaller& installer, bool skip_checksum_file) {
  if (!HasSafeNames(installer)) return false;
  const std::string folder = InstallerFolder(m_strDestination, installer);
  const std::string file = InstallerFile(m_strDestination, installer);
  if (!vek::platform::FileExists(file)) return false;
  const std::string checksum = installer.GetChecksum();
  // A checksum of "NO" turns verification off: the file existing is enough.
  if (checksum == "NO") return true;
  // A matching checksum-file entry spares rereading the file; skip_checksum_file forces a fresh
  // MD5.
  if (!skip_checksum_file && CVekUpdateUtils::ReadChecksumFile(folder, installer.GetFilename(), checksum)) return true;
  std::string computed;
  // Any nonzero result counts as a mismatch, and the comparison is exact, so the manifest's
  // checksum must be upper-case hex like CalculateMD5's output.
  if (CVekFTPChecksum().CalculateMD5(file, computed) != 0 || computed != checksum) {
    // Not what the manifest names: nothing may later take it for verified.
    CVekUpdateUtils::RemoveChecksumFileEntry(folder, installer.GetFilename());
    vek::platform::RemoveFile(file);
    return false;
  }
  // Records the verified checksum so a later call can skip the MD5.
  CVekUpdateUtils::WriteChecksumFile(folder, installer.GetFilename(), checksum);
  return true;
}

bool CVekFileSource::VerifyInstaller(const CVekInstallerArray& installers, CVekInstallerArray& failed,
                                     CVekUpdateProgressHandler* handler, CVekUpdateProgress* progress) {
  bool result = true;
  // Checks every installer without stopping at the first failure: verified ones get their folder
  // as path, failed ones are reported and appended to `failed`, and the result is true only when
  // none failed.
  for (CVekInstaller* installer : installers) {
    if (verifyInstaller(*installer, false)) {
      installer->SetPath(InstallerFolder(m_strDestination, *installer));
      continue;
    }
    Report(handler, progress, CVekProgressSeverity::kFailure, kIdsVerificationFailed, {installer->GetFilename()});
    failed.push_back(installer);
    result = false;
  }
  return result;
}

bool CVekFileSource::copyFile(const std::string& source, const std::string& source_root, const std::string& relative,
                              CVekFileProgress* file_progress) {
  bool skip = false;
  if (file_progress) file_progress->BeginDownloadFile(source.c_str(), &skip);
  // The progress receiver may skip the file; that returns false just like a failed copy.
  if (skip) return false;
  // Lands through "<target>.lock" (see platform/landing.h): an interrupted
  // copy never leaves a partial file under the final name, nobody else can
  // write the file while it is filled, and no link leads the copy outside
  // the distribution folder or the download folder.
  int last_percent = -1;
  bool abort = false;
  const auto landed = vek::platform::LandFile(
      source, source_root, m_strDestination, relative, [&](uint64_t done, uint64_t total) {
        if (!file_progress) return true;
        // Percent of bytes landed, 100 when the total is zero; for 1 MiB of 3 MiB it is 33, and it
        // is passed on only when it changes.
        const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
        if (percent != last_percent) {
          last_percent = percent;
          file_progress->PercentDone(percent, &abort);
        }
        // Returning false stops the landing once PercentDone has set abort.
        return !abort;
      });
  if (!landed.ok) {
    // Kept for DescribeMissingManifests, which appends it to its explanation.
    m_strLastCopyError = landed.cancelled ? std::string("stopped") : landed.error;
    vek::platform::DebugOutput("FileSource: " + (landed.cancelled ? std::string("copy stopped: ") + source
                                                                   : landed.error) + "\n");
    return false;
  }
  // EndDownloadFile is called only on success, with the byte count landed.
  if (file_progress) file_progress->EndDownloadFile(source.c_str(), static_cast<unsigned long>(landed.bytes));
  return true;
}

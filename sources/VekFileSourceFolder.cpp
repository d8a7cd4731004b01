#include "sources/VekFileSourceFolder.h"

#include "engine/VekComponent.h"
#include "engine/VekInstaller.h"
#include "engine/VekPathGuard.h"
#include "engine/VekUpdateProgress.h"
#include "engine/VekUpdateProgressHandler.h"
#include "platform/debug.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "resources/VekResourceIds.h"

CVekFileSourceFolder::CVekFileSourceFolder(const std::string& source_path) : m_strSourcePath(source_path) {
  m_strSourceInstaller.clear();
}

bool CVekFileSourceFolder::IsDestination(const std::string& path) const {
  return vek::platform::EqualsNoCase(path, m_strDestination);
}

bool CVekFileSourceFolder::DownloadUpdateManifest(CVekStringArray& manifests, CVekUpdateProgressHandler* handler,
                                                  CVekUpdateProgress* progress, CVekFileProgress* file_progress) {
  m_arrRefusedManifests.clear();
  for (const CVekDistributionPath& path : m_arrDistributionPathObjects) {
    if (!path.getStatus()) continue;
    if (IsDestination(path.getDistributionPath())) {
      findManifest(manifests, handler, progress);
      continue;
    }
    const std::string source_folder = vek::platform::MakeNative(path.getDistributionPath() + m_strSourceManifest);
    const std::string target_folder = vek::platform::MakeNative(m_strDestination + m_strTargetManifest);
    const CVekStringArray names = ListManifests(source_folder);
    if (names.empty()) continue;
    vek::platform::CreateDirectories(target_folder);
    if (handler && progress) {
      progress->SetMaxTotalProgress(progress->GetMaxTotalProgress() + static_cast<int32_t>(names.size()));
    }
    CSortStringArray copied;
    for (const std::string& name : names) {
      // A manifest that could not be copied (a link leading outside the
      // distribution folder, a FIFO, a read error) is not offered: an older
      // copy under its name would otherwise pass for the current one.
      const std::string target = vek::platform::JoinPath(target_folder, name);
      if (copyFile(vek::platform::JoinPath(source_folder, name), path.getDistributionPath(),
                   m_strTargetManifest + "/" + name, file_progress)) {
        copied.push_back(target);
      } else {
        m_arrRefusedManifests.emplace_back(vek::platform::JoinPath(source_folder, name), m_strLastCopyError);
        Report(handler, progress, CVekProgressSeverity::kFailure, kIdsCannotStoreFile, {target, m_strLastCopyError});
      }
      Step(handler, progress);
    }
    copied.Sort();
    manifests.insert(manifests.end(), copied.begin(), copied.end());
  }
  return !manifests.empty();
}

bool CVekFileSourceFolder::CompleteUpdateManifest(const CVekStringArray&) { return true; }

bool CVekFileSourceFolder::DownloadInstaller(const CVekInstallerArray& installers, CVekInstallerArray& failed,
                                             CVekUpdateManifest*, CVekUpdateProgressHandler* handler,
                                             CVekUpdateProgress* progress, CVekFileProgress* file_progress) {
  for (CVekInstaller* installer : installers) {
    const std::string target = InstallerFile(m_strDestination, *installer);
    if (!HasSafeNames(*installer)) {
      // A name from the manifest that leads outside its folder: nothing is
      // read or written for it.
      vek::platform::DebugOutput("FileSource: refused installer name " + installer->GetFilename() + "\n");
      Report(handler, progress, CVekProgressSeverity::kFailure, kIdsUnsafeInstallerName, {installer->GetFilename()});
      failed.push_back(installer);
      Step(handler, progress);
      continue;
    }
    // The names are safe (above), so the rule gives a path.
    const CVekComponent* parent = m_bFlatLayout ? nullptr : installer->GetParentComponent();
    const std::string relative =
        "/" + ManifestRelativePath(parent ? parent->GetName() : std::string(), installer->GetFilename()).value_or("");

    bool found = false;
    for (const CVekDistributionPath& path : m_arrDistributionPathObjects) {
      if (!path.getStatus() || IsDestination(path.getDistributionPath())) continue;
      const std::string source = vek::platform::MakeNative(path.getDistributionPath() + m_strSourceInstaller + relative);
      if (!vek::platform::FileExists(source)) continue;
      found = true;
      // The copy replaces whatever lies under the target name: a checksum
      // recorded for an earlier file of that name must not vouch for it.
      CVekUpdateUtils::RemoveChecksumFileEntry(InstallerFolder(m_strDestination, *installer), installer->GetFilename());
      m_strLastCopyError.clear();
      if (!copyFile(source, path.getDistributionPath(), InstallerFile(std::string(), *installer), file_progress) ||
          !checkFile(*installer, handler, progress)) {
        // With the reason of a copy that failed (a full disk says so).
        std::vector<std::string> args{target};
        if (!m_strLastCopyError.empty()) args.push_back(m_strLastCopyError);
        Report(handler, progress, CVekProgressSeverity::kFailure, kIdsCannotStoreFile, std::move(args));
        failed.push_back(installer);
      }
      break;
    }
    // No enabled distribution path holds the file.
    if (!found) {
      Report(handler, progress, CVekProgressSeverity::kInfo, kIdsDownloadBegins, {target});
      Report(handler, progress, CVekProgressSeverity::kFailure, kIdsDownloadFailed);
      failed.push_back(installer);
    }
    Step(handler, progress);
  }
  return true;
}

bool CVekFileSourceFolder::UploadLog(const CVekStringArray&, CVekStringArray&, CVekUpdateProgressHandler*,
                                     CVekUpdateProgress*, CVekFileProgress*) {
  return false;
}

/*
 * Picks the drive to read from. With kAutoDrive, every drive from GetRemovableDrive is tried in
 * order; otherwise only the configured path is tried. The first candidate with manifests at its
 * root or below SourceManifest becomes the source path, and the folder source does the rest.
 * DescribeMissingManifests repeats the same check to decide whether the drive or the folder
 * source's paths are to blame.
 */
#include "sources/VekFileSourceRemovable.h"

#include "platform/paths.h"
#include "resources/VekResourceIds.h"

CVekFileSourceRemovable::CVekFileSourceRemovable(const std::string& source_path)
    : CVekFileSourceFolder(source_path) {}

bool CVekFileSourceRemovable::DownloadUpdateManifest(CVekStringArray& manifests, CVekUpdateProgressHandler* handler,
                                                     CVekUpdateProgress* progress, CVekFileProgress* file_progress) {
  CVekStringArray candidates;
  if (m_strSourcePath == kAutoDrive) CVekUpdateUtils::GetRemovableDrive(candidates);
  else candidates.push_back(m_strSourcePath);

  for (const std::string& root : candidates) {
    // With manifests at the root, SourceManifest and SourceInstaller are cleared, so the folder
    // source reads both from the root. They stay cleared on this object afterwards.
    if (!ListManifests(vek::platform::MakeNative(root)).empty()) {
      // Manifests at the root: everything lies flat on the drive.
      m_strSourceManifest.clear();
      m_strSourceInstaller.clear();
      m_bFlatLayout = true;
    } else if (ListManifests(vek::platform::MakeNative(root + m_strSourceManifest)).empty()) {
      continue;
    }
    // After this, m_strSourcePath names the chosen drive instead of kAutoDrive, so later calls
    // look only at that drive.
    m_strSourcePath = root;
    return CVekFileSourceFolder::DownloadUpdateManifest(manifests, handler, progress, file_progress);
  }
  // Reached when there is no candidate or none carries manifests, and the folder source is then
  // never asked.
  return false;
}

bool CVekFileSourceRemovable::CarriesManifests(const std::string& root) const {
  return !ListManifests(vek::platform::MakeNative(root)).empty() ||
         !ListManifests(vek::platform::MakeNative(root + m_strSourceManifest)).empty();
}

CVekProgressText CVekFileSourceRemovable::DescribeMissingManifests() const {
  if (m_strSourcePath == kAutoDrive) {
    CVekStringArray drives;
    CVekUpdateUtils::GetRemovableDrive(drives);
    for (const std::string& drive : drives) {
      if (CarriesManifests(drive)) return CVekFileSourceFolder::DescribeMissingManifests();
    }
    // An empty drive list and drives without manifests get different inner messages.
    return {kIdsNoManifestFound,
            {VekRenderProgressText(drives.empty() ? kIdsNoRemovableDrive : kIdsNoDriveCarriesManifests, {})}};
  }
  if (CarriesManifests(m_strSourcePath)) return CVekFileSourceFolder::DescribeMissingManifests();
  return {kIdsNoManifestFound,
          {VekRenderProgressText(kIdsDriveCarriesNoManifests, {m_strSourcePath, m_strSourcePath, m_strSourcePath})}};
}

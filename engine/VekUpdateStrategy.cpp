/*
 * Decides, for one manifest, which installers are fetched and which are run, and appends them to
 * the caller's CVekProductUpdate. Every list operation walks VisitedComponents, drops installers
 * that fail PassesLanguageFilter, and gives each installer it reaches a default local path, so the
 * manifest tree changes even when nothing is listed. The full strategy asks the uninstall registry
 * through InstalledState and stops with false at the first unreadable store, keeping whatever it
 * appended so far. The partial strategy lists every installer without asking. Prerequisites are
 * deduplicated by file name against everything already in the record, including entries from
 * earlier manifests.
 */
#include "engine/VekUpdateStrategy.h"

#include "engine/VekComponent.h"
#include "engine/VekInstaller.h"
#include "engine/VekPathGuard.h"
#include "engine/VekProductUpdate.h"
#include "engine/VekUpdateManifest.h"
#include "engine/VekUpdateUtils.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/strings.h"

CVekUpdateStrategy::CVekUpdateStrategy(const std::string& download_directory)
    : m_strDownloadDirectory(download_directory) {}

// Only one level deep: an additional component's own additional components are not visited. Null
// entries are dropped at both levels. With components A (additional A1, A2) and B, the order is A,
// A1, A2, B.
std::vector<CVekComponent*> CVekUpdateStrategy::VisitedComponents(const CVekUpdateManifest& manifest) {
  std::vector<CVekComponent*> out;
  for (CVekComponent* component : manifest.GetProduct().GetComponents()) {
    if (!component) continue;
    out.push_back(component);
    for (CVekComponent* child : component->GetAdditionalComponents()) {
      if (child) out.push_back(child);
    }
  }
  return out;
}

// Both sides are folded to lower case, so an installer tagged "de" passes when "DE" is selected.
// An empty selection lets through only installers without a language.
bool CVekUpdateStrategy::PassesLanguageFilter(const CVekInstaller& installer, const CVekLanguageArray& languages) {
  if (installer.GetLanguage().empty()) return true;
  const std::string language = vek::platform::ToLower(installer.GetLanguage());
  for (const auto& selected : languages) {
    if (vek::platform::ToLower(selected) == language) return true;
  }
  return false;
}

// The path is set before any file check, because IsDownloadedAlready and GetFullPath depend on it.
// A path that is already set is never replaced, so repeated calls change nothing.
void CVekUpdateStrategy::ApplyDefaultPath(CVekInstaller& installer) const {
  if (!installer.GetPath().empty()) return;
  if (const CVekComponent* parent = installer.GetParentComponent()) {
    // The same folder the file sources store the installer in. A refused
    // name keeps its text, and HasSafeNames keeps it from being looked at.
    const auto folder = ManifestRelativePath(parent->GetName(), "");
    // When ManifestRelativePath yields a folder, it is joined onto the download directory;
    // otherwise the raw component name is appended after a separator.
    installer.SetPath(folder ? vek::platform::JoinPath(m_strDownloadDirectory, *folder)
                             : m_strDownloadDirectory + vek::platform::kPathSeparator + parent->GetName());
  } else {
    // A prerequisite has no component: the file sources fetch and verify it
    // directly in the download directory, so that is where it is looked for.
    installer.SetPath(m_strDownloadDirectory);
  }
}

bool CVekUpdateStrategy::ContainsFilename(const CVekInstallerArray& list, const std::string& filename) {
  for (const CVekInstaller* i : list) {
    if (i->GetFilename() == filename) return true;
  }
  return false;
}

bool CVekUpdateStrategy::IsPrerequisiteListed(const CVekProductUpdate& result, const std::string& filename) {
  // The download list alone would let a shared prerequisite that is already
  // downloaded be run once per installer that needs it.
  return ContainsFilename(result.arrDownload, filename) || ContainsFilename(result.arrInstall, filename);
}

// The path must be set before the name and full-path checks mean anything. A missing file ends the
// test before the checksum file is read. Checksum "NO" accepts any present file without consulting
// the checksum file.
bool CVekUpdateStrategy::IsDownloadedAlready(CVekInstaller& installer) const {
  ApplyDefaultPath(installer);
  // A name leading outside the download folder is never looked at.
  if (!HasSafeNames(installer)) return false;
  if (!vek::platform::FileExists(installer.GetFullPath())) return false;
  if (installer.GetChecksum() == "NO") return true;
  return CVekUpdateUtils::ReadChecksumFile(installer.GetPath(), installer.GetFilename(), installer.GetChecksum()) != 0;
}

int16_t CVekUpdateStrategy::InstalledState(const std::string& installer_key) const {
  std::string error;
  const int16_t state = CVekUpdateUtils::IsInstalled(installer_key, error);
  // Only the first failure's reason is kept: the field is cleared when a list operation starts,
  // and later failures find it non-empty. The state is returned either way, and callers decide
  // whether to stop.
  if (state == CVekUpdateUtils::kStoreError && m_strStoreError.empty()) m_strStoreError = error;
  return state;
}

// Each installer's state picks its list. kInstalledSame goes to arrReinstall and the scan
// continues. kInstalledNewer goes to arrDowngrade, and kNotInstalled or kInstalledOlder go to
// arrUpdate; both of these end the component. For installers A (same), B (older) and C, A is
// reinstalled, B is updated and C is never queried.
bool CVekUpdateStrategy::CreateExecutionListQuickImpl(const CVekUpdateManifest& manifest, CVekProductUpdate& result,
                                                      const CVekLanguageArray& languages) const {
  m_strStoreError.clear();
  for (CVekComponent* component : VisitedComponents(manifest)) {
    for (CVekInstaller* installer : component->GetInstallers()) {
      if (!PassesLanguageFilter(*installer, languages)) continue;
      ApplyDefaultPath(*installer);
      // Installers with checksum "NO" stay out of every quick list, although they already received
      // their default path.
      if (installer->GetChecksum() == "NO") continue;
      const int16_t state = InstalledState(installer->GetGuid());
      // Returning here leaves pManifest unset, while earlier entries stay in the record.
      if (state == CVekUpdateUtils::kStoreError) return false;
      if (state == CVekUpdateUtils::kInstalledSame) {
        result.arrReinstall.push_back(installer);
        continue;
      }
      if (state == CVekUpdateUtils::kInstalledNewer) result.arrDowngrade.push_back(installer);
      else result.arrUpdate.push_back(installer);
      break;  // the component's remaining installers are not looked at
    }
  }
  result.pManifest = const_cast<CVekUpdateManifest*>(&manifest);
  return true;
}

// Calls the virtual CreateExecutionList on a throwaway record, so each strategy answers by its own
// rules. The answer comes only from the scratch download and install lists. Paths set on the
// manifest's installers remain.
bool CVekUpdateStrategy::IsUpdateAvailableImpl(const CVekUpdateManifest& manifest,
                                               const CVekLanguageArray& languages) const {
  CVekProductUpdate scratch;
  CreateExecutionList(manifest, scratch, languages);
  return !scratch.arrDownload.empty() || !scratch.arrInstall.empty();
}

// An installer that executes and is registered at the same or a newer version is skipped. Any
// other installer is recorded as affected and its prerequisites are handled. It is then queued to
// run if it executes, and to download unless a verified copy is present. An installer that does
// not execute is listed even when installed, so its file is still fetched.
bool CVekFullUpdateStrategy::CreateExecutionList(const CVekUpdateManifest& manifest, CVekProductUpdate& result,
                                                 const CVekLanguageArray& languages) const {
  m_strStoreError.clear();
  for (CVekComponent* component : VisitedComponents(manifest)) {
    for (CVekInstaller* installer : component->GetInstallers()) {
      if (!PassesLanguageFilter(*installer, languages)) continue;
      const int16_t state = InstalledState(installer->GetGuid());
      if (state == CVekUpdateUtils::kStoreError) return false;
      if ((state == CVekUpdateUtils::kInstalledSame || state == CVekUpdateUtils::kInstalledNewer) &&
          installer->GetExecute()) {
        ApplyDefaultPath(*installer);
        continue;
      }
      ApplyDefaultPath(*installer);
      result.arrAffected.push_back(installer);
      // Prerequisites are pushed before their installer, so they precede it in arrInstall and
      // arrDownload.
      for (CVekInstaller* pre : installer->GetPrerequirements().GetComponents()) {
        ApplyDefaultPath(*pre);
        const int16_t pre_state = InstalledState(pre->GetGuid());
        if (pre_state == CVekUpdateUtils::kStoreError) return false;
        // A prerequisite at the same version is skipped only for an installer that executes. A
        // newer prerequisite is recorded as affected and may be downloaded, but it is never queued
        // to run.
        if (pre_state == CVekUpdateUtils::kInstalledSame && installer->GetExecute()) continue;
        result.arrAffected.push_back(pre);
        // The affected entry is added before this check, so arrAffected can hold a shared
        // prerequisite once per installer that needs it.
        if (IsPrerequisiteListed(result, pre->GetFilename())) continue;
        // A prerequisite that is missing must be installed as much as one that
        // is outdated; a newer one stays.
        if (pre->GetExecute() && (pre_state == CVekUpdateUtils::kNotInstalled ||
                                  pre_state == CVekUpdateUtils::kInstalledOlder)) {
          result.arrInstall.push_back(pre);
        }
        if (!IsDownloadedAlready(*pre)) result.arrDownload.push_back(pre);
      }
      if (installer->GetExecute()) result.arrInstall.push_back(installer);
      if (!IsDownloadedAlready(*installer)) result.arrDownload.push_back(installer);
    }
  }
  result.pManifest = const_cast<CVekUpdateManifest*>(&manifest);
  // The record is appended to, so entries left by earlier manifests also make this true.
  return !result.arrDownload.empty() || !result.arrInstall.empty() || !result.arrUpdate.empty() ||
         !result.arrDowngrade.empty();
}

bool CVekFullUpdateStrategy::IsUpdateAvailable(const CVekUpdateManifest& manifest,
                                               const CVekLanguageArray& languages) const {
  return IsUpdateAvailableImpl(manifest, languages);
}

bool CVekFullUpdateStrategy::CreateExecutionListQuick(const CVekUpdateManifest& manifest, CVekProductUpdate& result,
                                                      const CVekLanguageArray& languages) const {
  return CreateExecutionListQuickImpl(manifest, result, languages);
}

bool CVekFullUpdateStrategy::GetInstalledVersions(const CVekUpdateManifest& manifest,
                                                  std::vector<std::string>& names) const {
  for (CVekComponent* component : VisitedComponents(manifest)) {
    for (CVekInstaller* installer : component->GetInstallers()) {
      // Only installers that execute are looked up, with no language filter. A product without a
      // display name adds nothing.
      if (!installer->GetExecute()) continue;
      ApplyDefaultPath(*installer);
      std::string name;
      if (CVekUpdateUtils::GetInstalledVersion(installer->GetGuid(), name)) names.push_back(name);
    }
  }
  return true;
}

// Makes no registry lookups, so it neither clears nor sets the store error. Every installer that
// passes the language filter is queued to run if it executes, and to download unless a verified
// copy is present.
bool CVekPartialUpdateStrategy::CreateExecutionList(const CVekUpdateManifest& manifest, CVekProductUpdate& result,
                                                    const CVekLanguageArray& languages) const {
  for (CVekComponent* component : VisitedComponents(manifest)) {
    for (CVekInstaller* installer : component->GetInstallers()) {
      if (!PassesLanguageFilter(*installer, languages)) continue;
      ApplyDefaultPath(*installer);
      for (CVekInstaller* pre : installer->GetPrerequirements().GetComponents()) {
        ApplyDefaultPath(*pre);
        // Only prerequisites are deduplicated. The same installer file in two components is listed
        // twice.
        if (IsPrerequisiteListed(result, pre->GetFilename())) continue;
        if (pre->GetExecute()) result.arrInstall.push_back(pre);
        if (!IsDownloadedAlready(*pre)) result.arrDownload.push_back(pre);
      }
      if (installer->GetExecute()) result.arrInstall.push_back(installer);
      if (!IsDownloadedAlready(*installer)) result.arrDownload.push_back(installer);
    }
  }
  result.pManifest = const_cast<CVekUpdateManifest*>(&manifest);
  return true;
}

bool CVekPartialUpdateStrategy::IsUpdateAvailable(const CVekUpdateManifest& manifest,
                                                  const CVekLanguageArray& languages) const {
  return IsUpdateAvailableImpl(manifest, languages);
}

bool CVekPartialUpdateStrategy::CreateExecutionListQuick(const CVekUpdateManifest& manifest,
                                                         CVekProductUpdate& result,
                                                         const CVekLanguageArray& languages) const {
  return CreateExecutionListQuickImpl(manifest, result, languages);
}

/*
 * Implements the queue-based source. An installer's file name gives both its registry key below
 * kQueueRoot and its value name, and the "QUEUED" marker is written and removed there. Manifests
 * dropped into Destination are moved into the manifest folder before findManifest reads them. For
 * each installer, DownloadInstaller runs AddInstallerToPYMReg, checkFile, verifyInstaller and
 * RemovePYMReg in that order, then passes the exit code to the borrowed handler. Log upload always
 * returns false.
 */
#include "sources/VekFileSourcePym.h"

#include "engine/VekComponent.h"
#include "engine/VekInstaller.h"
#include "engine/VekPathGuard.h"
#include "engine/VekUpdater.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/strings.h"
#include "resources/VekResourceIds.h"

namespace {

namespace vp = vek::platform;
using vp::CVekRegHive;
using vp::CVekRegistry;

constexpr const char* kLockSuffix = ".lock";

// An installer without a parent component gets an empty name, so its key is kQueueRoot followed
// directly by the sub-path.
std::string ComponentName(const CVekInstaller& installer) {
  const CVekComponent* parent = installer.GetParentComponent();
  return parent ? parent->GetName() : std::string();
}

}  // namespace

CVekFileSourcePym::CVekFileSourcePym(IPymExitCodeHandler* handler) : m_pExitCodeHandler(handler) {}

// Takes the text after the last "/", or the whole name if there is none: "tools/x/setup.exe" gives
// "setup.exe". A name ending in "/" gives "", which AddInstallerToPYMReg turns into kRegFailed.
std::string CVekFileSourcePym::QueueValueName(const CVekInstaller& installer) {
  const std::string& file = installer.GetFilename();
  const size_t cut = file.rfind('/');
  return cut == std::string::npos ? file : file.substr(cut + 1);
}

std::string CVekFileSourcePym::QueueKey(const CVekInstaller& installer, const std::string& component) {
  const std::string& file = installer.GetFilename();
  const size_t cut = file.rfind('/');
  // For component "Comp" and file "tools/x/setup.exe", sub becomes "\tools\x" and the key is
  // kQueueRoot + "Comp\tools\x". For "setup.exe" sub is just "\", which the check below leaves
  // out, so the key is kQueueRoot + "Comp".
  std::string sub = "\\" + (cut == std::string::npos ? std::string() : file.substr(0, cut));
  for (char& c : sub) {
    if (c == '/') c = '\\';
  }
  std::string key = std::string(kQueueRoot) + component;
  if (sub != "\\") key += sub;
  return key;
}

unsigned CVekFileSourcePym::AddInstallerToPYMReg(const CVekInstaller& installer, const std::string& component,
                                                 bool force) {
  const std::string key = QueueKey(installer, component);
  const std::string name = QueueValueName(installer);
  // The key is created before it is read, so a later read or write never fails just because the
  // key is missing.
  if (name.empty() || !CVekRegistry::CreateKey(CVekRegHive::kLocalMachine, key)) return kRegFailed;
  if (!force) {
    vp::CVekRegError error;
    const std::optional<std::string> state = CVekRegistry::GetString(CVekRegHive::kLocalMachine, key, name, error);
    // A read error means kRegFailed, so the installer is not queued. A value with no string and no
    // error lets queuing go ahead.
    if (error.Failed()) return kRegFailed;
    // The queue's own verdict sits in the value named F, while the marker is written to F +
    // ".lock", so the two never overwrite each other.
    if (state && *state == kNotInstalled) return kRegNotInstalled;
  }
  if (!CVekRegistry::SetString(CVekRegHive::kLocalMachine, key, name + kLockSuffix, kQueued)) return kRegFailed;
  return kRegQueued;
}

// The result of the deletion is ignored, and a missing value is not an error.
unsigned CVekFileSourcePym::RemovePYMReg(const CVekInstaller& installer, const std::string& component) {
  CVekRegistry::DeleteValue(CVekRegHive::kLocalMachine, QueueKey(installer, component),
                            QueueValueName(installer) + kLockSuffix);
  return 0;
}

bool CVekFileSourcePym::DownloadUpdateManifest(CVekStringArray& manifests, CVekUpdateProgressHandler* handler,
                                               CVekUpdateProgress* progress, CVekFileProgress*) {
  // Trailing separators are stripped so that DirectoryOf yields the parent of the manifest folder,
  // not the folder itself.
  const std::string folder = vp::StripTrailingSeparators(vp::MakeNative(m_strDestination + m_strTargetManifest));
  // Only one missing level is created: if the parent is also absent, nothing is moved and
  // findManifest still runs.
  if (!vp::DirectoryExists(folder) && vp::DirectoryExists(vp::DirectoryOf(folder))) {
    vp::CreateDirectories(folder);
  }
  if (vp::DirectoryExists(folder)) {
    for (const std::string& name : vp::ListDirectory(m_strDestination)) {
      // The name is lowered first so "*.XMC" matches too. The pattern also takes "*.xmc.lock"
      // files.
      if (!vp::MatchesWildcard("*.xmc*", vp::ToLower(name))) continue;
      const std::string from = vp::JoinPath(m_strDestination, name);
      // Only files the queue dropped; a link or folder of that name stays.
      if (!vp::IsPlainFile(from)) continue;
      // A manifest already in the folder is never replaced by a dropped one.
      vp::RenameFileNoReplace(from, vp::JoinPath(folder, name));
    }
  }
  return findManifest(manifests, handler, progress);
}

bool CVekFileSourcePym::DownloadInstaller(const CVekInstallerArray& installers, CVekInstallerArray&,
                                          CVekUpdateManifest*, CVekUpdateProgressHandler* handler,
                                          CVekUpdateProgress* progress, CVekFileProgress*) {
  // result is overwritten for each handled installer, so the value returned and reported reflects
  // the last one handled, not all of them.
  bool result = true;
  for (CVekInstaller* installer : installers) {
    if (!installer) continue;
    // A name that would address something outside Destination (or another
    // queue key) is never queued nor delivered: nothing is written for it.
    if (!HasSafeNames(*installer)) {
      Report(handler, progress, CVekProgressSeverity::kFailure, kIdsUnsafeInstallerName, {installer->GetFilename()});
      result = false;
      continue;
    }
    const std::string component = ComponentName(*installer);
    // Both kRegFailed and kRegNotInstalled skip the installer without changing result.
    if (AddInstallerToPYMReg(*installer, component, false) != kRegQueued) continue;
    const std::string target = InstallerFile(m_strDestination, *installer);
    const std::string lock = target + kLockSuffix;
    // If the delivered ".lock" fails its check, both files are deleted. The target is then
    // missing, and the branch below queues the installer again.
    if (vp::PathExists(lock) && !checkFile(*installer, handler, progress)) {
      Report(handler, progress, CVekProgressSeverity::kWarning, kIdsFileDamaged);
      vp::RemoveFile(lock);
      vp::RemoveFile(target);
    }
    if (vp::FileExists(target)) {
      if (verifyInstaller(*installer, true)) {
        RemovePYMReg(*installer, component);
        result = true;
      } else {
        result = false;
      }
    } else {
      // The marker written above is written again, and result becomes false, so the handler
      // receives kExitPending.
      AddInstallerToPYMReg(*installer, component, false);
      result = false;
    }
  }
  // With no handler, no exit code is reported, and only the return value carries the outcome.
  if (m_pExitCodeHandler) m_pExitCodeHandler->SetPymExitCode(result ? kExitDelivered : kExitPending);
  return result;
}

bool CVekFileSourcePym::UploadLog(const CVekStringArray&, CVekStringArray&, CVekUpdateProgressHandler*,
                                  CVekUpdateProgress*, CVekFileProgress*) {
  return false;
}

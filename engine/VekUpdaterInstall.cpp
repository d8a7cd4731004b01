// CVekUpdater: download, verification and installation of the results of a
// check, uninstallation, and the upload of log files.
#include <algorithm>

#include "engine/VekComponent.h"
#include "engine/VekFTPChecksum.h"
#include "engine/VekInstaller.h"
#include "engine/VekLogger.h"
#include "engine/VekPathGuard.h"
#include "engine/VekProductUpdate.h"
#include "engine/VekUpdateManifest.h"
#include "engine/VekUpdateManifestOwner.h"
#include "engine/VekUpdateUtils.h"
#include "engine/VekUpdaterException.h"
#include "engine/VekUpdater.h"
#include "engine/VekXmlUpdateManifestReader.h"
#include "platform/context.h"
#include "platform/debug.h"
#include "platform/files.h"
#include "platform/landing.h"
#include "platform/instance_lock.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/strings.h"
#include "resources/VekResourceIds.h"
#include "engine/VekFileSource.h"

namespace {

// Puts a comma and a space between entries, so {"de", "en"} gives "de, en"; an empty list gives an
// empty string.
std::string JoinLanguages(const CVekStringList& languages) {
  std::string out;
  for (const auto& l : languages) out += (out.empty() ? "" : ", ") + l;
  return out;
}

// Everything a record downloads or runs, once each: the partial strategy
// fills no affected list, and nothing may run unverified because of that.
CVekInstallerArray ToVerify(const CVekProductUpdate& update) {
  CVekInstallerArray out;
  for (const CVekInstallerArray* list : {&update.arrAffected, &update.arrDownload, &update.arrInstall}) {
    for (CVekInstaller* installer : *list) {
      // Duplicates are found by pointer and the first-seen order is kept (affected, then download,
      // then install), so an installer listed twice is verified once.
      if (std::find(out.begin(), out.end(), installer) == out.end()) out.push_back(installer);
    }
  }
  return out;
}

// An empty name when the record has no manifest, so the question texts still format.
std::string ProductName(const CVekProductUpdate& update) {
  return update.pManifest ? update.pManifest->GetProduct().GetName() : std::string();
}

}  // namespace

bool CVekUpdater::Ask(int caption_id, const std::string& text) const {
  // The prompt sits over the parent dialog; its caption is the tool name, a dash and the resource
  // text.
  return vek::platform::AskYesNo(text, m_strToolName + " - " + VekLoadText(caption_id), m_pParentDlg);
}

bool CVekUpdater::AskDownload(int format_id, int caption_id, const CVekProductUpdate& update) const {
  // Format arguments in order: product name, number of files to download, target directory and the
  // document languages.
  return Ask(caption_id, VekFormatText(format_id, {ProductName(update), static_cast<int64_t>(update.arrDownload.size()),
                                                   m_strDownloadDirectory, JoinLanguages(m_arrDocLanguages)}));
}

int64_t CVekUpdater::QueryFreeDiskSpace(const std::string& directory) {
  return CVekUpdateUtils::GetFreeDiskSpace(directory);
}

// Reentrant: while this updater already holds the lock, a call only raises the depth, which
// ReleaseUpdateLock lowers. The lock object is made on first use from the context's lock path. A
// quick TryLock comes first, so observers hear about waiting only when another process is busy
// with it; then Lock waits up to kUpdateLockWaitMs on the updater's clock.
bool CVekUpdater::AcquireUpdateLock(CVekUpdateProgress& progress) {
  if (m_nUpdateLockDepth > 0) {
    ++m_nUpdateLockDepth;
    return true;
  }
  if (!m_pUpdateLock) {
    m_pUpdateLock = std::make_unique<vek::platform::CVekInstanceLock>(
        vek::platform::CVekContext::Current()->GetUpdateLockPath());
  }
  bool locked = m_pUpdateLock->TryLock();
  if (!locked && m_pUpdateLock->IsBusy()) {
    // Say why nothing happens while we wait for the other run.
    progress.SetCurrentAction("waiting for another update to finish");
    RaiseUpdateProgress(progress);
  }
  if (!locked) locked = m_pUpdateLock->Lock(GetClock(), kUpdateLockWaitMs);
  // On failure the reason goes to the debug output and to observers, and the depth stays 0, so a
  // later release does nothing.
  if (!locked) {
    const std::string text = m_pUpdateLock->IsBusy() ? std::string("another update is running")
                                                     : "cannot take the update lock: " + m_pUpdateLock->GetError();
    vek::platform::DebugOutput("Updater: " + text + "\n");
    progress.SetCurrentAction(text);
    RaiseUpdateProgress(progress);
    return false;
  }
  m_nUpdateLockDepth = 1;
  return true;
}

void CVekUpdater::ReleaseUpdateLock() {
  // Unlocks only when the last nested holder leaves; a release with no matching acquire is ignored
  // because the depth is already 0.
  if (m_nUpdateLockDepth > 0 && --m_nUpdateLockDepth == 0) m_pUpdateLock->Unlock();
}

uint32_t CVekUpdater::Update(const CVekProductUpdateArray& updates, int mode) {
  // m_WorkLock serializes the public work entry points in this file, and the update lock then
  // keeps other processes out.
  std::lock_guard work(m_WorkLock);
  CVekUpdateProgress progress;
  if (!AcquireUpdateLock(progress)) return 0;
  m_bHardWorking = true;
  RaiseBeginUpdate();

  // steps counts each download and each install as one tick of total progress; sum and largest
  // cover the sizes of downloads only.
  int64_t steps = 0, sum = 0, largest = 0;
  for (const CVekProductUpdate& u : updates) {
    steps += static_cast<int64_t>(u.arrDownload.size() + u.arrInstall.size());
    for (const CVekInstaller* i : u.arrDownload) {
      sum += i->GetInstallerSize();
      largest = std::max<int64_t>(largest, i->GetInstallerSize());
    }
  }
  // The download directory may not exist yet on a fresh machine; its volume
  // is what counts.
  if (!m_strDownloadDirectory.empty()) vek::platform::CreateDirectories(m_strDownloadDirectory);
  const int64_t free_mb = QueryFreeDiskSpace(m_strDownloadDirectory + vek::platform::kPathSeparator);

  // Starts with every bit set and keeps the numerically smallest record result, so with no records
  // the caller gets kAllBits.
  uint32_t result = kAllBits;
  // Goes ahead when largest + sum + 10 is below the free amount, or when there is nothing to
  // download; with largest 30 and sum 50, free_mb must be above 90.
  if (largest + sum + 10 < free_mb || largest + sum == 0) {
    // The step count is clamped so the int32 progress maximum cannot overflow.
    progress.SetMaxTotalProgress(static_cast<int32_t>(std::min<int64_t>(steps, INT32_MAX)));
    for (const CVekProductUpdate& u : updates) {
      // A nonzero mode takes the full update path and zero takes the reinstall path.
      result = std::min(result, mode ? DoUpdate(u, &progress) : DoReinstall(u, &progress));
    }
    if (m_nSilent == 1) SetPymExitCode(0);
    RaiseEndUpdate();
  } else {
    if (m_nSilent == 1) SetPymExitCode(0);
    progress.SetCurrentAction(VekFormatText(kIdsNotEnoughDiskSpace, {m_strDownloadDirectory, largest + sum + 200, free_mb}));
    RaiseUpdateProgress(progress);
    // No record was touched, so the caller gets 0 rather than kAllBits.
    result = 0;
  }
  m_bHardWorking = false;
  ReleaseUpdateLock();
  return result;
}

// Single-record form: it makes no disk-space check, and it leaves m_bHardWorking to DoUpdate and
// FinishRecord.
uint32_t CVekUpdater::Update(const CVekProductUpdate& update) {
  std::lock_guard work(m_WorkLock);
  CVekUpdateProgress progress;
  if (!AcquireUpdateLock(progress)) return 0;
  RaiseBeginUpdate();
  progress.SetMaxTotalProgress(static_cast<int32_t>(update.arrInstall.size() + update.arrDownload.size()));
  const uint32_t result = DoUpdate(update, &progress);
  RaiseEndUpdate();
  ReleaseUpdateLock();
  return result;
}

int32_t CVekUpdater::ExecuteInstaller(const CVekInstaller& installer, const std::string& language,
                                      const std::string& install_source) {
  // Cleared first, so a refusal text left by an earlier installer cannot be read as this one's;
  // RunInstallers checks it after each call.
  m_strRunRefusal.clear();
  // Never run a file whose name leads outside the download folder, nor, unless
  // the administrator allowed it, one the manifest does not let us verify.
  if (!HasSafeNames(installer)) return 1;
  if (installer.GetChecksum() == "NO" && !m_bRunUnverified) {
    vek::platform::DebugOutput("Updater: not running unverified installer " + installer.GetFilename() + "\n");
    return 1;
  }
  if (!installer.GetExecute()) return 1;

  // What runs is what was verified: the folders must be closed to other
  // users, and the file is hashed through the descriptor that is held until
  // it has run, whatever the checksum file says about it (a script starts
  // by its real name only while that name still leads to the held file; see
  // RunAndWait in platform/process.h).
  const std::string path = installer.GetFullPath();
  std::string why = vek::platform::WhyFolderIsNotPrivate(m_strDownloadDirectory);
  if (why.empty()) why = vek::platform::WhyFolderIsNotPrivate(vek::platform::DirectoryOf(path));
  vek::platform::CVekPinnedFile program;
  // Open reports its problem through why, which leads into the same refusal branch below.
  if (why.empty()) program.Open(path, why);
  if (!why.empty()) {
    m_strRunRefusal = VekLoadText(kIdsInstallerNotPrivate) + installer.GetFilename() + ": " + why;
    return 1;
  }
  if (installer.GetChecksum() != "NO") {
    std::string computed;
    // The MD5 is taken through the held descriptor, so the bytes compared are the ones
    // ExecuteSetup will start.
    if (CVekFTPChecksum().CalculateMD5(program, computed) != CVekFTPChecksum::kOk ||
        computed != installer.GetChecksum()) {
      // Changed since it was recorded: it must be fetched again.
      CVekUpdateUtils::RemoveChecksumFileEntry(vek::platform::DirectoryOf(path), installer.GetFilename());
      m_strRunRefusal = VekLoadText(kIdsVerificationFailed) + installer.GetFilename();
      return 1;
    }
  }
  // The pinned file is passed on so the process starts from the file that was just hashed.
  return CVekUpdateUtils::ExecuteSetup(installer, language, install_source, program);
}

void CVekUpdater::RunInstallers(const CVekProductUpdate& update, CVekUpdateProgress* progress, bool retry,
                                bool& last_failed) {
  progress->SetCurrentAction(VekLoadText(kIdsInstallationStarts));
  RaiseUpdateProgress(*progress);
  for (CVekInstaller* installer : update.arrInstall) {
    progress->SetCurrentAction(VekLoadText(kIdsInstallerStarts) + installer->GetFilename());
    RaiseBeginInstallation(progress);
    // With retry each installer gets up to 3 runs, one second apart; without retry it gets exactly
    // one.
    const int attempts = retry ? 3 : 1;
    for (int attempt = 0; attempt < attempts; ++attempt) {
      const int32_t result = ExecuteInstaller(*installer, m_strDefaultLanguage, m_strInstallSource);
      if (!m_strRunRefusal.empty()) {
        // Refused before it started: trying again would refuse again.
        progress->SetCurrentAction(m_strRunRefusal);
        RaiseUpdateProgress(*progress);
        last_failed = true;
        break;
      }
      if (result == 0) {
        progress->SetCurrentAction(installer->GetFilename() + VekLoadText(kIdsInstallerSucceeded));
        last_failed = false;
        // Only the update path (retry) copies matching manifests into the installer's path.
        if (retry) CopyManifestfileAfterSuccessfulInstallation(installer);
        break;
      }
      if (result == 2 && retry) {
        // The user declined the elevation prompt: not tried again.
        progress->SetCurrentAction(VekLoadText(kIdsInstallationCancelled));
        break;
      }
      progress->SetCurrentAction(installer->GetFilename() + VekLoadText(kIdsInstallerFailed));
      last_failed = true;
      if (retry && attempt + 1 < attempts) GetClock().SleepMilliseconds(1000);
    }
    // One total-progress tick per installer, whatever the outcome.
    progress->SetTotalProgress(progress->GetTotalProgress() + 1);
    RaiseEndInstallation(progress);
  }
}

bool CVekUpdater::DownloadRecord(const CVekProductUpdate& update, CVekUpdateProgress* progress,
                                 CVekObserverProgressNotification& adapter) {
  progress->SetCurrentAction("");
  RaiseBeginDownload(progress);
  CVekInstallerArray failed;
  bool complete = false;
  try {
    // complete needs both a true return and an empty failed list; a false return leaves it false
    // and posts no message.
    if (m_pSource->DownloadInstaller(update.arrDownload, failed, update.pManifest, this, progress, &adapter)) {
      complete = failed.empty();
      progress->SetCurrentAction(VekLoadText(complete ? kIdsDownloadComplete : kIdsDownloadIncomplete));
      RaiseUpdateProgress(*progress);
    }
  } catch (CVekUpdaterException* error) {
    // No observer marked the source's error handled: the record ends here.
    vek::platform::DebugOutput("Updater: download ended by an unhandled source error: " + error->GetErrorMessage() + "\n");
    delete error;
  }
  return complete;
}

bool CVekUpdater::AskInstallation(const CVekProductUpdate& update, CVekUpdateProgress* progress) {
  // A record with nothing to install counts as accepted without asking.
  if (update.arrInstall.empty()) return true;
  const std::string text =
      VekFormatText(kIdsInstallQuestion, {ProductName(update), static_cast<int64_t>(update.arrInstall.size())});
  if (Ask(kIdsInstallQuestionCaption, text)) return true;
  progress->SetCurrentAction(VekLoadText(kIdsInstallationCancelled));
  return false;
}

void CVekUpdater::FinishRecord(CVekUpdateProgress* progress, bool last_failed) {
  // A silent run whose last installer failed ends with exit code 3; progress is then zeroed and
  // announced.
  if (m_nSilent == 1 && last_failed) SetPymExitCode(3);
  m_bHardWorking = false;
  progress->SetCurrentProgress(0);
  progress->SetTotalProgress(0);
  RaiseUpdateProgress(*progress);
}

uint32_t CVekUpdater::DoUpdate(const CVekProductUpdate& update, CVekUpdateProgress* progress) {
  m_bHardWorking = true;
  CVekObserverProgressNotification adapter(this, progress);
  bool last_failed = false;
  uint32_t bits = 0;
  // Silent mode and automatic installation both skip the download and install questions.
  const bool unattended = m_nSilent != 0 || m_nAutoInstallation != 0;
  // The lambda is run at once so each step can return early while FinishRecord below still runs on
  // every path.
  [&] {
    if (!m_pSource) return;
    if (!update.arrDownload.empty()) {
      if (!unattended && !AskDownload(kIdsDownloadQuestion, kIdsDownloadQuestionCaption, update)) return;
      if (!DownloadRecord(update, progress, adapter)) return;
      bits |= kDownloaded;
    }

    RaiseAnalyzeManifest(1);
    CVekInstallerArray failed;
    // Every installer the record touches is checked, including files already on disk, not only
    // fresh downloads. Only a false return or download-only mode stops the record after this.
    const bool verified = m_pSource->VerifyInstaller(ToVerify(update), failed, this, progress);
    if (verified && failed.empty()) bits |= kVerified;
    RaiseAnalyzeManifest(0);
    if (!verified || m_bDownloadOnly) return;

    if (!unattended && !AskInstallation(update, progress)) return;
    RunInstallers(update, progress, true, last_failed);
    // last_failed is overwritten by each installer, so kInstalled reflects the final installer's
    // outcome.
    if (!last_failed) bits |= kInstalled;
  }();

  FinishRecord(progress, last_failed);
  return bits;
}

// Reinstall path: there is no verification step, each installer runs once, and only silent mode
// skips the questions.
uint32_t CVekUpdater::DoReinstall(const CVekProductUpdate& update, CVekUpdateProgress* progress) {
  m_bHardWorking = true;
  CVekObserverProgressNotification adapter(this, progress);
  bool last_failed = false;
  uint32_t bits = 0;
  [&] {
    if (!m_pSource) return;
    if (!update.arrDownload.empty()) {
      // Asked even with automatic installation: a reinstallation is the user's choice.
      if (m_nSilent == 0 && !AskDownload(kIdsReinstallQuestion, kIdsReinstallQuestionCaption, update)) return;
      if (!DownloadRecord(update, progress, adapter)) return;
      bits |= kDownloaded;
    }
    if (m_bDownloadOnly) return;
    if (m_nSilent == 0 && !AskInstallation(update, progress)) {
      bits |= kInstalled;  // a declined reinstallation counts as done
      return;
    }
    RunInstallers(update, progress, false, last_failed);
    if (!last_failed) bits |= kInstalled;
  }();

  FinishRecord(progress, last_failed);
  return bits;
}

// Each file in the manifests folder whose name ends in .xmc.lock, in any case, is read; if any of
// its installers has the installed one's checksum, it is copied into the installer's path without
// its last 5 characters, so app.xmc.lock becomes app.xmc.
void CVekUpdater::CopyManifestfileAfterSuccessfulInstallation(CVekInstaller* installer) {
  if (!installer) return;
  const std::string folder = vek::platform::JoinPath(m_strDownloadDirectory, "manifests");
  const std::string suffix = ".xmc.lock";
  for (const std::string& name : vek::platform::ListDirectory(folder)) {
    // Requiring more characters than the suffix skips a bare ".xmc.lock", which would otherwise be
    // copied as ".xmc".
    if (name.size() <= suffix.size() || !vek::platform::EndsWithNoCase(name, suffix)) continue;
    const std::string lock_file = vek::platform::JoinPath(folder, name);
    CVekUpdateManifestOwner manifest;
    m_pReader->Read(lock_file, manifest.Get(), false);
    bool matched = false;
    for (const CVekComponent* component : manifest.Get().GetProduct().GetComponents()) {
      for (const CVekInstaller* i : component->GetInstallers()) {
        // Matching is by checksum alone, across all components of the read manifest.
        if (i->GetChecksum() == installer->GetChecksum()) matched = true;
      }
    }
    if (matched && !installer->GetPath().empty()) {
      const std::string target = vek::platform::JoinPath(installer->GetPath(), name.substr(0, name.size() - 5));
      vek::platform::CopyFileTo(lock_file, target);
    }
  }
}

// For each executable installer of each record with a manifest, the GUID text before the first
// backslash names an uninstall key under the local machine hive; a non-empty UninstallString found
// there, cut to 1024 characters, is run.
void CVekUpdater::UninstallProduct(const CVekProductUpdateArray& updates) {
  for (const CVekProductUpdate& update : updates) {
    if (!update.pManifest) continue;
    for (const CVekComponent* component : update.pManifest->GetProduct().GetComponents()) {
      for (const CVekInstaller* installer : component->GetInstallers()) {
        if (!installer->GetExecute()) continue;
        const std::string& guid = installer->GetGuid();
        const std::string name = guid.substr(0, guid.find('\\'));
        const auto value = vek::platform::CVekRegistry::GetString(
            vek::platform::CVekRegHive::kLocalMachine, std::string(CVekUpdateUtils::kUninstallRoot) + name,
            "UninstallString");
        if (value && !value->empty()) CVekUpdateUtils::UninstallProduct(value->substr(0, 1024));
      }
    }
  }
}

// One file with no handlers or progress; the result is the source's return value alone.
bool CVekUpdater::UploadLogfile(const std::string& path) {
  if (!m_pSource) return false;
  CVekStringList uploaded;
  return m_pSource->UploadLog({path}, uploaded, nullptr, nullptr, nullptr);
}

namespace {

// Keeps the last error text of the file being uploaded and passes
// everything on to the updater's observers.
class CLogUploadErrors final : public CVekUpdateProgressHandler {
 public:
  explicit CLogUploadErrors(CVekUpdateProgressHandler& next) : m_Next(next) {}
  void OnProgessUpdate(CVekUpdateProgress* progress) override { m_Next.OnProgessUpdate(progress); }
  void OnError(CVekUpdaterException* exception, bool& handled) override {
    if (exception) m_strLast = exception->GetErrorMessage();
    m_Next.OnError(exception, handled);
  }
  // Returns the last recorded error, or a default text when the source reported none, and clears
  // it so the next file starts clean.
  std::string Take() {
    std::string text = m_strLast.empty() ? std::string("the server did not take it") : m_strLast;
    m_strLast.clear();
    return text;
  }

 private:
  CVekUpdateProgressHandler& m_Next;
  std::string m_strLast;
};

}  // namespace

// Lists files in the log folder whose names end in lowercase ".log" and have at least one
// character before it. The current log (matched by file name) and anything that is not a plain
// file are left out, and the paths are sorted for a stable order.
std::vector<std::string> CVekUpdater::PendingLogFiles(const std::string& current_log) {
  std::vector<std::string> files;
  const std::string folder = CVekLogger::GetLogFolder();
  if (folder.empty()) return files;
  const std::string current = current_log.empty() ? std::string() : vek::platform::FileNameOf(current_log);
  for (const std::string& name : vek::platform::ListDirectory(folder)) {
    if (name.size() < 5 || name.compare(name.size() - 4, 4, ".log") != 0 || name == current) continue;
    const std::string path = vek::platform::JoinPath(folder, name);
    if (vek::platform::IsPlainFile(path)) files.push_back(path);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Uploads each pending log on its own and records one result per file in the same order. A file
// counts as uploaded only when the source returns true and lists something as uploaded. Unless
// keep is set, uploaded files are deleted; a failed delete goes into strError while bUploaded
// stays true.
std::vector<CVekUpdater::CVekLogUpload> CVekUpdater::UploadLogFiles(const std::string& current_log, bool keep) {
  std::lock_guard work(m_WorkLock);
  std::vector<CVekLogUpload> results;
  if (!m_pSource) return results;
  const std::vector<std::string> files = PendingLogFiles(current_log);

  m_bHardWorking = true;
  CVekUpdateProgress progress;
  progress.SetMaxTotalProgress(static_cast<int32_t>(std::min<size_t>(files.size(), INT32_MAX)));
  CVekObserverProgressNotification adapter(this, &progress);
  // Sits between the source and this updater's observers to catch each file's last error text.
  CLogUploadErrors errors(*this);
  for (const std::string& path : files) {
    CVekLogUpload& result = results.emplace_back();
    result.strPath = path;
    CVekStringList uploaded;
    if (!m_pSource->UploadLog({path}, uploaded, &errors, &progress, &adapter) || uploaded.empty()) {
      result.strError = errors.Take();
    } else {
      result.bUploaded = true;
      if (!keep) {
        result.bRemoved = vek::platform::RemoveFile(path);
        if (!result.bRemoved) result.strError = "uploaded but cannot be deleted";
      }
    }
    progress.SetTotalProgress(progress.GetTotalProgress() + 1);
  }
  m_bHardWorking = false;
  // Progress is reset and announced once, after the last file.
  progress.SetTotalProgress(0);
  progress.SetCurrentProgress(0);
  RaiseUpdateProgress(progress);
  return results;
}

bool CVekUpdater::UploadLogfiles(const std::string& current_log) {
  // The per-file results are dropped and uploaded logs are deleted, so this always reports true.
  UploadLogFiles(current_log, false);
  return true;
}

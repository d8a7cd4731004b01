// Manifests and installers delivered by a separate installer-queue system
// into the local download folder (Destination). The source fetches nothing:
// it moves the dropped manifests into the manifest folder, announces each
// installer it needs in the queue's registry key, checks whether the queue
// has delivered it, verifies it, and reports an overall exit code to the
// object that created it through IPymExitCodeHandler.
//
// Queue key of an installer (HKEY_LOCAL_MACHINE): "Software\Wexa
// Corporation\" + its parent component's name + its sub-path (the part of
// its file name before the last "/", "/" read as "\", with a leading "\";
// none for a name without "/"). Values in it are named after the file name
// F (the text after the last "/"):
//   F + ".lock" = "QUEUED"   the installer is queued (written here)
//   F = "NOTINSTALLED"       the queue will not deliver it (written by the
//                            queue system): the installer is skipped
//
// Everything in Destination and in the key is outside input: delivered
// installers are verified against the manifest before they count, and file
// names never address anything outside Destination. Used by one thread at a
// time; the exit-code handler is borrowed and must outlive the source.
#pragma once

#include <cstdint>
#include <string>

#include "sources/VekFileSourceEncrypted.h"

class IPymExitCodeHandler;

class CVekFileSourcePym : public CVekFileSourceEncrypted {
 public:
  // Results of AddInstallerToPYMReg.
  static constexpr unsigned kRegFailed = 0;        // the key cannot be opened or written
  static constexpr unsigned kRegQueued = 1;        // "QUEUED" was set
  static constexpr unsigned kRegNotInstalled = 2;  // the queue marked it "NOTINSTALLED"
  // Exit codes handed to the handler.
  static constexpr int32_t kExitDelivered = 0;
  static constexpr int32_t kExitPending = 2;
  // The root of the queue keys, below HKEY_LOCAL_MACHINE.
  static constexpr const char* kQueueRoot = "Software\\Wexa Corporation\\";
  static constexpr const char* kQueued = "QUEUED";
  static constexpr const char* kNotInstalled = "NOTINSTALLED";

  explicit CVekFileSourcePym(IPymExitCodeHandler* handler);
  ~CVekFileSourcePym() override = default;

  // Creates Destination + TargetManifest (one level), moves every plain
  // file of Destination matching "*.xmc*" (any case) into it under the same
  // name unless a file of that name is there already (then it stays), and
  // returns the manifests of that folder (see findManifest).
  bool DownloadUpdateManifest(CVekStringArray& manifests, CVekUpdateProgressHandler* handler,
                              CVekUpdateProgress* progress, CVekFileProgress* file_progress) override;
  // For each installer the queue is to deliver (AddInstallerToPYMReg gives
  // kRegQueued): a delivered "<file>.lock" is brought into place
  // (checkFile; on failure message 10004 and both files deleted); a
  // delivered file that verifies has its "QUEUED" value removed (result
  // true), one that does not makes the result false; a missing one is
  // queued again (result false). Installers marked "NOTINSTALLED" leave the
  // result as it is. The handler then receives kExitDelivered when the
  // result is true, kExitPending otherwise. The result reflects the last
  // installer handled. `failed` is not used.
  bool DownloadInstaller(const CVekInstallerArray& installers, CVekInstallerArray& failed,
                         CVekUpdateManifest* product, CVekUpdateProgressHandler* handler,
                         CVekUpdateProgress* progress, CVekFileProgress* file_progress) override;
  // Nothing is uploaded: false.
  bool UploadLog(const CVekStringArray& logs, CVekStringArray& uploaded, CVekUpdateProgressHandler* handler,
                 CVekUpdateProgress* progress, CVekFileProgress* file_progress) override;

  // Queues `installer` of component `component` (see above); with `force`
  // without looking at the queue's own value.
  unsigned AddInstallerToPYMReg(const CVekInstaller& installer, const std::string& component, bool force);
  // Removes the "QUEUED" value of `installer`. Always 0.
  unsigned RemovePYMReg(const CVekInstaller& installer, const std::string& component);

  // The queue key and the value name F of an installer.
  static std::string QueueKey(const CVekInstaller& installer, const std::string& component);
  static std::string QueueValueName(const CVekInstaller& installer);

 private:
  IPymExitCodeHandler* m_pExitCodeHandler;
};

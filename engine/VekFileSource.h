// File sources: where manifests and installers come from and how they land
// in the local download area.
//
//   CVekFileSource (abstract, here in the engine so that the updater depends
//   on it without depending on any concrete source): local manifests,
//   verification of installers against their MD5 checksums, the
//   distribution-path list
//     sources/: CVekFileSourceFolder (folders and network shares),
//       CVekFileSourceRemovable (a removable drive), and the network sources
//
// The application creates one source, sets the download root
// (SetDestination) and the local manifest sub-path (SetTargetManifest), and
// hands it to the updater, which calls it on its working thread; a source is
// used by one thread at a time. Handler and progress pointers may be null:
// every progress step is then skipped. Installer names come from manifests
// and are outside input: a name that would lead outside the download or
// distribution folder is refused like a missing file.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/VekModelFwd.h"
#include "engine/VekResultCodes.h"
#include "engine/VekUpdateProgress.h"
#include "engine/VekUpdateUtils.h"
#include "engine/VekDistributionPath.h"

class CVekUpdateProgressHandler;
class CVekFileProgress;

using CVekDistributionPathArray = std::vector<CVekDistributionPath>;

class CVekFileSource {
 public:
  // Content flags of a check (SetUpdateContentFlag).
  static constexpr uint8_t kContentOrdinary = 5;
  static constexpr uint8_t kContentOrdinaryNoManifestFolder = 6;
  static constexpr uint8_t kContentManifestFolder = 7;

  CVekFileSource() = default;
  CVekFileSource(const CVekFileSource&) = default;
  CVekFileSource& operator=(const CVekFileSource&) = default;
  virtual ~CVekFileSource() = default;

  // Fetches the current manifests; appends their local paths to `manifests`.
  virtual bool DownloadUpdateManifest(CVekStringArray& manifests, CVekUpdateProgressHandler* handler,
                                      CVekUpdateProgress* progress, CVekFileProgress* file_progress) = 0;
  // Called after an update run with the manifests of the check.
  virtual bool CompleteUpdateManifest(const CVekStringArray& manifests) = 0;
  // Fetches `installers` into the download area; those that could not be
  // fetched are appended to `failed`.
  virtual bool DownloadInstaller(const CVekInstallerArray& installers, CVekInstallerArray& failed,
                                 CVekUpdateManifest* product, CVekUpdateProgressHandler* handler,
                                 CVekUpdateProgress* progress, CVekFileProgress* file_progress) = 0;
  // Verifies every installer (MD5, checksum file); sets the path of each
  // verified one, appends the others to `failed`. True when all verified.
  virtual bool VerifyInstaller(const CVekInstallerArray& installers, CVekInstallerArray& failed,
                               CVekUpdateProgressHandler* handler, CVekUpdateProgress* progress);
  // Uploads log files; appends the uploaded ones to `uploaded`.
  virtual bool UploadLog(const CVekStringArray& logs, CVekStringArray& uploaded, CVekUpdateProgressHandler* handler,
                         CVekUpdateProgress* progress, CVekFileProgress* file_progress) = 0;
  // Result of the last connection test (CVekConnectionStatus).
  virtual int GetConnectionStatus();
  // Whether the source's server answers now (before anything is sent);
  // false with `reason` in words. Sources without a server always answer.
  virtual bool TestConnection(std::string& reason);
  // After DownloadUpdateManifest found nothing: one sentence for the user
  // naming why (no enabled path, a path that does not exist, a path without
  // manifests, ...), as a text of the language modules. This default judges
  // the enabled distribution paths as folders; sources that fetch otherwise
  // say what they tried.
  virtual CVekProgressText DescribeMissingManifests() const;
  // The manifests that the last DownloadUpdateManifest found but could not
  // fetch (a link leading outside the distribution, a FIFO, a read or write
  // error), each with the reason; they are not among its results.
  const std::vector<std::pair<std::string, std::string>>& GetRefusedManifests() const {
    return m_arrRefusedManifests;
  }

  void SetDestination(const std::string& value) { m_strDestination = value; }
  const std::string& getDestination() const { return m_strDestination; }
  void SetSourceManifest(const std::string& value) { m_strSourceManifest = value; }
  const std::string& GetSourceManifest() const { return m_strSourceManifest; }
  void SetTargetManifest(const std::string& value) { m_strTargetManifest = value; }
  const std::string& GetTargetManifest() const { return m_strTargetManifest; }
  void SetSourceInstaller(const std::string& value) { m_strSourceInstaller = value; }
  const std::string& GetSourceInstaller() const { return m_strSourceInstaller; }
  void SetTargetLog(const std::string& value) { m_strTargetLog = value; }
  const std::string& GetTargetLog() const { return m_strTargetLog; }
  void SetUpdateContentFlag(uint8_t value) { m_nUpdateContentFlag = value; }
  uint8_t GetUpdateContentFlag() const { return m_nUpdateContentFlag; }
  void SetDistributionPath_Array(const CVekStringArray& paths) { m_arrDistributionPaths = paths; }
  void SetDistributionPath_ArrayObjects(const CVekDistributionPathArray& paths) {
    if (&paths != &m_arrDistributionPathObjects) m_arrDistributionPathObjects = paths;
  }
  const CVekDistributionPathArray& GetDistributionPath_ArrayObjects() const { return m_arrDistributionPathObjects; }

  // True when `list` holds `name` (exact comparison).
  static bool FileIsDownloaded(const std::string& name, const CVekStringArray& list);

  // The local folder of an installer under `root` (root, then the parent
  // component's name when there is one) and its file in that folder.
  static std::string InstallerFolder(const std::string& root, const CVekInstaller& installer);
  static std::string InstallerFile(const std::string& root, const CVekInstaller& installer);
  // The most a download of `installer` may bring, from the size its
  // manifest gives (megabytes, with one to spare for the encryption); 0
  // when the manifest gives none (the transfer's fixed ceiling holds).
  static uint64_t DownloadBoundOf(const CVekInstaller& installer);
  // The most a downloaded manifest may have, whatever a server lists.
  static constexpr uint64_t kManifestDownloadLimit = 64ull << 20;

 protected:
  // Appends the local manifests (Destination + TargetManifest + "*.xmc"),
  // sorted without regard to case. True when `manifests` is non-empty.
  virtual bool findManifest(CVekStringArray& manifests, CVekUpdateProgressHandler* handler,
                            CVekUpdateProgress* progress);
  // The installer file under Destination is present and correct: checksum
  // "NO", recorded in the folder's checksum file (unless skip_checksum_file)
  // or its MD5 matches (then it is recorded). A file whose MD5 differs is
  // deleted with its record. The recorded checksum only spares copying and
  // hashing again here; the updater hashes every installer before it runs.
  virtual bool verifyInstaller(CVekInstaller& installer, bool skip_checksum_file);
  // The installer file under Destination exists.
  virtual bool checkFile(const CVekInstaller& installer, CVekUpdateProgressHandler* handler,
                         CVekUpdateProgress* progress);
  // Copies `source` to Destination + `relative` through "<target>.lock"
  // (creating the target's folders) with platform::LandFile: bytes only,
  // readable by everyone, no link followed below Destination, and a source
  // that leads outside `source_root` (when not empty) refused. Reports the
  // transfer to `file_progress` when given, which may skip or stop it;
  // EndDownloadFile only for a copy that finished. True when the file is in
  // place.
  bool copyFile(const std::string& source, const std::string& source_root, const std::string& relative,
                CVekFileProgress* file_progress);

  // Reports the action (CVekUpdateProgress::SetAction) when handler and
  // progress exist.
  static void Report(CVekUpdateProgressHandler* handler, CVekUpdateProgress* progress, CVekProgressSeverity severity,
                     int textId, std::vector<std::string> args = {});
  static void Report(CVekUpdateProgressHandler* handler, CVekUpdateProgress* progress, CVekProgressSeverity severity,
                     const CVekProgressText& text) {
    Report(handler, progress, severity, text.nTextId, text.arrArgs);
  }
  // Adds one to the total progress and notifies.
  static void Step(CVekUpdateProgressHandler* handler, CVekUpdateProgress* progress);
  // Lists the non-directory entries of `folder` ending in ".xmc" (any case).
  static CVekStringArray ListManifests(const std::string& folder);

  std::string m_strDestination;
  std::string m_strSourceManifest;
  std::string m_strTargetManifest;
  std::string m_strSourceInstaller;
  std::string m_strTargetLog;
  uint8_t m_nUpdateContentFlag = kContentOrdinary;
  CVekStringArray m_arrDistributionPaths;
  CVekDistributionPathArray m_arrDistributionPathObjects;
  int m_nConnectionStatus = CVekConnectionStatus::kUnknown;
  // Why the last copyFile failed ("" until one fails).
  std::string m_strLastCopyError;
  // Manifests of the last DownloadUpdateManifest that could not be fetched:
  // (path on the distribution, reason).
  std::vector<std::pair<std::string, std::string>> m_arrRefusedManifests;
};

// The base of the network and installer-queue sources: files arrive as
// in-progress copies named "<name>.lock". Installers are verified,
// decrypted into their final name and checked against the manifest's
// checksum; manifests keep the suffix until the updater confirms that a run
// completed (CompleteUpdateManifest).
//
// Used by one thread at a time, like every source.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/VekFileSource.h"

class CVekFileSourceEncrypted : public CVekFileSource {
 public:
  CVekFileSourceEncrypted() = default;
  ~CVekFileSourceEncrypted() override = default;

  // Renames every "<x>.xmc.lock" of `manifests` to "<x>.xmc" (replacing an
  // existing file); other paths are left alone. Always true.
  bool CompleteUpdateManifest(const CVekStringArray& manifests) override;

 protected:
  // Replaces `manifests` with the "*.xmc" and "*.xmc.lock" files of
  // Destination + TargetManifest, sorted without regard to case. True when
  // there is at least one.
  bool findManifest(CVekStringArray& manifests, CVekUpdateProgressHandler* handler,
                    CVekUpdateProgress* progress) override;
  // Brings "<installer file>.lock" into place: with checksum "NO" it is
  // moved unchanged; when its MD5 differs from the checksum it is taken to
  // be encrypted and decrypted into the installer file (the lock file is
  // then deleted; a failure is reported with message 10006); a lock file
  // that already has the checksum is not accepted. Then the installer file
  // is verified afresh (its MD5 computed, not taken from the checksum file).
  bool checkFile(const CVekInstaller& installer, CVekUpdateProgressHandler* handler,
                 CVekUpdateProgress* progress) override;
  // Decrypts `source` into `target` and gives it the source's times. False
  // when the decryption fails.
  virtual bool decryptFile(const std::string& source, const std::string& target);

  // What the network sources share.
  //
  // A manifest name from a server listing that may become a local file
  // name: not empty, not "." or "..", no separator, no control character.
  // A listing that holds any other name is not to be trusted at all.
  static bool IsAcceptableManifestName(const std::string& name);
  // An acceptable name that is a manifest's (ends in ".xmc", any case):
  // only those are fetched into the local manifest folder.
  static bool IsManifestName(const std::string& name);
  // Deletes every file of the local manifest folder `folder` that is not a
  // name of `listed` or such a name + ".lock" (read-only ones too; folders
  // stay): the folder holds only what a listing may put there. Call it only
  // after a complete, trusted listing of every server folder asked for: a
  // listing that failed or covered nothing says nothing about which
  // manifests the server still has.
  static void CleanManifestFolder(const std::string& folder, const std::vector<std::string>& listed);
  // The first of `names` that is not acceptable, printable (control
  // characters as "?"), or "" when all are.
  static std::string FirstRefusedName(const std::vector<std::string>& names);
  // Reports `message` to the handler as a CVekUpdaterException; throws it
  // when the handler leaves it unhandled. Nothing without a handler.
  static void ReportError(CVekUpdateProgressHandler* handler, const std::string& message);
  // The server folders a manifest check lists: only `manifest_folder` for
  // the manifest-folder check (content flag 7), else the enabled
  // distribution paths in order, `manifest_folder` among them only for an
  // ordinary check (flag 5).
  std::vector<std::string> ServerFoldersToList(const std::string& manifest_folder) const;
  // The size of a local download, not through a link; nullopt when no
  // regular file has the name.
  static std::optional<uint64_t> LocalDownloadSize(const std::string& path);
  // Removes what lies under a download's name when it is not a regular file
  // (a link, a folder, a FIFO): a download is never written through it.
  static void ClearNonFile(const std::string& path);
  // Why the last fetch of FetchAndCheck did not bring the file (the server's
  // or the wrapper's reason); set by the fetch, appended to message 10005
  // (and to a kFailNow report when set).
  std::string m_strFetchError;
  // What one download call of an installer came to, and what the passes of
  // FetchAndCheck then came to.
  enum class CVekFetchResult { kFetched, kRetry, kFailNow, kStop };
  enum class CVekPassOutcome { kVerified, kFailed, kStopped };
  // Up to three passes of bringing `installer` into place: when
  // `needs_download` says so, up to `calls_per_pass` calls of `fetch`
  // (kRetry reports message 10005 and calls again, kFailNow reports
  // `fail_now` and fails at once, kStop reports message 10015 and ends
  // without a check; all calls used up fails), then checkFile; a failed
  // check reports message 10004, deletes the lock file and the installer
  // file and starts the next pass.
  CVekPassOutcome FetchAndCheck(const CVekInstaller& installer, int calls_per_pass, const CVekProgressText& fail_now,
                                const std::function<bool()>& needs_download,
                                const std::function<CVekFetchResult()>& fetch, CVekUpdateProgressHandler* handler,
                                CVekUpdateProgress* progress);
  // Uploads each log with `upload` (true when it went), reporting messages
  // 10012 and 10013 and a progress step per file; the uploaded ones are
  // appended to `uploaded`. True when all went.
  static bool UploadEach(const CVekStringArray& logs, CVekStringArray& uploaded, CVekUpdateProgressHandler* handler,
                         CVekUpdateProgress* progress, const std::function<bool(const std::string&)>& upload);
};

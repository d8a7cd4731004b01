// Manifests and installers from an HTTP update server, through the server
// scripts of CVekHTTPWrapper; log files go back to it.
//
// Server layout (paths below the wrapper's virtual folder):
//   <distribution path>*.xmc          encrypted manifests, listed per
//                                     enabled distribution path (server
//                                     folders such as "/Manifestfiles/")
//   SourceInstaller + <component>/<file>   installers, usually encrypted
//   TargetLog                         where log files are uploaded
//
// Every download lands under its final name + ".lock" and is brought into
// place by CVekFileSourceEncrypted::checkFile (installers: decrypted and
// verified) or CompleteUpdateManifest (manifests, after a completed run).
// Everything the server sends is outside input: a listed manifest name that
// would leave the local manifest folder is refused, and no download is
// written through a link in the download folder.
//
// Errors of the server are reported to the handler as CVekUpdaterException;
// one the handler leaves unhandled is thrown to the caller. Used by one
// thread at a time; the wrapper is borrowed and must outlive the source.
#pragma once

#include <string>

#include "sources/VekFileSourceEncrypted.h"

class CVekHTTPWrapper;

class CVekFileSourceHTTP : public CVekFileSourceEncrypted {
 public:
  // getHTTPStatus after the user declined to create the download folder.
  static constexpr int kStatusDestinationDeclined = 1000;
  // Results of fileDownload.
  static constexpr int kDownloadDone = 0;
  static constexpr int kDownloadFailed = 1;  // the server stayed silent (see fileDownload)
  static constexpr int kDownloadAborted = 2;
  static constexpr int kDownloadRefused = 3;  // the server answered 420
  // The server sent more than it announced, or the file's deadline passed:
  // not attempted again.
  static constexpr int kDownloadGivenUp = 4;
  // Results of fileUpload.
  static constexpr int kUploadDone = 0;
  static constexpr int kUploadFailed = 1;
  static constexpr int kUploadAborted = 2;
  // Rounds of the wrapper's download attempts that fileDownload makes while
  // the server gives no status at all, with a connection test between them.
  static constexpr int kSilentServerRounds = 3;
  // The server folder of the monthly manifest-folder check (content flag 7).
  static constexpr const char* kManifestFolder = "/Manifestfiles/";

  explicit CVekFileSourceHTTP(CVekHTTPWrapper* wrapper);
  ~CVekFileSourceHTTP() override = default;

  // Tests the connection (ConnectionStatus 0 or 4), asks to create a missing
  // Destination, lists the manifests of the server folders the content flag
  // selects, deletes every local file of the manifest folder the server no
  // longer lists, downloads each listed manifest (bounded by its listed
  // size) to "<name>.lock" with the server's time, and returns the local
  // "*.xmc" and "*.xmc.lock" files. False without a connection, when the
  // download folder is missing, when a listing fails or holds a name that
  // could not be a local file name (nothing local is touched then), when a
  // manifest download fails (message 10031) or when there is no manifest.
  bool DownloadUpdateManifest(CVekStringArray& manifests, CVekUpdateProgressHandler* handler,
                              CVekUpdateProgress* progress, CVekFileProgress* file_progress) override;
  // Fetches each installer to "<file>.lock" and brings it into place with
  // checkFile: up to three passes, each with up to two downloads. Installers
  // that could not be fetched or failed every check are appended to
  // `failed`. A download stopped through the file progress ends the
  // remaining installers (message 10015). Always true.
  bool DownloadInstaller(const CVekInstallerArray& installers, CVekInstallerArray& failed,
                         CVekUpdateManifest* product, CVekUpdateProgressHandler* handler,
                         CVekUpdateProgress* progress, CVekFileProgress* file_progress) override;
  // Uploads each log file into TargetLog ("\" read as "/"); the uploaded
  // ones are appended to `uploaded`. True when all were uploaded.
  bool UploadLog(const CVekStringArray& logs, CVekStringArray& uploaded, CVekUpdateProgressHandler* handler,
                 CVekUpdateProgress* progress, CVekFileProgress* file_progress) override;
  // Names what the last DownloadUpdateManifest tried when it found nothing.
  std::string DescribeMissingManifests() const override;
  bool TestConnection(std::string& reason) override;

  // Downloads `remote` into `target`: a local file of exactly the remote
  // size is fetched again from the start, one of another size is resumed.
  // The remote size bounds the download. kDownloadDone also after an error
  // the handler accepted (the check of the file then decides),
  // kDownloadRefused on 420, kDownloadAborted when the file progress asks
  // to stop, kDownloadGivenUp when the server sent more than the size or
  // the file's deadline passed (the partial file is deleted),
  // kDownloadFailed when the server gave no status in kSilentServerRounds
  // rounds or failed a connection test between them.
  int fileDownload(const std::string& remote, const std::string& target, CVekUpdateProgressHandler* handler,
                   CVekFileProgress* file_progress);
  // Uploads `local` into the remote folder `remote_folder`; a missing local
  // file is a failed upload.
  int fileUpload(const std::string& local, const std::string& remote_folder, CVekUpdateProgressHandler* handler,
                 CVekFileProgress* file_progress);
  // True when `local` must be downloaded: it cannot be opened, or its size
  // differs from `remote_size` (then `size_differs` is set).
  bool fileRequiresDownload(const std::string& remote, const std::string& local, unsigned long remote_size,
                            bool& size_differs);

  int getHTTPStatus() const { return m_nHTTPStatus; }
  void setHTTPStatus(int status) { m_nHTTPStatus = status; }

  // The remote name of an installer: SourceInstaller, the component's
  // folder, the file name.
  std::string RemoteInstallerName(const CVekInstaller& installer) const;

 private:
  CVekHTTPWrapper* m_pWrapper;
  int m_nHTTPStatus = 0;
  // Why the last DownloadUpdateManifest delivered nothing ("" otherwise).
  std::string m_strMissingReason;
};

// Manifests and installers from an FTP server through CVekFTPWrapper; log
// files go back to it.
//
// Server layout (FTP paths):
//   <distribution path>*.xmc               encrypted manifests, listed per
//                                          enabled distribution path (FTP
//                                          folders such as "/Manifestfiles/")
//   SourceInstaller/<component>/<file>     installers, usually encrypted
//   TargetLog<file name>                   uploaded log files
//
// Every download lands under its final name + ".lock" and is brought into
// place by CVekFileSourceEncrypted::checkFile (installers) or
// CompleteUpdateManifest (manifests, after a completed run). Listing names
// are outside input: one that would leave the local manifest folder is
// refused, and no download is written through a link in the download
// folder.
//
// Connection failures of the manifest run are kept in FTPStatus (the
// connection status of the base stays -1); errors of single transfers are
// reported to the handler as CVekUpdaterException, thrown when the handler
// leaves them unhandled. Used by one thread at a time; the wrapper is
// borrowed and must outlive the source.
#pragma once

#include <string>

#include "sources/VekFileSourceEncrypted.h"

class CVekFTPWrapper;

class CVekFileSourceFtp : public CVekFileSourceEncrypted {
 public:
  // GetFTPStatus after the user declined to create the download folder.
  static constexpr int kStatusDestinationDeclined = 1000;
  // Results of fileDownload.
  static constexpr int kDownloadDone = 0;
  static constexpr int kDownloadFailed = 1;
  static constexpr int kDownloadAborted = 2;
  static constexpr int kDownloadNoLocalFolder = 3;
  // The file was not complete by its deadline: not attempted again.
  static constexpr int kDownloadGivenUp = 4;
  // Results of fileUpload.
  static constexpr int kUploadDone = 0;
  static constexpr int kUploadFailed = 1;
  static constexpr int kUploadAborted = 2;
  // The server folder of the monthly manifest-folder check (content flag 7).
  static constexpr const char* kManifestFolder = "/Manifestfiles/";

  explicit CVekFileSourceFtp(CVekFTPWrapper* wrapper);
  ~CVekFileSourceFtp() override = default;

  // Connects (FTPStatus 0, or the connect result of a second attempt), asks
  // to create a missing Destination, lists the manifests of the FTP folders
  // the content flag selects, deletes every local file of the manifest
  // folder the server no longer lists, downloads each listed manifest to
  // "<name>.lock" with the server's time, and returns the local "*.xmc" and
  // "*.xmc.lock" files; a manifest whose download failed is not among them
  // but among GetRefusedManifests. False without a connection, when the
  // download folder is missing, when a listing fails or held a name that
  // could not be a local file name (nothing local is touched then), when
  // the connection is lost during the manifest downloads (message 10031) or
  // when there is no manifest.
  bool DownloadUpdateManifest(CVekStringArray& manifests, CVekUpdateProgressHandler* handler,
                              CVekUpdateProgress* progress, CVekFileProgress* file_progress) override;
  // Fetches each installer to "<file>.lock" and brings it into place with
  // checkFile: up to three passes, each with up to three downloads; a target
  // that already has the remote size is checked without downloading. Those
  // that could not be fetched or failed every check are appended to
  // `failed`; one whose download the file progress stopped is neither failed
  // nor checked (message 10015), and the next one begins. Always true.
  bool DownloadInstaller(const CVekInstallerArray& installers, CVekInstallerArray& failed,
                         CVekUpdateManifest* product, CVekUpdateProgressHandler* handler,
                         CVekUpdateProgress* progress, CVekFileProgress* file_progress) override;
  // Uploads each log file to TargetLog + its file name ("\" read as "/");
  // the uploaded ones are appended to `uploaded`. True when all were.
  bool UploadLog(const CVekStringArray& logs, CVekStringArray& uploaded, CVekUpdateProgressHandler* handler,
                 CVekUpdateProgress* progress, CVekFileProgress* file_progress) override;
  // Names what the last DownloadUpdateManifest tried when it found nothing.
  std::string DescribeMissingManifests() const override;
  bool TestConnection(std::string& reason) override;

  int GetFTPStatus() const { return m_nFTPStatus; }
  void SetFTPStatus(int status) { m_nFTPStatus = status; }

  // The remote name of an installer: SourceInstaller, the component's
  // folder, the file name, joined with single "/".
  std::string RemoteInstallerName(const CVekInstaller& installer) const;

  // True when `local` must be downloaded: no connection, no local file, or
  // its size differs from the remote one.
  bool fileRequiresDownload(const std::string& remote, const std::string& local);
  // Downloads `remote` into `target`, continuing a shorter local file;
  // a local file of exactly the remote size is fetched again from the start.
  // kDownloadDone, kDownloadFailed (reported to the handler unless there was
  // no connection), kDownloadAborted, or kDownloadNoLocalFolder.
  int fileDownload(const std::string& remote, const std::string& target, CVekUpdateProgressHandler* handler,
                   CVekFileProgress* file_progress);
  // Uploads `local` to the remote path `remote`; a missing local file is a
  // failed upload.
  int fileUpload(const std::string& local, const std::string& remote, CVekUpdateProgressHandler* handler,
                 CVekFileProgress* file_progress);

 private:
  CVekFTPWrapper* m_pWrapper;
  int m_nFTPStatus = 0;
  // Why the last DownloadUpdateManifest delivered nothing ("" otherwise).
  std::string m_strMissingReason;
};

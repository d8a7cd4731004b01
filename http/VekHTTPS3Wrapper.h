// CVekHTTPS3Wrapper: the HTTP file source's transfers against a storage web
// service instead of the update server's scripts. The service keeps files in
// buckets and folders and is called with form requests to `HostPath` +
// operation name on `Domain`; its answers are small XML documents in the
// namespace `DefaultNamespace`. Files travel as Base64 text: downloads in
// parts ("downloadData" by byte range) whose size adapts to the measured
// speed, uploads in one request checked by the MD5 the service returns.
//
// Every request carries "Bucket", "Folder", "AccessKeyID" and
// "SecretAccessKey" (the service takes the secret as a form parameter, and
// "downloadData" even in the query string): the secret is never logged,
// printed or kept in the error text, and addresses that carry it are never
// shown.
//
// The folder parameter is `Folder` and the folder part of the remote path
// joined with one "/" between them; one leading and one trailing "/" of the
// joined text are then removed ("vek" + "/Manifestfiles/" gives
// "vek/Manifestfiles").
//
// Everything the service sends is hostile: sizes are checked, Base64 is
// decoded only up to the size of the part asked for, a reply without data
// ends a download as failed, and downloads are never written through a
// link. Used by one thread at a time like its base; SetAborted may be called
// from another thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/VekHTTPWrapper.h"

namespace vek::platform {
class IVekClock;
}

// A reply of the storage service (the caller owns it).
struct CVekServiceReply {
  long status = 0;
  std::string body;
};

class CVekHTTPS3Wrapper : public CVekHTTPWrapper {
 public:
  // Part sizes of downloads (bytes) and the part durations that change them
  // (milliseconds of wall time).
  static constexpr unsigned long kFirstPartSize = 102400;
  static constexpr unsigned long kMinPartSize = 10240;
  static constexpr unsigned long kMaxPartSize = 104857600;
  static constexpr uint64_t kFastPartMs = 8000;
  static constexpr uint64_t kSlowPartMs = 11000;
  // Attempts while no reply arrives: service calls, and each download part.
  static constexpr int kServiceAttempts = 3;
  static constexpr int kPartAttempts = 2;
  // Read time-outs (seconds): the default, listings and sizes, the probe.
  static constexpr int kDefaultReadTimeout = 60;
  static constexpr long kListingReadTimeout = 20;
  static constexpr long kProbeReadTimeout = 10;
  // The connection test's probe file and its exact size.
  static constexpr const char* kProbePath = "/Downloadfiles/isOnline.txt";
  static constexpr unsigned long kProbeSize = 60;
  // Download results besides 200.
  static constexpr long kDownloadBadPath = -1;     // an empty remote or local path
  static constexpr long kDownloadCannotOpen = -2;  // the local file cannot be written
  static constexpr long kDownloadIncomplete = 0;   // missing remotely, or parts missing or malformed
  // Upload results.
  static constexpr long kUploadDone = 0;
  static constexpr long kUploadFailed = -1;
  // The expiry of pre-signed addresses, from now (seconds).
  static constexpr int64_t kPreSignedLifetime = 108000;

  CVekHTTPS3Wrapper();
  ~CVekHTTPS3Wrapper() override;

  // SetClock (of the base) sets the clock that times the download parts
  // (wall time; default the system clock) and the download deadlines.

  // The files of `folder` whose name has exactly `extension` (the text from
  // its last "."); appends name, `folder`, size text and time per file.
  // False (nothing appended, the error text set) when the service gives no
  // reply, a status other than 200, or a reply that is not the listing
  // document (a maintenance page): that is no statement about which files
  // the service has. A listing document without entries is an empty
  // folder.
  bool GetFileListing(const std::string& extension, std::vector<std::string>& names, std::vector<FILETIME>& times,
                      std::vector<std::string>& sizes, std::vector<std::string>& folders,
                      std::string folder) override;
  // Downloads `remotePath` in parts into `localPath` (see kFirstPartSize):
  // 200 when the local file then has `expectedSize` bytes (a local file that
  // already has it is not fetched again: EndDownloadFile with 0 bytes);
  // kDownloadIncomplete when the service does not have the file
  // (`expectedSize` 0), a part brings no data, more data than asked for or
  // less, or no reply; kDownloadCannotOpen, kDownloadBadPath;
  // kDownloadTimedOut when the parts were not all there by the file's
  // deadline (checked between parts). `resume` is
  // not used: a partial local file is always continued unless `overwrite`.
  long Downloadfile(const std::string& remotePath, const std::string& localPath, bool overwrite,
                    CVekFileProgress* progress, unsigned long& expectedSize, bool resume) override;
  // Without a size nothing can be asked for: does nothing, returns 0.
  long Downloadfile(const std::string& remotePath, const std::string& localPath, bool overwrite,
                    CVekFileProgress* progress, bool resume) override;
  long UploadFile(const std::string& localPath, const std::string& destination, CVekFileProgress& progress,
                  unsigned long expectedSize) override;
  // Uploads the local file as Base64 into `Folder` + `destination`:
  // kUploadDone when the service answers with the file's MD5 (lower-case
  // hexadecimal), else kUploadFailed (also for a path without a folder).
  long UploadFile(const std::string& localPath, const std::string& destination,
                  CVekFileProgress& progress) override;
  // The size the service lists for the file; 0 when it has none.
  unsigned long getRemoteSize(const std::string& remotePath) override;
  // 0 when the probe file `Folder` + kProbePath has exactly kProbeSize
  // bytes, else -1.
  int CheckConnection(CVekHTTPConfiguration& config, bool apply) override;

  // The service's MD5 text for the file; "" when none.
  virtual std::string getRemoteChecksum(const std::string& remotePath);
  // "getMD5ChecksumForFile" or "getFileInformation" for `fileName` in
  // `folder` (one leading and one trailing "/" removed, nothing added);
  // null without a reply.
  virtual std::unique_ptr<CVekServiceReply> executeGetFileInformation(const std::string& fileName,
                                                                      const std::string& folder, bool checksum);
  // The listing of `Folder` + `folder`; null without a reply.
  virtual std::unique_ptr<CVekServiceReply> executeGetListOfFileNameForDownload(const std::string& folder,
                                                                                bool withChecksum);
  // A pre-signed address of the file valid for 30 hours; "-1" when the
  // service does not answer. The address grants access: show it only to
  // whoever asked for it.
  virtual std::string GetDowloadString(const std::string& remotePath);

  // Decodes one part (at most `maxBytes`), writes and flushes it. False when
  // the text decodes to more than `maxBytes` or cannot be written.
  bool WriteDownloadPartsToFile(const std::string& base64, std::FILE* file, size_t maxBytes, size_t* written);

  // The next part size after a part of `current` bytes took `durationMs`.
  static unsigned long NextPartSize(unsigned long current, uint64_t durationMs);
  // `Folder` joined with `folder` as the folder parameter (see above).
  static std::string FolderParameter(const std::string& base, const std::string& folder);
  // The text of the first "base64Binary" element of a downloadData reply,
  // or nullopt when there is none (an error page) or it is empty.
  static std::optional<std::string_view> ExtractBase64Binary(std::string_view reply);

  int DefaultReadTimeout = kDefaultReadTimeout;

 private:
  // The address of `operation`; "" (and the error text set) when Domain,
  // Port or HostPath cannot make one.
  std::string OperationUrl(const std::string& operation);
  // The parameters every call carries, with the folder parameter.
  std::vector<std::pair<std::string, std::string>> CommonParameters(const std::string& folderParameter) const;
  std::unique_ptr<CVekServiceReply> Call(const std::string& operation,
                                         const std::vector<std::pair<std::string, std::string>>& params,
                                         int attempts);
};

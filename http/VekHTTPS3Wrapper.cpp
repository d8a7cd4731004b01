/*
 * Talks to a storage web service with form requests built from the configuration: OperationUrl
 * makes the address, CommonParameters adds bucket, folder and credentials, and Call sends them and
 * returns status and body. The listing, size, checksum, upload and pre-signed address calls parse
 * the XML reply with the service namespace bound to "tmp". Downloads do not use Call: they ask
 * downloadData for byte ranges in a loop, decode each Base64 part and append it to the local file.
 * The part size grows or shrinks with each part's measured time, and a deadline derived from the
 * expected size bounds the whole loop. CheckConnection chains getRemoteSize and Downloadfile on a
 * probe file, and CReadTimeout scopes read time-outs to single calls.
 */
#include "http/VekHTTPS3Wrapper.h"

#include <cryptopp/hex.h>
// Crypto++ only declares its Weak namespace, which holds MD5, when this macro is defined before
// md5.h is included.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>

#include "http/VekBase64.h"
#include "http/VekHTTPReplyParser.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "platform/xml.h"

namespace {

namespace vp = vek::platform;

// Operation names that OperationUrl appends to HostPath; withChecksum picks kOpList or
// kOpListNoChecksum, and the checksum flag picks kOpChecksum or kOpFileInformation.
constexpr const char* kOpList = "getListOfFileNameForDownload";
constexpr const char* kOpListNoChecksum = "getListOfFileNameForDownloadNoChecksum";
constexpr const char* kOpFileInformation = "getFileInformation";
constexpr const char* kOpChecksum = "getMD5ChecksumForFile";
constexpr const char* kOpDownload = "downloadData";
constexpr const char* kOpUpload = "uploadDataAsBase64EncodedString";
constexpr const char* kOpPreSigned = "getPreSignedObjectUrl";
// Replies other than downloadData parts are small documents.
constexpr size_t kMaxServiceReply = 16u * 1024 * 1024;

// Removes at most one slash at each end: "/a/b//" becomes "a/b/", and "/" becomes "" because the
// second test sees an empty string.
std::string StripOneSlash(std::string text) {
  if (!text.empty() && text.front() == '/') text.erase(0, 1);
  if (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// Sets the read time-out for one operation and restores the default after.
class CReadTimeout {
 public:
  // Applies `seconds` at once and `restore` in the destructor, so the time-out covers exactly the
  // enclosing block, including early returns.
  CReadTimeout(std::function<void(long)> set, long seconds, long restore) : m_set(std::move(set)), m_nRestore(restore) {
    m_set(seconds);
  }
  ~CReadTimeout() { m_set(m_nRestore); }

 private:
  // The lambdas passed in capture `this`, so a CReadTimeout must not outlive the wrapper that made
  // it.
  std::function<void(long)> m_set;
  long m_nRestore;
};

// The parsed reply with the service's namespace bound to "tmp"; false when
// it is no XML.
bool LoadReply(vp::CVekXmlDocument& doc, const std::string& body, const std::string& ns) {
  // The prefix is bound only after a successful load; every query below selects through "tmp:".
  if (!doc.LoadMemory(body)) return false;
  doc.AddNamespace("tmp", ns);
  return true;
}

// Returns "" when the file cannot be read. The digest is hex-encoded in upper case and then
// lowered, so UploadFile compares it with the service's text as lower-case hexadecimal.
std::string Md5Lower(const std::string& path) {
  const std::optional<std::string> content = vp::ReadWholeFile(path);
  if (!content) return {};
  CryptoPP::Weak::MD5 md5;
  unsigned char digest[CryptoPP::Weak::MD5::DIGESTSIZE];
  md5.CalculateDigest(digest, reinterpret_cast<const unsigned char*>(content->data()), content->size());
  return vp::ToLower(vp::HexUpper(digest, sizeof digest));
}

}  // namespace

// DefaultReadTimeout already holds kDefaultReadTimeout here, because member initialisers run
// before the constructor body.
CVekHTTPS3Wrapper::CVekHTTPS3Wrapper() { SetReadTimeout(DefaultReadTimeout); }
CVekHTTPS3Wrapper::~CVekHTTPS3Wrapper() = default;

// Worked: a 102400-byte part in 5000 ms gives 204800; in 12000 ms it gives 81920 (0.8 times,
// truncated). The result is capped at kMaxPartSize and floored at kMinPartSize. Durations from
// 8000 to 11000 ms keep the size.
unsigned long CVekHTTPS3Wrapper::NextPartSize(unsigned long current, uint64_t durationMs) {
  if (durationMs < kFastPartMs) return std::min(kMaxPartSize, current * 2);
  if (durationMs > kSlowPartMs) return std::max(kMinPartSize, static_cast<unsigned long>(current * 0.8));
  return current;
}

// Leaves exactly one slash at the join: "vek" + "Manifestfiles/" gives "vek/Manifestfiles/", which
// is then stripped to "vek/Manifestfiles"; "vek/" + "/x" gives "vek/x". With an empty side the
// other is only stripped.
std::string CVekHTTPS3Wrapper::FolderParameter(const std::string& base, const std::string& folder) {
  std::string joined = base;
  if (!joined.empty() && !folder.empty()) {
    const bool slashBefore = joined.back() == '/';
    const bool slashAfter = folder.front() == '/';
    if (slashBefore && slashAfter) {
      joined.pop_back();
    } else if (!slashBefore && !slashAfter) {
      joined += '/';
    }
  }
  joined += folder;
  return StripOneSlash(std::move(joined));
}

// A text search, not an XML parse. It takes the first occurrence of "base64Binary", the next '>'
// after it, and the text up to the next '<'. For example, "<base64Binary>QUJD</base64Binary>"
// gives "QUJD".
std::optional<std::string_view> CVekHTTPS3Wrapper::ExtractBase64Binary(std::string_view reply) {
  const size_t element = reply.find("base64Binary");
  if (element == std::string_view::npos) return std::nullopt;
  const size_t close = reply.find('>', element);
  if (close == std::string_view::npos) return std::nullopt;
  // "<base64Binary .../>": an empty element.
  const size_t empty = reply.find("/>", element);
  if (empty != std::string_view::npos && empty < close) return std::nullopt;
  const size_t end = reply.find('<', close + 1);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view text = reply.substr(close + 1, end - close - 1);
  if (text.empty()) return std::nullopt;
  return text;
}

// The port defaults to 80 and is always written into the address. Only 443 selects https. Each
// operation name is non-empty, so path.front() is defined.
std::string CVekHTTPS3Wrapper::OperationUrl(const std::string& operation) {
  const CVekHTTPConfiguration& c = *getConfigPointer();
  if (!IsPlainHostName(c.GetDomain())) {
    SetLastError("invalid server address");
    return {};
  }
  int port = 80;
  if (!c.GetPort().empty()) {
    const std::optional<int32_t> number = vp::ParseInt32(c.GetPort());
    if (!number || *number < 1 || *number > 65535) {
      SetLastError("invalid port " + c.GetPort());
      return {};
    }
    port = *number;
  }
  std::string path = c.GetHostPath() + operation;
  if (path.front() != '/') path = "/" + path;
  return (port == 443 ? "https://" : "http://") + c.GetDomain() + ":" + std::to_string(port) + PathEscape(path);
}

std::vector<std::pair<std::string, std::string>> CVekHTTPS3Wrapper::CommonParameters(
    const std::string& folderParameter) const {
  const CVekHTTPConfiguration& c = *const_cast<CVekHTTPS3Wrapper*>(this)->getConfigPointer();
  return {{"Bucket", c.GetBucket()},
          {"Folder", folderParameter},
          {"AccessKeyID", c.GetAccessKeyID()},
          {"SecretAccessKey", c.GetSecretAccessKey()}};
}

// Null when no address can be made or SendRequest fails. A reply with another status is still
// returned with the error text set, so callers must check status or rely on the XML check. Bodies
// are capped at kMaxServiceReply.
std::unique_ptr<CVekServiceReply> CVekHTTPS3Wrapper::Call(
    const std::string& operation, const std::vector<std::pair<std::string, std::string>>& params, int attempts) {
  const std::string url = OperationUrl(operation);
  if (url.empty()) return nullptr;
  auto reply = std::make_unique<CVekServiceReply>();
  if (!SendRequest(url, &params, attempts, kMaxServiceReply, reply->body, reply->status)) return nullptr;
  if (reply->status != 200) SetLastError(operation + ": HTTP status " + std::to_string(reply->status));
  return reply;
}

std::unique_ptr<CVekServiceReply> CVekHTTPS3Wrapper::executeGetListOfFileNameForDownload(const std::string& folder,
                                                                                         bool withChecksum) {
  // Joins the configured Folder here. executeGetFileInformation only strips its folder, so its
  // callers pass an already joined one.
  auto params = CommonParameters(FolderParameter(getConfigPointer()->GetFolder(), folder));
  return Call(withChecksum ? kOpList : kOpListNoChecksum, params, kServiceAttempts);
}

std::unique_ptr<CVekServiceReply> CVekHTTPS3Wrapper::executeGetFileInformation(const std::string& fileName,
                                                                               const std::string& folder,
                                                                               bool checksum) {
  auto params = CommonParameters(StripOneSlash(folder));
  params.emplace_back("Filename", fileName);
  return Call(checksum ? kOpChecksum : kOpFileInformation, params, kServiceAttempts);
}

bool CVekHTTPS3Wrapper::GetFileListing(const std::string& extension, std::vector<std::string>& names,
                                       std::vector<FILETIME>& times, std::vector<std::string>& sizes,
                                       std::vector<std::string>& folders, std::string folder) {
  BeginTransfer();
  std::unique_ptr<CVekServiceReply> reply;
  {
    // The listing gets the short listing time-out, and the default is restored before the reply is
    // examined.
    CReadTimeout timeout([this](long s) { SetReadTimeout(s); }, kListingReadTimeout, DefaultReadTimeout);
    reply = executeGetListOfFileNameForDownload(folder, false);
  }
  // No reply, an error status or a page that is not the service's listing
  // document (whose root element is in the service's namespace) says
  // nothing about which files the service has.
  if (!reply) {
    SetLastError("the listing of " + folder + " failed: the storage service did not answer" +
                 (GetLastHTTPError().empty() ? std::string() : " (" + GetLastHTTPError() + ")"));
    return false;
  }
  if (reply->status != 200) {
    SetLastError("the listing of " + folder + " failed: the storage service answered HTTP status " +
                 std::to_string(reply->status));
    return false;
  }
  vp::CVekXmlDocument doc;
  // "/tmp:*" requires the root element to be in the service namespace; this tells a listing apart
  // from any other well-formed page.
  if (!LoadReply(doc, reply->body, getConfigPointer()->GetDefaultNamespace()) || !doc.SelectSingleNode("/tmp:*")) {
    SetLastError("the listing of " + folder + " failed: the storage service's reply is not a listing");
    return false;
  }
  std::vector<vp::CVekXmlNode> nodes;
  doc.SelectNodes("//tmp:FileInformation", nodes);
  // The comparison includes the dot: "a.tar.gz" matches ".gz" but not ".tar.gz", and names without
  // a dot are skipped. A time that is missing or not a number becomes 0, the Unix epoch. Sizes are
  // kept as the text sent.
  for (const vp::CVekXmlNode& node : nodes) {
    const std::string name = node.SelectSingleNode("tmp:FileName").GetText();
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.substr(dot) != extension) continue;
    const std::optional<int64_t> time = vp::ParseInt64(node.SelectSingleNode("tmp:FileLastTimeWriteUnixFileTime").GetText());
    names.push_back(name);
    folders.push_back(folder);
    sizes.push_back(node.SelectSingleNode("tmp:FileLength").GetText());
    times.push_back(vek::http::FileTimeFromUnixTime(time.value_or(0)));
  }
  return true;
}

unsigned long CVekHTTPS3Wrapper::getRemoteSize(const std::string& remotePath) {
  BeginTransfer();
  // Splits at the last '/': "a/b/c.txt" gives name "c.txt" and folder "a/b"; without a slash the
  // whole path is the name and the folder is "".
  const size_t cut = remotePath.rfind('/');
  const std::string name = cut == std::string::npos ? remotePath : remotePath.substr(cut + 1);
  const std::string folderPart = cut == std::string::npos ? std::string() : remotePath.substr(0, cut);
  std::unique_ptr<CVekServiceReply> reply;
  {
    CReadTimeout timeout([this](long s) { SetReadTimeout(s); }, kListingReadTimeout, DefaultReadTimeout);
    reply = executeGetFileInformation(name, FolderParameter(getConfigPointer()->GetFolder(), folderPart), false);
  }
  if (!reply) return 0;
  vp::CVekXmlDocument doc;
  if (!LoadReply(doc, reply->body, getConfigPointer()->GetDefaultNamespace())) return 0;
  std::vector<vp::CVekXmlNode> nodes;
  doc.SelectNodes("//tmp:FileInformation", nodes);
  for (const vp::CVekXmlNode& node : nodes) {
    // The first entry with exactly this name decides. A bad or out-of-range size then returns 0,
    // the same as an absent file.
    if (node.SelectSingleNode("tmp:FileName").GetText() != name) continue;
    const std::optional<int64_t> size = vp::ParseInt64(node.SelectSingleNode("tmp:FileLength").GetText());
    // Sizes beyond what a download can be asked for count as unknown.
    if (!size || *size < 0 || static_cast<uint64_t>(*size) > UINT32_MAX) return 0;
    return static_cast<unsigned long>(*size);
  }
  return 0;
}

std::string CVekHTTPS3Wrapper::getRemoteChecksum(const std::string& remotePath) {
  BeginTransfer();
  const size_t cut = remotePath.rfind('/');
  const std::string name = cut == std::string::npos ? remotePath : remotePath.substr(cut + 1);
  const std::string folderPart = cut == std::string::npos ? std::string() : remotePath.substr(0, cut);
  std::unique_ptr<CVekServiceReply> reply;
  {
    CReadTimeout timeout([this](long s) { SetReadTimeout(s); }, kListingReadTimeout, DefaultReadTimeout);
    reply = executeGetFileInformation(name, FolderParameter(getConfigPointer()->GetFolder(), folderPart), true);
  }
  if (!reply) return {};
  vp::CVekXmlDocument doc;
  if (!LoadReply(doc, reply->body, getConfigPointer()->GetDefaultNamespace())) return {};
  // The checksum is the text of the first tmp:string element anywhere in the reply.
  return doc.SelectSingleNode("//tmp:string").GetText();
}

bool CVekHTTPS3Wrapper::WriteDownloadPartsToFile(const std::string& base64, std::FILE* file, size_t maxBytes,
                                                 size_t* written) {
  // Decoding is bounded before anything is written. The flush after each part means a stopped
  // download leaves complete parts on disk, which the next call resumes from.
  const std::optional<std::string> bytes = vek::http::Base64DecodeBounded(base64, maxBytes);
  if (!bytes) return false;
  if (std::fwrite(bytes->data(), 1, bytes->size(), file) != bytes->size()) return false;
  if (std::fflush(file) != 0) return false;
  if (written) *written = bytes->size();
  return true;
}

long CVekHTTPS3Wrapper::Downloadfile(const std::string&, const std::string&, bool, CVekFileProgress*, bool) {
  return 0;
}

// The result is 200, kDownloadIncomplete, kDownloadTooLarge, kDownloadTimedOut,
// kDownloadCannotOpen or kDownloadBadPath. Only 200 means the local file has exactly expectedSize
// bytes.
long CVekHTTPS3Wrapper::Downloadfile(const std::string& remotePath, const std::string& localPath, bool overwrite,
                                     CVekFileProgress* progress, unsigned long& expectedSize, bool) {
  BeginTransfer();
  if (remotePath.empty() || localPath.empty()) return kDownloadBadPath;
  if (expectedSize == 0 || expectedSize == kSizeNotAnnounced) {
    // The service lists no size for a file it does not have: an empty
    // local file would pass for the download.
    SetLastError("not on the storage service: " + remotePath);
    return kDownloadIncomplete;
  }
  if (expectedSize > GetDownloadLimit()) {
    // The parts are asked for up to the listed size: a size above what the
    // file may have is refused before any part.
    SetLastError("the storage service lists " + std::to_string(expectedSize) + " bytes for " + remotePath +
                 ", more than the " + std::to_string(GetDownloadLimit()) + " bytes it may have");
    return kDownloadTooLarge;
  }
  // Sets DisableIdleCounter for the rest of the download and clears it on every return.
  struct CIdle {
    std::atomic<bool>& flag;
    explicit CIdle(std::atomic<bool>& f) : flag(f) { flag = true; }
    ~CIdle() { flag = false; }
  } idle(DisableIdleCounter);

  const size_t cut = remotePath.rfind('/');
  const std::string name = cut == std::string::npos ? remotePath : remotePath.substr(cut + 1);
  const std::string folderPart = cut == std::string::npos ? std::string() : remotePath.substr(0, cut);
  const uint64_t expected = expectedSize;

  // With overwrite set, an existing file is deleted. Otherwise a file of exactly the expected size
  // counts as done without a request, a larger one is deleted, and a smaller one is continued:
  // with 400 of 1000 bytes present, start is 400.
  uint64_t start = 0;
  if (vp::PathExists(localPath)) {
    if (overwrite) {
      vp::RemoveFile(localPath);
    } else {
      const uint64_t have = vp::FileSize(localPath).value_or(0);
      if (have == expected && vp::IsPlainFile(localPath)) {
        if (progress) progress->EndDownloadFile(localPath.c_str(), 0);
        return 200;
      }
      if (have > expected) {
        vp::RemoveFile(localPath);
      } else {
        start = have;
      }
    }
  }

  const std::string url = OperationUrl(kOpDownload);
  if (url.empty()) return kDownloadIncomplete;
  auto params = CommonParameters(FolderParameter(getConfigPointer()->GetFolder(), folderPart));
  params.emplace_back("Filename", name);
  std::string base_query;
  // Built once for all parts. Values are form-escaped and keys are used as they stand.
  for (const auto& [key, value] : params) base_query += (base_query.empty() ? "" : "&") + key + "=" + FormEscape(value);

  // Cleared before the loop; SetAborted from another thread or a progress callback can set it to
  // stop between parts.
  Aborted = false;
  if (progress) {
    bool abort = false;
    progress->PercentDone(1, &abort);
    if (abort) Aborted = true;
  }
  // The parts never ask beyond the expected size and each is bounded; the
  // file's deadline bounds a service that trickles them. It is checked on
  // the readings that time the parts, from the first one on.
  const uint64_t deadlineSeconds =
      std::min<uint64_t>(static_cast<uint64_t>(GetDownloadGraceSeconds()) + expected / kDeadlineBytesPerSecond,
                         365ull * 24 * 3600);
  // 0 means the deadline is not yet set. The first part's clock reading fixes it, so time spent
  // before the first request does not count.
  uint64_t deadlineMs = 0;
  bool timedOut = false;

  std::FILE* file = nullptr;
  bool cannotOpen = false;
  uint64_t bytes = 0;
  unsigned long partSize = kFirstPartSize;
  while (!Aborted) {
    // Each request asks for [start, end), and `want` below is end - start. With 250000 bytes
    // expected, the first part is 0 to 102400.
    const uint64_t end = std::min<uint64_t>(start + partSize, expected);
    const std::string partUrl =
        url + "?" + base_query + "&StartIndex=" + std::to_string(start) + "&EndIndex=" + std::to_string(end);
    // Base64 of the part plus the document around it.
    const size_t maxReply = (end - start + 2) / 3 * 4 + 64 * 1024;
    std::string reply;
    long status = 0;
    const uint64_t began = m_pClock->NowMilliseconds();
    if (deadlineMs == 0) deadlineMs = began + deadlineSeconds * 1000;
    if (began >= deadlineMs) {
      timedOut = true;
      break;
    }
    // The clock readings decide between parts; within a part the rest of
    // the deadline bounds the request itself.
    SetRequestTimeLimit(deadlineMs - began);
    const bool replied = SendRequest(partUrl, nullptr, kPartAttempts, maxReply, reply, status);
    SetRequestTimeLimit(0);
    if (!replied) break;
    const uint64_t ended = m_pClock->NowMilliseconds();
    const uint64_t took = ended - began;
    // The file is opened only after the first reply, so a failed first request creates no local
    // file.
    if (!file) {
      const std::string folder = vp::DirectoryOf(localPath);
      if (!folder.empty() && !vp::DirectoryExists(folder)) vp::CreateDirectories(folder);
      // Appends to what is there; never through a link at the name.
      file = vp::OpenFileForFilling(localPath, true);
      if (!file) {
        cannotOpen = true;
        break;
      }
    }
    const std::optional<std::string_view> data = ExtractBase64Binary(reply);
    if (!data) {
      SetLastError(status == 200 ? "the storage service sent no data for " + remotePath
                                 : "downloadData: HTTP status " + std::to_string(status));
      break;
    }
    size_t written = 0;
    const size_t want = static_cast<size_t>(end - start);
    if (!WriteDownloadPartsToFile(std::string(*data), file, want, &written)) {
      SetLastError("the storage service sent more data than asked for, or the file cannot be written: " + localPath);
      break;
    }
    // A part that decodes to fewer bytes than asked for would shift every later part, so the loop
    // stops.
    if (written != want) {
      // The next part would land at the wrong place.
      SetLastError("the storage service sent a short part of " + remotePath);
      break;
    }
    partSize = NextPartSize(partSize, took);
    bytes += written;
    // The part that reaches the expected size is the last one; 100 percent is reported before
    // leaving.
    if (end == expected) {
      if (progress) {
        bool abort = false;
        progress->PercentDone(100, &abort);
        if (abort) Aborted = true;
      }
      break;
    }
    start = end;
    // The deadline is also checked after each part, so a slow part ends the loop before another
    // one is sent.
    if (ended >= deadlineMs) {
      timedOut = true;
      break;
    }
    if (progress) {
      bool abort = false;
      // At least 1 percent; 102400 of 250000 bytes gives 40.
      const long percent = std::max<long>(1, static_cast<long>(start * 100 / expected));
      progress->PercentDone(percent, &abort);
      if (abort) Aborted = true;
    }
    // The last part's bytes per second; a part that took 0 ms counts its byte count as the rate.
    DownloadRate = static_cast<unsigned long>(took > 0 ? written * 1000 / took : written);
  }
  // The file is closed and Aborted cleared on every exit from the loop.
  if (file) std::fclose(file);
  Aborted = false;
  if (timedOut) {
    SetLastError("the download of " + remotePath + " was not complete after " + std::to_string(deadlineSeconds) +
                 " s (the deadline of one file)");
    return kDownloadTimedOut;
  }
  if (cannotOpen) {
    SetLastError("cannot write " + localPath);
    return kDownloadCannotOpen;
  }
  // Success is decided by the size on disk, not by the loop. A missing file reads as UINT64_MAX
  // and never matches. `bytes` counts only this call's parts, so a resumed download reports fewer.
  const long result = vp::FileSize(localPath).value_or(UINT64_MAX) == expected ? 200 : kDownloadIncomplete;
  if (result == 200 && progress) progress->EndDownloadFile(localPath.c_str(), static_cast<unsigned long>(bytes));
  return result;
}

long CVekHTTPS3Wrapper::UploadFile(const std::string& localPath, const std::string& destination,
                                   CVekFileProgress& progress, unsigned long) {
  // expectedSize plays no part in uploads.
  return UploadFile(localPath, destination, progress);
}

long CVekHTTPS3Wrapper::UploadFile(const std::string& localPath, const std::string& destination, CVekFileProgress&) {
  BeginTransfer();
  // The file name is the text after the last platform separator. A path without one fails before
  // the file is read.
  const size_t cut = localPath.rfind(vp::kPathSeparator);
  if (cut == std::string::npos) return kUploadFailed;
  const std::optional<std::string> content = vp::ReadWholeFile(localPath);
  auto params = CommonParameters(FolderParameter(getConfigPointer()->GetFolder(), destination));
  params.emplace_back("Filename", localPath.substr(cut + 1));
  // An unreadable file sends empty text. Md5Lower then returns "", so the upload is reported as
  // unconfirmed.
  params.emplace_back("Base64EncodedString", content ? vek::http::Base64Encode(*content) : std::string());
  std::unique_ptr<CVekServiceReply> reply = Call(kOpUpload, params, kServiceAttempts);
  if (!reply) return kUploadFailed;
  vp::CVekXmlDocument doc;
  if (!LoadReply(doc, reply->body, getConfigPointer()->GetDefaultNamespace())) return kUploadFailed;
  const std::string answered = doc.SelectSingleNode("//tmp:string").GetText();
  const std::string local = Md5Lower(localPath);
  // Exact, case-sensitive comparison with the lower-case digest of the local file.
  if (!local.empty() && answered == local) return kUploadDone;
  SetLastError("the storage service did not confirm the upload of " + localPath);
  return kUploadFailed;
}

int CVekHTTPS3Wrapper::CheckConnection(CVekHTTPConfiguration& config, bool apply) {
  // With apply set, the probe runs against the new configuration.
  if (apply) SetConfig(config);
  // A probe of another size fails even when its first bytes arrive.
  if (getRemoteSize(kProbePath) != kProbeSize) {
    if (GetLastHTTPError().empty()) SetLastError("the storage service has no probe file of " +
                                                 std::to_string(kProbeSize) + " bytes");
    return -1;
  }
  // Fails with -1 when there is no temporary folder or the unique file cannot be made. The
  // overwrite flag makes Downloadfile delete the file first, and it is removed again afterwards
  // whatever the result.
  const std::string temp = vp::GetTempFolder();
  if (temp.empty()) return -1;
  // A file of our own in the private temporary folder; the download
  // replaces it.
  const std::string probe = vp::CreateUniqueFile(temp, "isOnline-");
  if (probe.empty()) return -1;
  long result = 0;
  {
    CReadTimeout timeout([this](long s) { SetReadTimeout(s); }, kProbeReadTimeout, DefaultReadTimeout);
    unsigned long expected = kProbeSize;
    // Downloadfile puts `Folder` in front of the path's folder itself.
    result = Downloadfile(kProbePath, probe, true, nullptr, expected, false);
  }
  vp::RemoveFile(probe);
  // 200 here means the probe file arrived with exactly kProbeSize bytes.
  if (result == 200) return 0;
  if (GetLastHTTPError().empty()) SetLastError("the probe file of the storage service is not " +
                                               std::to_string(kProbeSize) + " bytes long");
  return -1;
}

std::string CVekHTTPS3Wrapper::GetDowloadString(const std::string& remotePath) {
  const size_t cut = remotePath.rfind('/');
  const std::string name = cut == std::string::npos ? remotePath : remotePath.substr(cut + 1);
  const std::string folderPart = cut == std::string::npos ? std::string() : remotePath.substr(0, cut);
  // timegm treats the local broken-down time as UTC and gmtime_r converts it back. The text is
  // therefore the local wall time kPreSignedLifetime (30 hours) later, as "YYYY/MM/DD HH:MM";
  // 23:10 gives 05:10 two days on.
  std::tm local = m_pClock->LocalTime();
  const std::time_t later = ::timegm(&local) + kPreSignedLifetime;
  std::tm expires{};
  ::gmtime_r(&later, &expires);
  char text[64];
  std::snprintf(text, sizeof text, "%i/%02i/%02i %02i:%02i", expires.tm_year + 1900, expires.tm_mon + 1,
                expires.tm_mday, expires.tm_hour, expires.tm_min);
  auto params = CommonParameters(FolderParameter(getConfigPointer()->GetFolder(), folderPart));
  params.emplace_back("Filename", name);
  params.emplace_back("Expires", text);
  std::unique_ptr<CVekServiceReply> reply = Call(kOpPreSigned, params, kServiceAttempts);
  // "-1" when there is no reply or the body is not XML. An XML reply of any status yields its
  // first tmp:string text.
  if (!reply) return "-1";
  vp::CVekXmlDocument doc;
  if (!LoadReply(doc, reply->body, getConfigPointer()->GetDefaultNamespace())) return "-1";
  return doc.SelectSingleNode("//tmp:string").GetText();
}

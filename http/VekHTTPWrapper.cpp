/*
 * Carries CVekHTTPWrapper's HTTP traffic over one libcurl easy handle held in a CVekSession, which
 * UpdateConfigHTTP fills from the configuration. Each request resets that handle and applies the
 * shared options in ApplyRequestOptions. A CVekTransfer record on the stack collects what the
 * callbacks WriteToBody, WriteToFile, ReadHeader and OnProgress learn. Server scripts go through
 * SendScript, given addresses through SendRequest, SOAP through a handle of its own in SendSoap,
 * and downloads through DownloadBounded, bounded in size and time. Callers' progress objects are
 * reached through CkHTTPEventMapper in m_pMapper while a public call runs, and SetLastError masks
 * configured secrets in every error text.
 */
#include "http/VekHTTPWrapper.h"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <mutex>
#include <utility>

#include "http/VekHTTPReplyParser.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/strings.h"

namespace {

using vek::http::kMaxReplyBytes;
using vek::http::SplitReplyFields;

// Script paths below the configured RootVz folder; SendScript puts RootVz and a leading slash in
// front of them.
constexpr const char* kScriptOnline = "scripts/isOnline.php";
constexpr const char* kScriptManifest = "scripts/GetManifest.php";
constexpr const char* kScriptRemoteSize = "scripts/GetRemoteFileSize.php";
constexpr const char* kScriptUpload = "scripts/upload_post.php";
constexpr const char* kScriptUploadSimple = "scripts/upload_post_simple.php";
constexpr const char* kScriptCreateDirectory = "scripts/Create_Directory.php";
constexpr const char* kScriptContentList = "scripts/GetContentListWildcard.php";
// The receive buffer of a download (bytes); libcurl's default is 16 KiB.
constexpr long kDownloadBufferSize = CVekHTTPWrapper::kDownloadBufferBytes;
// How much of an error page a download reads before it ends the attempt
// (the page is never written anywhere).
constexpr size_t kMaxErrorPageBytes = 64 * 1024;

// curl_global_init must run only once per process before handles are made; std::call_once keeps
// that even when wrappers are built on several threads.
void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A host name, IPv4 address or bracketed IPv6 address; anything else (a
// "/", "@", ":" or blank that would change what the address means) is
// refused.
bool IsPlainHost(const std::string& host) {
  // 253 characters is the longest DNS name. Inside brackets only hex digits, ':' and '.' pass, so
  // "[::1]" is accepted while "[::1" and "[]" are refused. Outside brackets ':' is refused, so
  // "h:80" cannot carry a port of its own.
  if (host.empty() || host.size() > 253) return false;
  if (host.front() == '[') {
    if (host.back() != ']' || host.size() < 3) return false;
    return std::all_of(host.begin() + 1, host.end() - 1,
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; });
  }
  return std::all_of(host.begin(), host.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
  });
}

bool IsUnreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// Every byte except the unreserved ones (and '/' when kept) becomes %XX in upper-case hex, one
// byte at a time. For example, "a b/é" with keepSlash gives "a%20b/%C3%A9", and without it
// "a%20b%2F%C3%A9".
std::string PercentEncode(std::string_view text, bool keepSlash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c) || (keepSlash && c == '/')) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// Encodes the pairs in their given order as name=value joined by '&'. Both sides are
// percent-encoded, so a blank becomes %20 and never '+'; an empty list gives "".
std::string FormEncode(const std::vector<std::pair<std::string, std::string>>& params) {
  std::string out;
  for (const auto& [name, value] : params) {
    if (!out.empty()) out += '&';
    out += PercentEncode(name, false) + "=" + PercentEncode(value, false);
  }
  return out;
}

// Removes at most one slash: "//x" becomes "/x" and "x" stays "x".
std::string RemoveOneLeadingSlash(std::string path) {
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  return path;
}

bool IsSuccessStatus(long status) { return status >= 200 && status < 300; }

}  // namespace

// The libcurl handle and the settings UpdateConfigHTTP derived from the
// configuration. Used only by the wrapper's thread.
struct CVekHTTPWrapper::CVekSession {
  // Made in the constructor and freed in the destructor; it may be null when curl_easy_init fails,
  // and every request checks that first.
  CURL* curl = nullptr;
  std::string login;
  std::string password;
  std::string proxy;          // "" : no proxy (and the environment ignored)
  long proxyPort = 0;
  std::string proxyUser;
  std::string proxyPassword;
  std::string preProxy;       // a SOCKS proxy in front of the HTTP proxy
  // Passed unchanged to CURLOPT_CONNECT_TO, which lets a host and port be reached at another
  // address.
  std::vector<std::string> connectTo;
  std::string caFile;
  // Seconds. DownloadBounded overwrites both with the download values, and they stay in the
  // session for later requests.
  long connectTimeout = kDefaultConnectTimeout;
  long readTimeout = kDefaultReadTimeout;
  // Upper bounds of both (0: none); see SetTimeoutLimits.
  long connectTimeoutLimit = 0;
  long readTimeoutLimit = 0;
  // Registered on each request and cleared before each perform, so the error reported is the text
  // of the latest attempt.
  char errorBuffer[CURL_ERROR_SIZE] = {};

  // The connect-to entries as libcurl takes them (null when there are
  // none); the caller frees the list after the transfer.
  curl_slist* ConnectToList() const {
    // Keeps the entries in their order; the list is built anew for every attempt because each
    // attempt frees its own.
    curl_slist* list = nullptr;
    for (const auto& entry : connectTo) list = curl_slist_append(list, entry.c_str());
    return list;
  }

  // What every request of the wrapper sets on the freshly reset handle:
  // the URL, time-outs, TLS verification, authentication and the proxies.
  // `connect_to` must live until the transfer ends.
  // The whole of one request without a deadline of its own: twice the
  // connect and read time-outs in force, so that a reply trickling one
  // byte at a time ends too (milliseconds).
  uint64_t RequestDeadlineMs() const {
    // For example, connect 10 s and read 30 s with no limits give 2000 × 40 = 80000 ms; a read
    // limit of 20 s gives 2000 × 30 = 60000 ms.
    const auto limited = [](long value, long limit) { return limit > 0 && limit < value ? limit : value; };
    return 2000ull * static_cast<uint64_t>(limited(connectTimeout, connectTimeoutLimit) +
                                           limited(readTimeout, readTimeoutLimit));
  }

  void ApplyRequestOptions(const std::string& url, curl_slist* connect_to) {
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    // Only http and https are accepted, so no address can switch the handle to another protocol.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are not followed; a 3xx reply arrives as its status with its own body.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "VekUpdateTool");
    // A positive limit below the value takes its place; a limit of 0 leaves the value as it is.
    const auto limited = [](long value, long limit) { return limit > 0 && limit < value ? limit : value; };
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, limited(connectTimeout, connectTimeoutLimit));
    // The read time-out: a reply that brings no byte for that long ends.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, limited(readTimeout, readTimeoutLimit));
    // Checks both the peer's certificate chain and that its name matches the host.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.empty()) {
      curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
      curl_easy_setopt(curl, CURLOPT_CAPATH, "/etc/ssl/certs");
    }
    if (connect_to) curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect_to);
    if (!login.empty()) {
      curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
      curl_easy_setopt(curl, CURLOPT_USERNAME, login.c_str());
      curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
    }
    // Always set, so that libcurl never takes a proxy from the environment.
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
    // An empty exemption list, which also overrides a no_proxy variable of the environment, so
    // every host uses the proxy set above.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    if (!proxy.empty()) {
      // With port 0, the port comes from the proxy address or libcurl's default.
      if (proxyPort > 0) curl_easy_setopt(curl, CURLOPT_PROXYPORT, proxyPort);
      if (!proxyUser.empty()) {
        curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxyUser.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxyPassword.c_str());
      }
      if (!preProxy.empty()) curl_easy_setopt(curl, CURLOPT_PRE_PROXY, preProxy.c_str());
    }
  }
};

// One call of a server script: a GET with the parameters as query, a URL-encoded POST form, or a
// multipart POST carrying the parameters plus one file.
struct CVekHTTPWrapper::CVekScriptCall {
  enum class Kind { kGet, kPostForm, kPostMultipart };
  Kind kind = Kind::kGet;
  std::string script;
  // True: "/" + RootVz + script; false: RootVz + script (made absolute when
  // RootVz is not). Both name the same script below the server's root.
  bool leadingSlash = true;
  // Sent in this order, as the query, the form or the multipart fields.
  std::vector<std::pair<std::string, std::string>> params;
  std::string filePath;  // multipart: the file part "file"
};

namespace {

// What one request writes to and learns; handed to libcurl's callbacks.
struct CVekTransfer {
  CVekHTTPWrapper* wrapper = nullptr;
  CVekHTTPWrapper::CkHTTPEventMapper* mapper = nullptr;
  CURL* curl = nullptr;
  // The wrapper's Aborted flag, which OnProgress reads to stop a transfer.
  const std::atomic<bool>* aborted = nullptr;
  // Body into memory (at most maxBody bytes) ...
  std::string* body = nullptr;
  // WriteToBody takes the smaller of this and kMaxReplyBytes, so a caller can only lower the cap.
  size_t maxBody = kMaxReplyBytes;
  bool tooLarge = false;
  // ... or into a local file (downloads), at most `limit` bytes in all.
  const std::string* filePath = nullptr;
  std::FILE* file = nullptr;
  std::unique_ptr<char[]> fileBuffer;  // the write buffer of `file`; outlives its fclose
  bool resume = false;
  uint64_t resumeFrom = 0;
  bool fileFailed = false;
  int fileErrno = 0;  // why the local file failed
  // UINT64_MAX means no bound of its own.
  uint64_t limit = UINT64_MAX;
  uint64_t fileBytes = 0;  // the local file's length while it is written
  uint64_t received = 0;   // body bytes libcurl handed over
  size_t discarded = 0;    // bytes of an error page read and dropped
  // The deadline of the running download (0: none), on `clock`.
  vek::platform::IVekClock* clock = nullptr;
  uint64_t deadlineMs = 0;
  bool timedOut = false;
  // Progress bookkeeping.
  curl_off_t lastDownloaded = -1;
  curl_off_t lastUploaded = -1;
  int lastPercent = -1;
};

size_t WriteToBody(char* data, size_t size, size_t count, void* user) {
  // The record lives only on the stack of one attempt; each attempt resets the handle before that
  // frame ends, so libcurl keeps no pointer to it.
  auto* t = static_cast<CVekTransfer*>(user);
  const size_t n = size * count;
  // Returning fewer bytes than given makes libcurl end the transfer with a write error; tooLarge
  // tells the callers that the cap was the cause. For example, with a cap of 1000, 900 bytes held
  // and 200 arriving, 1100 exceeds 1000, and nothing of the chunk is kept.
  if (t->body->size() + n > std::min(t->maxBody, kMaxReplyBytes)) {
    t->tooLarge = true;
    return 0;  // stops the transfer
  }
  t->body->append(data, n);
  return n;
}

size_t WriteToFile(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<CVekTransfer*>(user);
  const size_t n = size * count;
  t->received += n;
  long status = 0;
  // Read per chunk; by the time the body arrives, the status line has been read.
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  // Error pages never reach the local file, and only their beginning is
  // read.
  if (status != 200 && status != 206) {
    t->discarded += n;
    // For example, a 70 KiB error page is dropped chunk by chunk, and the first chunk that takes
    // the count past 65536 ends the transfer. An error page never opens the file, so a partial
    // file from an earlier attempt stays untouched.
    return t->discarded > kMaxErrorPageBytes ? 0 : n;
  }
  // The file is opened only when the first body bytes of a 200 or 206 arrive, so a failed reply
  // never truncates the local file.
  if (!t->file) {
    // A server that ignores the range sends the whole file again.
    const bool append = t->resume && status == 206;
    // For example, a resume from 1000 answered with 206 appends at 1000, while a 200 rewrites the
    // file from 0.
    const uint64_t start = append ? t->resumeFrom : 0;
    // A reply that announces more than the file may have is refused before
    // a byte of it is written.
    curl_off_t announced = -1;
    curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    // For example, with a limit of 5000 and a start of 1000, an announced 4500 exceeds the 4000
    // left and is refused; std::min keeps the subtraction from wrapping when start exceeds the
    // limit.
    if (announced >= 0 && static_cast<uint64_t>(announced) > t->limit - std::min(start, t->limit)) {
      t->tooLarge = true;
      return 0;
    }
    // Never through a link planted under the download's name.
    t->file = vek::platform::OpenFileForFilling(*t->filePath, append);
    if (!t->file) {
      t->fileFailed = true;
      // Taken at once, before another call can overwrite errno.
      t->fileErrno = errno;
      return 0;
    }
    // The buffer belongs to the transfer record, so it is still alive when DownloadBounded closes
    // the file.
    vek::platform::UseFillingBuffer(t->file, t->fileBuffer);
    t->fileBytes = start;
  }
  // Past the announced size the reply is not the file: the transfer ends
  // with this buffer, which is not written.
  if (n > t->limit - std::min(t->fileBytes, t->limit)) {
    t->tooLarge = true;
    return 0;
  }
  t->fileBytes += n;
  if (std::fwrite(data, 1, n, t->file) != n) {
    t->fileFailed = true;
    t->fileErrno = errno;
    return 0;
  }
  return n;
}

// libcurl hands over one header line per call; the lower-cased line is matched, so
// "Transfer-Encoding: Chunked" sets the mapper's chunked mode. Returning n accepts every line.
size_t ReadHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<CVekTransfer*>(user);
  const size_t n = size * count;
  const std::string line = vek::platform::ToLower(std::string_view(data, n));
  if (t->mapper && line.rfind("transfer-encoding:", 0) == 0 && line.find("chunked") != std::string::npos) {
    t->mapper->OnChunked();
  }
  return n;
}

// A non-zero return makes libcurl end the transfer. The order is: abort flag, then deadline, then
// the mapper's reports. Without a mapper, only the first two apply.
int OnProgress(void* user, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal,
               curl_off_t uploaded) {
  auto* t = static_cast<CVekTransfer*>(user);
  if (t->aborted->load()) return 1;
  if (t->deadlineMs != 0 && t->clock && t->clock->NowMilliseconds() >= t->deadlineMs) {
    t->timedOut = true;
    return 1;
  }
  CVekHTTPWrapper::CkHTTPEventMapper* m = t->mapper;
  if (!m) return 0;
  // Lets the progress object raise the abort flag; the mapper copies a raised flag into Aborted,
  // which the final return sees.
  m->AbortCheck(m->AbortFlag());
  if (downloaded > 0 && downloaded != t->lastDownloaded) {
    t->lastDownloaded = downloaded;
    curl_off_t speed = 0;
    curl_easy_getinfo(t->curl, CURLINFO_SPEED_DOWNLOAD_T, &speed);
    // Counts include the bytes already on disk from a resume. For example, resumeFrom 1000,
    // downloaded 500 and downloadTotal 2000 give 1500 of 3000, so 50 %.
    const uint64_t bytes = t->resumeFrom + static_cast<uint64_t>(downloaded);
    m->ReceiveRate(bytes, static_cast<unsigned long>(speed));
    // A chunked reply has no total here; ReceiveRate reports its percent from the expected size
    // instead.
    if (!m->IsChunked() && downloadTotal > 0) {
      const uint64_t total = t->resumeFrom + static_cast<uint64_t>(downloadTotal);
      const int percent = static_cast<int>(std::min<uint64_t>(100, bytes * 100 / total));
      // Only a changed percent is reported, so a progress bar sees each value once.
      if (percent != t->lastPercent) {
        t->lastPercent = percent;
        m->PercentDone(percent, m->AbortFlag());
      }
    }
  }
  if (uploaded > 0 && uploaded != t->lastUploaded) {
    t->lastUploaded = uploaded;
    curl_off_t speed = 0;
    curl_easy_getinfo(t->curl, CURLINFO_SPEED_UPLOAD_T, &speed);
    m->UploadRate(static_cast<uint64_t>(uploaded), static_cast<unsigned long>(speed));
    if (uploadTotal > 0) {
      // Upload and download share lastPercent, so a change of either is reported.
      const int percent = static_cast<int>(std::min<curl_off_t>(100, uploaded * 100 / uploadTotal));
      if (percent != t->lastPercent) {
        t->lastPercent = percent;
        m->PercentDone(percent, m->AbortFlag());
      }
    }
  }
  return t->aborted->load() ? 1 : 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Event mapper

CVekHTTPWrapper::CkHTTPEventMapper::CkHTTPEventMapper(CVekHTTPWrapper* wrapper, CVekFileProgress* progress,
                                                      unsigned long expectedSize, const char* name)
    : m_pWrapper(wrapper), m_pProgress(progress), m_nExpectedSize(expectedSize), m_szName(name) {}

// Keeps the flag pointer for later ReceiveRate calls; a raised flag becomes the wrapper's Aborted,
// which OnProgress uses to end the transfer.
void CVekHTTPWrapper::CkHTTPEventMapper::AbortCheck(bool* abort) {
  if (m_pProgress) m_pProgress->AbortCheck(abort);
  m_pAbort = abort;
  if (abort && *abort) m_pWrapper->Aborted = true;
}

void CVekHTTPWrapper::CkHTTPEventMapper::PercentDone(int percent, bool* abort) {
  if (m_pProgress) m_pProgress->PercentDone(percent, abort);
  m_pAbort = abort;
  if (abort && *abort) m_pWrapper->Aborted = true;
}

void CVekHTTPWrapper::CkHTTPEventMapper::OnChunked() { m_bChunked = true; }

// Reports a percent only for a chunked reply during a download. It is rounded half up from the
// expected size: 250 of 1000 gives 25, and 999 of 1000 gives 100. Without an expected size it
// reports a fixed 10.
void CVekHTTPWrapper::CkHTTPEventMapper::ReceiveRate(uint64_t bytes, unsigned long bytesPerSec) {
  m_pWrapper->DownloadRate = bytesPerSec;
  m_pWrapper->UploadRate = bytesPerSec;
  m_nLastBytes = static_cast<uint32_t>(bytes);
  if (!m_bChunked || !m_pWrapper->DownloadfileSemaphore) return;
  long percent = 10;
  if (m_nExpectedSize != 0) {
    const double exact = std::floor(static_cast<double>(bytes) / static_cast<double>(m_nExpectedSize) * 100.0 + 0.5);
    percent = exact >= 100.0 ? 100 : static_cast<long>(exact);
  }
  if (m_pProgress) m_pProgress->PercentDone(percent, m_pAbort);
  if (m_pAbort && *m_pAbort) m_pWrapper->Aborted = true;
}

void CVekHTTPWrapper::CkHTTPEventMapper::UploadRate(uint64_t bytes, unsigned long bytesPerSec) {
  m_pWrapper->UploadRate = bytesPerSec;
  m_nLastBytes = static_cast<uint32_t>(bytes);
}

// ---------------------------------------------------------------------------
// Wrapper

CVekHTTPWrapper::CVekHTTPWrapper()
    : m_pClock(&vek::platform::SystemClock()),
      m_session(std::make_unique<CVekSession>()),
      Config(std::make_unique<CVekHTTPConfiguration>()) {
  InitCurlOnce();
  m_session->curl = curl_easy_init();
}

CVekHTTPWrapper::~CVekHTTPWrapper() {
  if (m_session->curl) curl_easy_cleanup(m_session->curl);
}

unsigned long CVekHTTPWrapper::GetDownloadRate() { return DownloadRate; }
unsigned long CVekHTTPWrapper::GetUploadRate() { return UploadRate; }

// The copy holds only the domain, login, password and root folder; every other field keeps its
// default.
CVekHTTPConfiguration CVekHTTPWrapper::getConfig() const {
  CVekHTTPConfiguration copy;
  copy.SetDomain(Config->GetDomain());
  copy.SetLogin(Config->GetLogin());
  copy.SetPW(Config->GetPW());
  copy.SetRootVz(Config->GetRootVz());
  return copy;
}

CVekHTTPConfiguration* CVekHTTPWrapper::getConfigPointer() { return Config.get(); }
std::string CVekHTTPWrapper::GetLastHTTPError() const { return LastError; }
void CVekHTTPWrapper::SetAborted(bool aborted) { Aborted = aborted; }
bool CVekHTTPWrapper::GetDownloadfileSemaphore() const { return DownloadfileSemaphore; }
void CVekHTTPWrapper::SetDownloadfileSemaphore(bool running) { DownloadfileSemaphore = running; }
bool CVekHTTPWrapper::getDisableIdleCounter() const { return DisableIdleCounter; }

void CVekHTTPWrapper::SetConnectTo(std::vector<std::string> entries) { m_session->connectTo = std::move(entries); }
void CVekHTTPWrapper::SetCAFile(std::string path) { m_session->caFile = std::move(path); }
// A value of 0 or below means no limit.
void CVekHTTPWrapper::SetTimeoutLimits(long connectSeconds, long readSeconds) {
  m_session->connectTimeoutLimit = connectSeconds > 0 ? connectSeconds : 0;
  m_session->readTimeoutLimit = readSeconds > 0 ? readSeconds : 0;
}

// A value of 0 or below restores the default grace.
void CVekHTTPWrapper::SetDownloadDeadline(long graceSeconds) {
  m_nDownloadGraceSeconds = graceSeconds > 0 ? graceSeconds : kDefaultDownloadGraceSeconds;
}

// Null falls back to the system clock, so the deadline code never needs a null check.
void CVekHTTPWrapper::SetClock(vek::platform::IVekClock* clock) {
  m_pClock = clock ? clock : &vek::platform::SystemClock();
}

// The deadline is the grace plus the bound divided by kDeadlineBytesPerSecond; an unbounded
// download gets only the grace. It is capped at one year, and kept at 1 ms or more because 0 means
// no deadline.
void CVekHTTPWrapper::BeginDeadline(uint64_t bound) {
  uint64_t seconds = static_cast<uint64_t>(m_nDownloadGraceSeconds);
  if (bound != UINT64_MAX) seconds += bound / kDeadlineBytesPerSecond;
  // A deadline beyond any real run (and never a wrapped one).
  seconds = std::min<uint64_t>(seconds, 365ull * 24 * 3600);
  m_nDeadlineSeconds = static_cast<long>(seconds);
  m_nDeadlineMs = std::max<uint64_t>(1, m_pClock->NowMilliseconds() + seconds * 1000);
}

// Without a deadline this never fires. Once past it, it records how many seconds were allowed.
bool CVekHTTPWrapper::DeadlinePassed() {
  if (m_nDeadlineMs == 0 || m_pClock->NowMilliseconds() < m_nDeadlineMs) return false;
  SetLastError("the download was not complete after " + std::to_string(m_nDeadlineSeconds) +
               " s (the deadline of one file)");
  return true;
}

// Each non-empty secret, and the percent-encoded form of the secret access key as it would appear
// in an address, is replaced by "***". For example, with password "pw", "login pw failed" becomes
// "login *** failed". The search resumes three characters on, just past the inserted mask.
void CVekHTTPWrapper::SetLastError(std::string text) {
  // Error texts may quote what the session was given; secrets never stay.
  const std::string encodedKey = PercentEncode(Config->GetSecretAccessKey(), false);
  for (const std::string* secret : {&Config->GetPW(), &Config->GetProxyPassword(), &Config->GetSocksPassword(),
                                    &Config->GetSecretAccessKey(), &encodedKey}) {
    if (secret->empty()) continue;
    for (size_t at = text.find(*secret); at != std::string::npos; at = text.find(*secret, at + 3)) {
      text.replace(at, secret->size(), "***");
    }
  }
  LastError = std::move(text);
}

// Proxy and SOCKS fields are copied only when UseProxy is non-zero and are cleared otherwise; the
// session is then rebuilt from the result.
void CVekHTTPWrapper::SetConfig(const CVekHTTPConfiguration& config) {
  Config->SetAccessKeyID(config.GetAccessKeyID());
  Config->SetSecretAccessKey(config.GetSecretAccessKey());
  Config->SetHostPath(config.GetHostPath());
  Config->SetBucket(config.GetBucket());
  Config->SetFolder(config.GetFolder());
  Config->SetDefaultNamespace(config.GetDefaultNamespace());
  Config->SetDomain(config.GetDomain());
  Config->SetLogin(config.GetLogin());
  Config->SetPW(config.GetPW());
  Config->SetRootVz(config.GetRootVz());
  Config->SetPort(config.GetPort());
  Config->SetUseProxy(config.GetUseProxy());
  Config->SetIsAmazonS3(config.GetIsAmazonS3());
  const bool useProxy = config.GetUseProxy() != 0;
  Config->SetProxyHostname(useProxy ? config.GetProxyHostname() : std::string());
  Config->SetProxyUsername(useProxy ? config.GetProxyUsername() : std::string());
  Config->SetProxyPassword(useProxy ? config.GetProxyPassword() : std::string());
  Config->SetProxyPort(useProxy ? config.GetProxyPort() : 0);
  Config->SetPassive(useProxy ? config.IsPassive() : 0);
  Config->SetProxyMode(useProxy ? config.GetProxyMode() : 0);
  Config->SetSocksHostname(useProxy ? config.GetSocksHostname() : std::string());
  Config->SetSocksPassword(useProxy ? config.GetSocksPassword() : std::string());
  Config->SetSocksPort(useProxy ? config.GetSocksPort() : 0);
  Config->SetSocksVersion(useProxy ? config.GetSocksVersion() : 0);
  Config->SetSocksUsername(useProxy ? config.GetSocksUsername() : std::string());
  Config->SetUseIEProxy(config.GetUseIEProxy());
  UpdateConfigHTTP();
}

void CVekHTTPWrapper::UpdateConfigHTTP() {
  CVekSession& s = *m_session;
  s.login = Config->GetLogin();
  s.password = Config->GetPW();
  // Everything proxy-related is cleared first, so a removed proxy does not linger in the session.
  s.proxy.clear();
  s.proxyPort = 0;
  s.proxyUser.clear();
  s.proxyPassword.clear();
  s.preProxy.clear();

  // The system proxy, when enabled, takes precedence over a configured proxy host.
  if (Config->GetUseIEProxy()) {
    // The system proxy: the environment, read once through the context.
    const std::string system = vek::platform::CVekContext::Current()->GetSystemProxy();
    if (!system.empty()) s.proxy = "http://" + system;
  } else if (!Config->GetProxyHostname().empty()) {
    s.proxy = "http://" + Config->GetProxyHostname();
    s.proxyPort = Config->GetProxyPort();
    s.proxyUser = Config->GetProxyUsername();
    s.proxyPassword = Config->GetProxyPassword();
  }

  const int socksVersion = Config->GetSocksVersion();
  // Only versions 4 and 5 with a host name count. Without an HTTP proxy, the SOCKS server becomes
  // the proxy itself, with its user name and, for version 5 only, its password.
  if ((socksVersion == 4 || socksVersion == 5) && !Config->GetSocksHostname().empty()) {
    const std::string scheme = socksVersion == 4 ? "socks4://" : "socks5://";
    const std::string address = Config->GetSocksHostname() + ":" + std::to_string(Config->GetSocksPort());
    if (s.proxy.empty()) {
      s.proxy = scheme + address;
      s.proxyPort = 0;
      s.proxyUser = Config->GetSocksUsername();
      s.proxyPassword = socksVersion == 5 ? Config->GetSocksPassword() : std::string();
    } else {
      // In front of an HTTP proxy the SOCKS credentials can only travel in
      // the address.
      std::string credentials;
      if (!Config->GetSocksUsername().empty()) {
        // Percent-encoded so that an '@' or ':' in a credential cannot split the address; user
        // "a@b" becomes "a%40b".
        credentials = PercentEncode(Config->GetSocksUsername(), false);
        if (socksVersion == 5 && !Config->GetSocksPassword().empty()) {
          credentials += ":" + PercentEncode(Config->GetSocksPassword(), false);
        }
        credentials += "@";
      }
      s.preProxy = scheme + credentials + address;
    }
  }
}

// Port "443" selects https and any other port selects http; the port is not written into the
// address, so the scheme's default port is used. An invalid domain gives "", which callers report
// as an invalid server address.
std::string CVekHTTPWrapper::BaseUrl() const {
  const std::string& host = Config->GetDomain();
  if (!IsPlainHost(host)) return {};
  return (Config->GetPort() == "443" ? "https://" : "http://") + host;
}

// Returns true only when libcurl completed the transfer, whatever its status; `body` then holds
// the reply. Otherwise `body` is empty and LastError says why. Further attempts stop early on a
// reply that is too large, a timeout that used the whole deadline, or an abort.
bool CVekHTTPWrapper::SendScript(const CVekScriptCall& call, int attempts, std::string& body) {
  CVekSession& s = *m_session;
  const std::string base = BaseUrl();
  if (!s.curl || base.empty()) {
    SetLastError("invalid server address");
    return false;
  }
  std::string path = Config->GetRootVz() + call.script;
  // For example, RootVz "vz/" and a script without leading slash give "vz/scripts/isOnline.php",
  // which becomes "/vz/scripts/isOnline.php". RootVz "/vz/" stays as it is.
  if (call.leadingSlash || path.empty() || path.front() != '/') path = "/" + path;
  std::string url = base + PercentEncode(path, true);
  if (call.kind == CVekScriptCall::Kind::kGet && !call.params.empty()) url += "?" + FormEncode(call.params);
  const std::string form = call.kind == CVekScriptCall::Kind::kPostForm ? FormEncode(call.params) : std::string();

  for (int attempt = 0; attempt < attempts; ++attempt) {
    body.clear();
    CURL* curl = s.curl;
    // The reset drops the options of any earlier request (POST fields, a MIME body, a range)
    // before this one is set up.
    curl_easy_reset(curl);
    CVekTransfer t;
    t.wrapper = this;
    t.mapper = m_pMapper;
    t.curl = curl;
    t.aborted = &Aborted;
    t.body = &body;

    curl_slist* connectTo = s.ConnectToList();
    curl_mime* mime = nullptr;

    s.ApplyRequestOptions(url, connectTo);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, ReadHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);

    switch (call.kind) {
      case CVekScriptCall::Kind::kGet:
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        break;
      case CVekScriptCall::Kind::kPostForm:
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, form.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form.size()));
        break;
      case CVekScriptCall::Kind::kPostMultipart: {
        // An upload takes as long as its file needs; the read time-out
        // still ends one that stalls.
        mime = curl_mime_init(curl);
        for (const auto& [name, value] : call.params) {
          curl_mimepart* part = curl_mime_addpart(mime);
          curl_mime_name(part, name.c_str());
          curl_mime_data(part, value.data(), value.size());
        }
        curl_mimepart* file = curl_mime_addpart(mime);
        curl_mime_name(file, "file");
        // libcurl reads the file during the perform; a file that cannot be opened makes the
        // perform fail.
        curl_mime_filedata(file, call.filePath.c_str());
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
        break;
      }
    }

    // A query or listing ends as a whole, however slowly it trickles.
    const uint64_t total_ms = s.RequestDeadlineMs();
    // An upload gets no total time limit; only the read time-out ends it.
    if (call.kind != CVekScriptCall::Kind::kPostMultipart) {
      curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::min<uint64_t>(total_ms, LONG_MAX)));
    }

    s.errorBuffer[0] = '\0';
    const auto began = std::chrono::steady_clock::now();
    const CURLcode rc = curl_easy_perform(curl);
    const auto took_ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count());
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_reset(curl);  // drops the pointers to this call's locals
    // Freed only after the reset, once the handle no longer points at it.
    if (mime) curl_mime_free(mime);
    curl_slist_free_all(connectTo);

    if (t.tooLarge) {
      // Asking again would only bring the same flood.
      SetLastError("reply larger than " + std::to_string(kMaxReplyBytes) + " bytes");
      body.clear();
      return false;
    }
    if (rc == CURLE_OK) return true;
    // A 50 ms tolerance counts a timeout as having used the whole deadline: with 80000 ms, ending
    // after 79960 ms does. An earlier timeout, such as the connect one, is tried again.
    if (rc == CURLE_OPERATION_TIMEDOUT && call.kind != CVekScriptCall::Kind::kPostMultipart && took_ms + 50 >= total_ms) {
      // The whole deadline used up: asking again would trickle as long.
      SetLastError("no complete reply from " + Config->GetDomain() + " within " + std::to_string(total_ms / 1000) +
                   " s (" + call.script + ")");
      break;
    }
    SetLastError(s.errorBuffer[0] ? std::string(s.errorBuffer) : std::string(curl_easy_strerror(rc)));
    // After an abort, no further attempt is made.
    if (Aborted) return false;
  }
  body.clear();
  return false;
}

void CVekHTTPWrapper::SetReadTimeout(long seconds) { m_session->readTimeout = seconds; }
long CVekHTTPWrapper::GetReadTimeout() const { return m_session->readTimeout; }
std::string CVekHTTPWrapper::FormEscape(std::string_view text) { return PercentEncode(text, false); }
std::string CVekHTTPWrapper::PathEscape(std::string_view text) { return PercentEncode(text, true); }
bool CVekHTTPWrapper::IsPlainHostName(const std::string& host) { return IsPlainHost(host); }

// A GET when `form` is null, else a URL-encoded POST. `status` is 0 unless a completed transfer
// returns true; `maxBytes` can only lower the reply cap. A running download deadline also applies.
bool CVekHTTPWrapper::SendRequest(const std::string& url,
                                  const std::vector<std::pair<std::string, std::string>>* form, int attempts,
                                  size_t maxBytes, std::string& body, long& status) {
  CVekSession& s = *m_session;
  status = 0;
  if (!s.curl) return false;
  const std::string encoded = form ? FormEncode(*form) : std::string();
  for (int attempt = 0; attempt < attempts; ++attempt) {
    body.clear();
    CURL* curl = s.curl;
    curl_easy_reset(curl);
    CVekTransfer t;
    t.wrapper = this;
    t.mapper = nullptr;
    t.curl = curl;
    t.aborted = &Aborted;
    t.body = &body;
    t.maxBody = maxBytes;
    t.clock = m_pClock;
    t.deadlineMs = m_nDeadlineMs;
    curl_slist* connectTo = s.ConnectToList();
    s.ApplyRequestOptions(url, connectTo);
    // Every request ends: within the caller's limit, else within the
    // request deadline the time-outs give.
    const uint64_t total_ms = m_nRequestTimeLimitMs > 0 ? m_nRequestTimeLimitMs : s.RequestDeadlineMs();
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::min<uint64_t>(total_ms, LONG_MAX)));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    if (form) {
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, encoded.c_str());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(encoded.size()));
    } else {
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    s.errorBuffer[0] = '\0';
    const auto began = std::chrono::steady_clock::now();
    const CURLcode rc = curl_easy_perform(curl);
    const auto took_ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count());
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_reset(curl);
    curl_slist_free_all(connectTo);
    if (t.tooLarge || body.size() > maxBytes) {
      SetLastError("reply larger than " + std::to_string(std::min(maxBytes, kMaxReplyBytes)) + " bytes");
      body.clear();
      return false;
    }
    // Set only by OnProgress when the running download deadline passed; DeadlinePassed records the
    // text.
    if (t.timedOut) {
      DeadlinePassed();
      body.clear();
      return false;
    }
    if (rc == CURLE_OK) return true;
    // libcurl's own texts (not the address, which may carry a secret).
    if (rc == CURLE_OPERATION_TIMEDOUT) {
      SetLastError("no complete reply from " + Config->GetDomain() + " within " + std::to_string(total_ms / 1000) +
                   " s (" + curl_easy_strerror(rc) + ")");
      // A reply that used up the whole deadline would trickle again.
      if (took_ms + 50 >= total_ms) {
        status = 0;
        break;
      }
    } else {
      SetLastError(curl_easy_strerror(rc));
    }
    // A failed attempt reports status 0, so a partial reply's status never reaches the caller.
    status = 0;
    if (Aborted) break;
  }
  body.clear();
  return false;
}

// Uses a new handle for each call and frees it before returning. The wrapper's connect-to entries
// are not used, and the time-outs are the session defaults, capped by the wrapper's limits.
bool CVekHTTPWrapper::SendSoap(const CVekSoapExchange& exchange, long& status, std::string& reply) {
  status = 0;
  reply.clear();
  CURL* curl = curl_easy_init();
  if (!curl) return false;
  // A session of its own: the wrapper's proxies and credentials stay out;
  // its CA file and time-out limits apply.
  CVekSession own;
  own.curl = curl;
  own.caFile = m_session->caFile;
  own.connectTimeoutLimit = m_session->connectTimeoutLimit;
  own.readTimeoutLimit = m_session->readTimeoutLimit;
  own.login = exchange.user;
  own.password = exchange.password;
  CVekTransfer t;
  t.wrapper = this;
  t.curl = curl;
  t.aborted = &Aborted;
  t.body = &reply;
  own.ApplyRequestOptions(exchange.url, nullptr);
  curl_slist* headers = nullptr;
  for (const std::string& header : exchange.headers) headers = curl_slist_append(headers, header.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, exchange.body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(exchange.body.size()));
  // A GET with the envelope as its body, as the SOAP GET binding of the
  // peers expects.
  if (exchange.get) curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "GET");
  // An empty list accepts every encoding libcurl supports; the body is decoded before WriteToBody
  // sees it.
  if (exchange.acceptCompressed) curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  const CURLcode rc = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  own.curl = nullptr;
  curl_slist_free_all(headers);
  if (t.tooLarge) {
    SetLastError("reply larger than " + std::to_string(kMaxReplyBytes) + " bytes");
    status = 0;
    return false;
  }
  if (rc != CURLE_OK) {
    SetLastError(own.errorBuffer[0] ? std::string(own.errorBuffer) : std::string(curl_easy_strerror(rc)));
    status = 0;
    return false;
  }
  return true;
}

// Returns 0 only when the script answers exactly "1"; any other answer, and any transfer failure,
// gives -1. With `apply`, the configuration is copied first.
int CVekHTTPWrapper::CheckConnection(CVekHTTPConfiguration& config, bool apply) {
  if (apply) SetConfig(config);
  BeginTransfer();
  m_pMapper = nullptr;
  CVekScriptCall call;
  call.script = kScriptOnline;
  call.leadingSlash = false;
  std::string body;
  if (SendScript(call, kOnlineAttempts, body) && body == "1") return 0;
  return -1;
}

bool CVekHTTPWrapper::GetFileListing(const std::string& extension, std::vector<std::string>& names,
                                     std::vector<FILETIME>& times, std::vector<std::string>& sizes,
                                     std::vector<std::string>& folders, std::string folder) {
  // The script gets the folder with one leading slash removed; the error texts add the slash back.
  folder = RemoveOneLeadingSlash(std::move(folder));
  BeginTransfer();
  m_pMapper = nullptr;
  CVekScriptCall call;
  call.script = kScriptManifest;
  call.params = {{"dir", folder}, {"fileextension", extension}};
  std::string body;
  if (!SendScript(call, kScriptAttempts, body)) return false;
  // When parsing fails, the reply is looked at again to tell an empty reply, a refusal and a
  // malformed listing apart.
  if (!vek::http::ParseFileListing(body, folder, names, times, sizes, folders)) {
    const auto fields = SplitReplyFields(body);
    if (fields.empty()) {
      SetLastError("the listing of /" + folder + " failed: the server sent an empty reply");
    } else if (fields[0] != "1") {
      // The script's own answer ("-1") or the start of whatever came
      // instead (a maintenance page), in printable characters.
      std::string answer(fields[0].substr(0, 40));
      for (char& c : answer) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
      }
      SetLastError("the listing of /" + folder + " was refused: the server answered \"" + answer + "\"");
    } else {
      SetLastError("the listing of /" + folder + " is malformed (a size or time that is no number)");
    }
    return false;
  }
  return true;
}

// Returns the reported size, or 0 when the call fails, the script refuses, or the number is
// missing or negative.
unsigned long CVekHTTPWrapper::getRemoteSize(const std::string& remotePath) {
  BeginTransfer();
  m_pMapper = nullptr;
  CVekScriptCall call;
  call.kind = CVekScriptCall::Kind::kPostForm;
  call.script = kScriptRemoteSize;
  call.params = {{"file", remotePath}};
  std::string body;
  if (!SendScript(call, kScriptAttempts, body)) return 0;
  const auto fields = SplitReplyFields(body);
  if (fields.empty()) return 0;
  if (fields[0] != "1") {
    SetLastError("remote size refused");
    return 0;
  }
  if (fields.size() < 2) return 0;
  const std::optional<int64_t> size = vek::platform::ParseInt64(fields[1]);
  if (!size || *size < 0) return 0;
  return static_cast<unsigned long>(*size);
}

bool CVekHTTPWrapper::CreateHTTPDirectory(const std::string& folder) {
  BeginTransfer();
  CVekScriptCall call;
  call.kind = CVekScriptCall::Kind::kPostForm;
  call.script = kScriptCreateDirectory;
  call.leadingSlash = false;
  call.params = {{"destination", folder}};
  std::string body;
  if (!SendScript(call, kScriptAttempts, body)) return false;
  const auto fields = SplitReplyFields(body);
  // A reply whose first field is not "1" is a refusal; an empty field list is not treated as one.
  if (!fields.empty() && fields[0] != "1") {
    SetLastError("folder creation refused");
    return false;
  }
  return true;
}

bool CVekHTTPWrapper::GetContentOfDirectory(const std::string& folder, std::vector<syncfolder>& out) {
  BeginTransfer();
  CVekScriptCall call;
  call.kind = CVekScriptCall::Kind::kPostForm;
  call.script = kScriptContentList;
  call.params = {{"dir", folder}};
  std::string body;
  if (!SendScript(call, kScriptAttempts, body)) return false;
  if (!vek::http::ParseContentListing(body, folder, out)) {
    SetLastError("content listing refused or malformed");
    return false;
  }
  return true;
}

void CVekHTTPWrapper::readOutContentResponseRecursive(size_t& index, const std::vector<std::string_view>& fields,
                                                      std::vector<syncfolder>& out) {
  // Delegates to the reply parser, starting at depth 1.
  vek::http::ReadContentFolder(index, fields, out, 1);
}

// Refuses an announced size above the trusted limit before any request. It then sets up progress,
// bounds the size and the deadline, downloads, and ends the deadline. It returns 200 for a
// complete file, another HTTP status, -1, or one of the k* codes.
long CVekHTTPWrapper::Downloadfile(const std::string& remotePath, const std::string& localPath, bool overwrite,
                                   CVekFileProgress* progress, unsigned long& expectedSize, bool resume) {
  BeginTransfer();
  const bool announced = expectedSize != kSizeNotAnnounced;
  const uint64_t trusted = GetDownloadLimit();
  if (announced && expectedSize > trusted) {
    // Nothing is written of a file larger than it may be.
    SetLastError("the server announces " + std::to_string(expectedSize) + " bytes for " + remotePath +
                 ", more than the " + std::to_string(trusted) + " bytes it may have");
    return kDownloadTooLarge;
  }
  // The bound of the download and of its deadline: never more than the
  // trusted limit, whatever the server announces.
  const uint64_t bound = announced ? std::min<uint64_t>(expectedSize, trusted) : trusted;
  const std::string name = localPath;
  std::unique_ptr<CkHTTPEventMapper> mapper;
  if (progress) {
    // Without an announced size, the mapper's expected size is 0, so ReceiveRate reports a fixed
    // 10 for a chunked reply.
    mapper = std::make_unique<CkHTTPEventMapper>(this, progress, announced ? expectedSize : 0, name.c_str());
    m_pMapper = mapper.get();
    progress->BeginDownloadFile(name.c_str(), nullptr);
  }
  BeginDeadline(bound);
  const long result = DownloadBounded(remotePath, localPath, overwrite, progress, resume, bound, announced);
  EndDeadline();
  if (result == 200 && progress) {
    // What the file holds, not what was announced: the two differ only for
    // a reply shorter than announced, and then the count tells.
    const uint64_t bytes = vek::platform::FileSize(localPath).value_or(0);
    progress->EndDownloadFile(name.c_str(), static_cast<unsigned long>(bytes));
  }
  m_pMapper = nullptr;
  return result;
}

long CVekHTTPWrapper::Downloadfile(const std::string& remotePath, const std::string& localPath, bool overwrite,
                                   CVekFileProgress* progress, bool resume) {
  BeginTransfer();
  // A deadline already begun by an outer call is kept and left running.
  const bool nested = m_nDeadlineMs != 0;
  if (!nested) BeginDeadline(GetDownloadLimit());
  const long result = DownloadBounded(remotePath, localPath, overwrite, progress, resume, GetDownloadLimit(), false);
  if (!nested) EndDeadline();
  return result;
}

long CVekHTTPWrapper::DownloadBounded(const std::string& remotePath, const std::string& localPath, bool overwrite,
                                      CVekFileProgress* progress, bool resume, uint64_t limit, bool announced) {
  namespace vp = vek::platform;
  CVekSession& s = *m_session;
  const std::string base = BaseUrl();
  if (!s.curl || base.empty()) {
    SetLastError("invalid server address");
    return -1;
  }
  const std::string url = base + PercentEncode("/" + Config->GetRootVz() + RemoveOneLeadingSlash(remotePath), true);

  // For example, "dl/a.bin" gives folder "dl", "/a.bin" gives "/", and "a.bin" gives ".".
  const size_t cut = localPath.rfind(vp::kPathSeparator);
  const std::string folder = cut == std::string::npos ? std::string(".") : cut == 0 ? std::string("/")
                                                                                    : localPath.substr(0, cut);
  if (!vp::DirectoryExists(folder)) {
    // One level only: a missing parent means the caller's folder is wrong.
    if (vp::DirectoryExists(vp::DirectoryOf(folder))) vp::CreateDirectories(folder);
    // Returns 0, not an HTTP status, when the folder cannot be made.
    if (!vp::DirectoryExists(folder)) return 0;
  }
  if (overwrite && vp::PathExists(localPath)) vp::RemoveFile(localPath);
  if (!progress) m_pMapper = nullptr;

  s.connectTimeout = kDownloadConnectTimeout;
  s.readTimeout = kDownloadReadTimeout;
  long result = 0;
  for (int attempt = 0; attempt < kDownloadAttempts; ++attempt) {
    // Checked before every attempt, so retries cannot run past the deadline.
    if (DeadlinePassed()) return kDownloadTimedOut;
    CURL* curl = s.curl;
    curl_easy_reset(curl);
    CVekTransfer t;
    t.wrapper = this;
    t.mapper = m_pMapper;
    t.curl = curl;
    t.aborted = &Aborted;
    t.filePath = &localPath;
    t.resume = resume;
    t.limit = limit;
    t.clock = m_pClock;
    t.deadlineMs = m_nDeadlineMs;
    // Re-read on each attempt, so one that wrote part of the file lets the next continue from the
    // new length.
    if (resume) {
      const std::optional<uint64_t> have = vp::FileSize(localPath);
      t.resumeFrom = have ? *have : 0;
    }

    curl_slist* connectTo = s.ConnectToList();
    // Together with CURLOPT_FORBID_REUSE, each attempt uses a fresh connection and closes it
    // afterwards.
    curl_slist* headers = curl_slist_append(nullptr, "Connection: close");

    s.ApplyRequestOptions(url, connectTo);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // Larger reads than libcurl's 16 KiB: a quarter of the system calls and
    // callbacks for a large file. Also the most a reply can bring past the
    // announced size before the download ends.
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kDownloadBufferSize);
    // A range rather than libcurl's resume: a server that ignores it and
    // sends the whole file (200) is then no error; the file restarts.
    const std::string range = std::to_string(t.resumeFrom) + "-";
    // No range is asked for when there is nothing yet to continue.
    if (resume && t.resumeFrom > 0) curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToFile);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, ReadHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);

    s.errorBuffer[0] = '\0';
    // Set only while the transfer runs; ReceiveRate reports percent only while it is set.
    DownloadfileSemaphore = true;
    const CURLcode rc = curl_easy_perform(curl);
    DownloadfileSemaphore = false;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_reset(curl);
    curl_slist_free_all(headers);
    curl_slist_free_all(connectTo);
    bool written = !t.fileFailed;
    // Buffered data is written at close, so a failing fclose counts as a failed write.
    if (t.file && std::fclose(t.file) != 0) {
      written = false;
      t.fileFailed = true;
      t.fileErrno = errno;
    }
    // Body bytes of the latest attempt, including those of a dropped error page.
    m_nLastDownloadBytes = t.received;

    if (rc == CURLE_OK && written && IsSuccessStatus(status)) {
      // An empty reply body never opened the file, so it is created here; a 206 is reported as
      // 200.
      if (!t.file) {
        // An empty file still becomes a file (a resumed one is complete).
        if (std::FILE* f = vek::platform::OpenFileForFilling(localPath, resume && status == 206)) std::fclose(f);
      }
      return status == 206 ? 200 : status;
    }
    if (t.tooLarge) {
      // Asking again would bring the same flood.
      SetLastError("the server sent more than the " + std::string(announced ? "announced " : "") +
                   std::to_string(limit) + " bytes " + (announced ? "" : "it may send ") + "for " + remotePath);
      return kDownloadTooLarge;
    }
    if (t.timedOut) {
      DeadlinePassed();
      return kDownloadTimedOut;
    }
    if (t.fileFailed) {
      // A local problem (a link or no room under the name): another attempt
      // would meet it again.
      SetLastError("cannot write " + localPath + (t.fileErrno != 0 ? ": " + std::string(std::strerror(t.fileErrno)) : ""));
      return kDownloadWriteFailed;
    }
    const std::string reason = rc != CURLE_OK ? (s.errorBuffer[0] ? std::string(s.errorBuffer) : curl_easy_strerror(rc))
                                              : "HTTP status " + std::to_string(status);
    SetLastError(reason);
    // A missing file is not asked for again.
    if (status == 404) return status;
    // A transfer stopped on request is never a complete file, whatever
    // status its reply began with.
    if (Aborted) return IsSuccessStatus(status) ? -1 : status;
    // A reply cut short (a 206 of a resume included) is no reply either.
    if (IsSuccessStatus(status) || status == 0) {
      result = -1;
      SetLastError("no complete reply from the server (" + reason + ")");
    } else {
      result = status;
    }
  }
  return result;
}

// Returns 0 when the first field of the trimmed reply is "1", the number when the whole reply is
// exactly -2 to -5, and kUploadNoReply otherwise or when no reply came.
long CVekHTTPWrapper::Upload(const std::string& script, const std::string& localPath, const std::string& destination,
                             const std::string* rename) {
  CVekScriptCall call;
  call.kind = CVekScriptCall::Kind::kPostMultipart;
  call.script = script;
  call.leadingSlash = false;
  call.params = {{"destination", destination}};
  if (rename) call.params.emplace_back("rename", *rename);
  call.filePath = localPath;
  std::string body;
  if (!SendScript(call, kScriptAttempts, body)) return kUploadNoReply;
  const std::string reply = vek::platform::Trim(body);
  const auto fields = SplitReplyFields(reply);
  if (!fields.empty() && fields[0] == "1") return 0;
  SetLastError("upload refused: " + reply.substr(0, 64));
  for (const char* code : {"-2", "-3", "-4", "-5"}) {
    if (reply == code) return std::stol(code);
  }
  return kUploadNoReply;
}

long CVekHTTPWrapper::UploadFile(const std::string& localPath, const std::string& destination,
                                 CVekFileProgress& progress, unsigned long expectedSize) {
  BeginTransfer();
  const std::string name = localPath;
  // The mapper lives on this frame through the inner call; EndUploadFile is called whatever the
  // result.
  CkHTTPEventMapper mapper(this, &progress, expectedSize, name.c_str());
  progress.BeginUploadFile(name.c_str(), nullptr);
  m_pMapper = &mapper;
  const long result = UploadFile(localPath, destination, progress);
  progress.EndUploadFile(name.c_str(), expectedSize);
  m_pMapper = nullptr;
  return result;
}

long CVekHTTPWrapper::UploadFile(const std::string& localPath, const std::string& destination,
                                 CVekFileProgress& progress) {
  BeginTransfer();
  // Returns 0 without a request when the file is missing.
  if (!vek::platform::FileExists(localPath)) return 0;
  return Upload(kScriptUpload, localPath, destination, nullptr);
}

long CVekHTTPWrapper::UploadFileSimple(const std::string& localPath, const std::string& destination,
                                       CVekFileProgress* progress, unsigned long expectedSize,
                                       const std::string& newName) {
  BeginTransfer();
  const size_t cut = localPath.rfind(vek::platform::kPathSeparator);
  // For example, destination "up/" and local path "d/a.txt" give "up/a.txt"; a path without
  // separator gives the destination alone.
  const std::string name = destination + (cut == std::string::npos ? std::string() : localPath.substr(cut + 1));
  std::unique_ptr<CkHTTPEventMapper> mapper;
  if (progress) {
    mapper = std::make_unique<CkHTTPEventMapper>(this, progress, expectedSize, name.c_str());
    m_pMapper = mapper.get();
    progress->BeginUploadFile(name.c_str(), nullptr);
  }
  const long result = UploadFileSimple(localPath, destination, progress, newName);
  // Here, unlike in UploadFile, the end is reported only after a successful upload.
  if (result == 0 && progress) progress->EndUploadFile(name.c_str(), expectedSize);
  m_pMapper = nullptr;
  return result;
}

long CVekHTTPWrapper::UploadFileSimple(const std::string& localPath, const std::string& destination,
                                       CVekFileProgress* progress, const std::string& newName) {
  BeginTransfer();
  if (!progress) m_pMapper = nullptr;
  if (!vek::platform::FileExists(localPath)) return 0;
  return Upload(kScriptUploadSimple, localPath, destination, &newName);
}

void CVekHTTPWrapper::UnixTimeToFileTime(int64_t time, FILETIME* out) {
  // Keeps the low 32 bits of the time as a signed value: 4294967295 becomes -1.
  if (out) *out = vek::http::FileTimeFromUnixTime(static_cast<int32_t>(static_cast<uint32_t>(time)));
}

void CVekHTTPWrapper::UnixTimeToFileTime64(int64_t time, FILETIME* out) {
  if (out) *out = vek::http::FileTimeFromUnixTime(time);
}

char* CVekHTTPWrapper::getUTF8String(const std::string& text) {
  // The caller owns the copy and must free it with delete[]. The bytes are copied as they are,
  // including the terminator, with no conversion.
  char* copy = new char[text.size() + 1];
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

long CVekHTTPWrapper::getLocalByteSizeOfFile(const std::string& path) {
  // Only a regular file has a byte size to send; a folder is "cannot open".
  if (!vek::platform::FileExists(path)) return 0;
  const std::optional<uint64_t> size = vek::platform::FileSize(path);
  return size ? static_cast<long>(*size & 0xFFFFFFFFu) : 0;
}

#include "ftp/VekFTPWrapper.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <utility>

#include "ftp/VekFTPListParser.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace {

// A listing larger than this is refused (a hostile server could send an
// endless one).
constexpr size_t kMaxListingBytes = 64 * 1024 * 1024;
// libcurl's smallest upload buffer.
constexpr long kUploadBufferSize = 16384;
// The receive buffer of downloads and listings (libcurl's default is 16 KiB;
// a larger one halves the time of a fast local download).
constexpr long kDownloadBufferSize = 128 * 1024;
constexpr int kDefaultFTPPort = 21;

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A host name, IPv4 address or IPv6 address (bracketed or not); anything
// else (a "/", "@", blank or control character that would change what the
// address means) is refused.
bool IsPlainHost(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  std::string_view h = host;
  if (h.front() == '[') {
    if (h.back() != ']' || h.size() < 3) return false;
    h = h.substr(1, h.size() - 2);
  }
  return std::all_of(h.begin(), h.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || c == ':';
  });
}

// The host as it stands in a URL.
std::string UrlHost(const std::string& host) {
  if (host.find(':') != std::string::npos && host.front() != '[') return "[" + host + "]";
  return host;
}

// A text that may go into an FTP command: no CR, LF or NUL that would end
// the command and start another.
bool IsCommandSafe(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

bool HasControlCharacters(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

std::string PercentEncodePath(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// Runs of "/" become one.
std::string CollapseSlashes(const std::string& path) {
  std::string out;
  for (const char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  return out;
}

// Results after which the control connection is gone or unusable.
bool IsConnectionLoss(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_LOGIN_DENIED:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_FTP_WEIRD_SERVER_REPLY:
    case CURLE_FTP_WEIRD_PASS_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_ACCEPT_TIMEOUT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_PARTIAL_FILE:
    case CURLE_PROXY:
      return true;
    default:
      return false;
  }
}

long ConnectReasonOf(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return CVekFTPWrapper::kConnectDnsFailed;
    case CURLE_ABORTED_BY_CALLBACK:
      return CVekFTPWrapper::kConnectAborted;
    case CURLE_OPERATION_TIMEDOUT:
      return CVekFTPWrapper::kConnectTimedOut;
    case CURLE_COULDNT_CONNECT:
    case CURLE_PROXY:
      return CVekFTPWrapper::kConnectRejected;
    case CURLE_FTP_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
      return CVekFTPWrapper::kConnectNoGreeting;
    case CURLE_LOGIN_DENIED:
    case CURLE_FTP_WEIRD_PASS_REPLY:
    case CURLE_QUOTE_ERROR:  // the second login of a proxy method
      return CVekFTPWrapper::kConnectLoginFailed;
    default:
      return CVekFTPWrapper::kConnectOtherFailure;
  }
}

}  // namespace

// The libcurl handle and the settings UpdateConfig derived from the
// configuration. Used only by the wrapper's thread.
struct CVekFTPWrapper::CVekSession {
  CURL* curl = nullptr;
  bool usable = false;         // the settings below can make a connection
  long unusableReason = kConnectEmptyHostname;
  std::string hostPort;        // "host:port" of the URL (the proxy's with a proxy method)
  std::string user;
  std::string password;
  std::string account;         // ACCT when the server asks for one
  std::vector<std::string> secondLogin;  // commands right after the first login
  std::string socks;           // "" no SOCKS, else "socks4://host:port" / "socks5h://host:port"
  std::string socksUser;
  std::string socksPassword;
  bool passive = false;
  std::vector<std::string> connectTo;
  // Texts removed from every error text.
  std::vector<std::string> secrets;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  void Reopen() {
    if (curl) curl_easy_cleanup(curl);
    curl = curl_easy_init();
  }
};

// What one request sends, writes to and learns; handed to libcurl's
// callbacks.
struct CVekFTPWrapper::CVekTransfer {
  CVekFTPWrapper* wrapper = nullptr;
  std::string url;
  const char* listCommand = nullptr;  // a listing: "MLSD" or null for LIST
  bool noBody = false;                // connect, folder change or size query
  // A listing into memory ...
  std::string* body = nullptr;
  bool tooLarge = false;
  // ... or a download into a local file ...
  std::string localFile;
  std::FILE* file = nullptr;
  std::unique_ptr<char[]> fileBuffer;  // the write buffer of `file`; outlives its fclose
  bool append = false;
  uint64_t resumeFrom = 0;
  bool fileFailed = false;
  int fileErrno = 0;  // why the local file failed
  // The most the file may have (the trusted bound), what was written of
  // it, and whether the server announced or sent more.
  uint64_t limit = UINT64_MAX;
  uint64_t written = 0;
  bool tooLong = false;
  // ... or an upload from one.
  vek::platform::CVekFile* source = nullptr;
  uint64_t uploadSize = 0;
  bool sourceFailed = false;
  // Progress.
  CVekCkEventMapper* mapper = nullptr;
  uint64_t expectedTotal = 0;  // the whole file, for the percentage
  // The size comes from the transfer (see DownloadOne); sizeLearned once it
  // has, restartWhole when a continued download could not be confirmed.
  bool learnSize = false;
  bool sizeLearned = false;
  bool restartWhole = false;
  uint64_t startMs = 0;
  long lastPercent = -1;
  // The idle time-out.
  uint64_t idleMs = 0;
  uint64_t lastDataMs = 0;
  curl_off_t lastDown = 0;
  curl_off_t lastUp = 0;
  bool idleTimedOut = false;
  bool aborted = false;
  // The download's deadline on the wrapper's clock (0: none).
  uint64_t deadlineMs = 0;
  bool deadlinePassed = false;
};

// ---------------------------------------------------------------------------
// Event mapper

CVekFTPWrapper::CVekCkEventMapper::CVekCkEventMapper(CVekFileProgress* progress) : m_pProgress(progress) {}

void CVekFTPWrapper::CVekCkEventMapper::AbortCheck(bool* abort) {
  if (m_pProgress) m_pProgress->AbortCheck(abort);
}
void CVekFTPWrapper::CVekCkEventMapper::BeginDownloadFile(const char* path, bool* skip) {
  if (m_pProgress) m_pProgress->BeginDownloadFile(path, skip);
}
void CVekFTPWrapper::CVekCkEventMapper::VerifyDownloadDir(const char* path, bool* skip) {
  if (m_pProgress) m_pProgress->VerifyDownloadDir(path, skip);
}
void CVekFTPWrapper::CVekCkEventMapper::BeginUploadFile(const char* path, bool* skip) {
  if (m_pProgress) m_pProgress->BeginUploadFile(path, skip);
}
void CVekFTPWrapper::CVekCkEventMapper::VerifyUploadDir(const char* path, bool* skip) {
  if (m_pProgress) m_pProgress->VerifyUploadDir(path, skip);
}
void CVekFTPWrapper::CVekCkEventMapper::VerifyDeleteDir(const char* path, bool* skip) {
  if (m_pProgress) m_pProgress->VerifyDeleteDir(path, skip);
}
void CVekFTPWrapper::CVekCkEventMapper::VerifyDeleteFile(const char* path, bool* skip) {
  if (m_pProgress) m_pProgress->VerifyDeleteFile(path, skip);
}
void CVekFTPWrapper::CVekCkEventMapper::PercentDone(long percent, bool* abort) {
  if (m_pProgress) m_pProgress->PercentDone(percent, abort);
}
void CVekFTPWrapper::CVekCkEventMapper::DataPort(int port) {
  if (m_pProgress) m_pProgress->DataPort(port);
}
void CVekFTPWrapper::CVekCkEventMapper::EndDownloadFile(const char* path, unsigned long bytes) {
  if (m_pProgress) m_pProgress->EndDownloadFile(path, bytes);
}
void CVekFTPWrapper::CVekCkEventMapper::EndUploadFile(const char* path, unsigned long bytes) {
  if (m_pProgress) m_pProgress->EndUploadFile(path, bytes);
}

// ---------------------------------------------------------------------------
// Wrapper: configuration and connection

CVekFTPWrapper::CVekFTPWrapper()
    : m_session(std::make_unique<CVekSession>()),
      Config(std::make_unique<CVekFTPConfiguration>()),
      m_pClock(&vek::platform::SystemClock()) {
  InitCurlOnce();
  m_session->Reopen();
  UpdateConfig();
}

CVekFTPWrapper::~CVekFTPWrapper() {
  StopProxyWatcher();
  Disconnect();
  if (m_session->curl) curl_easy_cleanup(m_session->curl);
}

unsigned long CVekFTPWrapper::GetDownloadRate() { return m_nDownloadRate; }
unsigned long CVekFTPWrapper::GetUploadRate() { return m_nUploadRate; }

void CVekFTPWrapper::SetConfig(const CVekFTPConfiguration& config) {
  Config->SetFTPHostname(config.GetFTPHostname());
  Config->SetFTPUsername(config.GetFTPUsername());
  Config->SetFTPPassword(config.GetFTPPassword());
  Config->SetFTPPort(config.GetFTPPort());
  Config->SetProxyHostname(config.GetProxyHostname());
  Config->SetProxyUsername(config.GetProxyUsername());
  Config->SetProxyPassword(config.GetProxyPassword());
  Config->SetProxyPort(config.GetProxyPort());
  Config->SetPassive(config.IsPassive());
  Config->SetProxyMode(config.GetProxyMode());
  Config->SetUseProxy(config.GetUseProxy());
  Config->SetSocksHostname(config.GetSocksHostname());
  Config->SetSocksPassword(config.GetSocksPassword());
  Config->SetSocksPort(config.GetSocksPort());
  Config->SetSocksVersion(config.GetSocksVersion());
  Config->SetSocksUsername(config.GetSocksUsername());
  // Another server (or the same through another way) needs a new login.
  Disconnect();
  m_bMlsdRefused = false;
  UpdateConfig();
}

CVekFTPConfiguration CVekFTPWrapper::GetConfig() const {
  CVekFTPConfiguration out;
  out.SetFTPHostname(Config->GetFTPHostname());
  out.SetFTPUsername(Config->GetFTPUsername());
  out.SetFTPPassword(Config->GetFTPPassword());
  out.SetFTPPort(Config->GetFTPPort());
  out.SetProxyHostname(Config->GetProxyHostname());
  out.SetProxyUsername(Config->GetProxyUsername());
  out.SetProxyPassword(Config->GetProxyPassword());
  out.SetProxyPort(Config->GetProxyPort());
  out.SetPassive(Config->IsPassive());
  out.SetProxyMode(Config->GetProxyMode());
  out.SetUseProxy(Config->GetUseProxy());
  out.SetSocksHostname(Config->GetSocksHostname());
  out.SetSocksPassword(Config->GetSocksPassword());
  out.SetSocksPort(Config->GetSocksPort());
  out.SetSocksVersion(Config->GetSocksVersion());
  out.SetSocksUsername(Config->GetSocksUsername());
  return out;
}

void CVekFTPWrapper::UpdateConfig() {
  CVekSession& s = *m_session;
  const CVekFTPConfiguration& c = *Config;
  s.usable = false;
  s.secondLogin.clear();
  s.account.clear();
  s.secrets.clear();
  for (const std::string* secret : {&c.GetFTPPassword(), &c.GetProxyPassword(), &c.GetSocksPassword()}) {
    if (!secret->empty()) s.secrets.push_back(*secret);
  }
  const std::string& host = c.GetFTPHostname();
  const int port = c.GetFTPPort() > 0 ? c.GetFTPPort() : kDefaultFTPPort;
  if (host.empty()) {
    s.unusableReason = kConnectEmptyHostname;
    return;
  }
  s.unusableReason = kConnectDnsFailed;
  if (!IsPlainHost(host)) return;
  // The server as an FTP proxy names it in its login commands.
  const std::string site = port == kDefaultFTPPort ? host : host + ":" + std::to_string(port);
  const std::string& user = c.GetFTPUsername();
  const std::string& password = c.GetFTPPassword();
  const std::string& proxyUser = c.GetProxyUsername();
  const std::string& proxyPassword = c.GetProxyPassword();
  const long method = c.GetProxyMode();
  const bool viaProxy = !c.GetProxyHostname().empty() && method >= 1 && method <= 6;
  if (viaProxy) {
    if (!IsPlainHost(c.GetProxyHostname())) return;
    const int proxyPort = c.GetProxyPort() > 0 ? c.GetProxyPort() : kDefaultFTPPort;
    s.hostPort = UrlHost(c.GetProxyHostname()) + ":" + std::to_string(proxyPort);
    switch (method) {
      case 1:
        s.user = proxyUser;
        s.password = proxyPassword;
        s.secondLogin = {"SITE " + site, "USER " + user, "PASS " + password};
        break;
      case 2:
        s.user = user + "@" + site;
        s.password = password;
        break;
      case 3:
        s.user = proxyUser;
        s.password = proxyPassword;
        s.secondLogin = {"USER " + user + "@" + site, "PASS " + password};
        break;
      case 4:
        s.user = user + "@" + site + " " + proxyUser;
        s.password = password;
        s.account = proxyPassword;
        break;
      case 5:
        s.user = proxyUser;
        s.password = proxyPassword;
        s.secondLogin = {"OPEN " + site, "USER " + user, "PASS " + password};
        break;
      default:  // 6
        s.user = user + "@" + proxyUser + "@" + site;
        s.password = password + "@" + proxyPassword;
        break;
    }
  } else {
    s.hostPort = UrlHost(host) + ":" + std::to_string(port);
    s.user = user;
    s.password = password;
  }
  s.socks.clear();
  s.socksUser.clear();
  s.socksPassword.clear();
  const int socksVersion = c.GetSocksVersion();
  if ((socksVersion == 4 || socksVersion == 5) && !c.GetSocksHostname().empty()) {
    if (!IsPlainHost(c.GetSocksHostname())) return;
    const int socksPort = c.GetSocksPort() > 0 ? c.GetSocksPort() : 1080;
    // socks5h: the proxy resolves the server's name, as a SOCKS client
    // behind a firewall must let it.
    s.socks = std::string(socksVersion == 4 ? "socks4://" : "socks5h://") + UrlHost(c.GetSocksHostname()) + ":" +
              std::to_string(socksPort);
    s.socksUser = c.GetSocksUsername();
    s.socksPassword = c.GetSocksPassword();
  }
  // SOCKS carries only connections we open: active mode would need the
  // server to connect back.
  s.passive = c.IsPassive() != 0 || !s.socks.empty();
  for (const std::string* text : {&s.user, &s.password, &s.account, &s.socksUser, &s.socksPassword}) {
    if (!IsCommandSafe(*text)) {
      s.unusableReason = kConnectLoginFailed;
      return;
    }
  }
  for (const std::string& command : s.secondLogin) {
    if (!IsCommandSafe(command)) {
      s.unusableReason = kConnectLoginFailed;
      return;
    }
  }
  s.usable = true;
}

void CVekFTPWrapper::MarkDisconnected() {
  m_bConnected = false;
  m_strCurrentDir.clear();
}

long CVekFTPWrapper::ConnectFTP() {
  if (m_bConnected) return 0;
  if (!m_session->usable) {
    SetLastError(m_session->unusableReason == kConnectEmptyHostname ? "No FTP server is set"
                                                                     : "The FTP server settings are not usable");
    return m_session->unusableReason;
  }
  CVekTransfer t;
  t.url = "ftp://" + m_session->hostPort + "/";
  t.noBody = true;
  const int code = Perform(t);
  if (code != CURLE_OK) {
    MarkDisconnected();
    return ConnectReasonOf(static_cast<CURLcode>(code));
  }
  m_bConnected = true;
  m_strCurrentDir.clear();
  return 0;
}

long CVekFTPWrapper::ConnectFTP(const CVekFTPConfiguration& config) {
  SetConfig(config);
  return ConnectFTP();
}

bool CVekFTPWrapper::Disconnect() {
  if (m_bConnected) {
    // The handle's connection cache holds the control connection: a new
    // handle closes it.
    m_session->Reopen();
  }
  MarkDisconnected();
  return true;
}

int CVekFTPWrapper::GetIsConnected() { return m_bConnected ? 1 : 0; }

int CVekFTPWrapper::DetermineProxyMethod() {
  if (Config->GetProxyHostname().empty()) return 0;
  const long kept = Config->GetProxyMode();
  int found = 0;
  for (long method = 1; method <= 6; ++method) {
    Config->SetProxyMode(method);
    UpdateConfig();
    Disconnect();
    const long result = ConnectFTP();
    if (result == 0) {
      found = static_cast<int>(method);
      break;
    }
    if (method == 1 && (result == kConnectRejected || result == kConnectDnsFailed || result == kConnectTimedOut)) {
      found = -1;  // the proxy itself cannot be reached: no method will do
      break;
    }
  }
  Config->SetProxyMode(kept);
  UpdateConfig();
  Disconnect();
  return found;
}

// ---------------------------------------------------------------------------
// Requests

std::string CVekFTPWrapper::ResolveRemote(const std::string& remotePath) const {
  if (!remotePath.empty() && remotePath.front() == '/') return CollapseSlashes(remotePath);
  return CollapseSlashes(m_strCurrentDir + remotePath);
}

std::string CVekFTPWrapper::UrlOf(const std::string& resolved, bool folder) const {
  if (HasControlCharacters(resolved)) return {};
  std::string path = resolved;
  if (folder && (path.empty() || path.back() != '/')) path += '/';
  std::string url = "ftp://" + m_session->hostPort + "/";
  if (!path.empty() && path.front() == '/') {
    // "%2F": the path starts at the server's root, not at the login folder.
    url += "%2F" + PercentEncodePath(path.substr(1));
  } else {
    url += PercentEncodePath(path);
  }
  return url;
}

int CVekFTPWrapper::Perform(CVekTransfer& t) {
  CVekSession& s = *m_session;
  CURL* curl = s.curl;
  if (!curl || t.url.empty()) {
    SetLastError(t.url.empty() ? "The remote path is not usable" : "No FTP session");
    return CURLE_URL_MALFORMAT;
  }
  curl_easy_reset(curl);
  s.errorBuffer[0] = '\0';
  t.wrapper = this;
  t.idleMs = static_cast<uint64_t>(IdleTimeoutMs.load());
  t.lastDataMs = m_pClock->NowMilliseconds();

  curl_easy_setopt(curl, CURLOPT_URL, t.url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, s.errorBuffer);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, ConnectTimeoutSeconds());
  curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, std::max(1L, ReceiveTimeoutSeconds()));
  // Listings and queries end as a whole too: a reply trickling one byte at
  // a time holds the run no longer than twice the time-outs (downloads
  // have their deadline of their own).
  const long request_deadline = 2 * (ConnectTimeoutSeconds() + std::max(1L, ReceiveTimeoutSeconds()));
  if (t.body || t.noBody) curl_easy_setopt(curl, CURLOPT_TIMEOUT, request_deadline);
  curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
  // No user name: libcurl's anonymous login.
  if (!s.user.empty()) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, s.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, s.password.c_str());
  }
  if (!s.account.empty()) curl_easy_setopt(curl, CURLOPT_FTP_ACCOUNT, s.account.c_str());
  curl_slist* quote = nullptr;
  for (const std::string& command : s.secondLogin) quote = curl_slist_append(quote, command.c_str());
  if (quote) {
    // The second login must follow a fresh first login every time.
    curl_easy_setopt(curl, CURLOPT_QUOTE, quote);
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  }
  if (!s.passive) curl_easy_setopt(curl, CURLOPT_FTPPORT, "-");
  // Always set, so that libcurl never takes a proxy from the environment.
  curl_easy_setopt(curl, CURLOPT_PROXY, s.socks.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
  if (!s.socks.empty() && !s.socksUser.empty()) {
    curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, s.socksUser.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, s.socksPassword.c_str());
  }
  curl_slist* connectTo = nullptr;
  for (const std::string& entry : s.connectTo) connectTo = curl_slist_append(connectTo, entry.c_str());
  if (connectTo) curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connectTo);

  // The idle time-out, the abort check and the progress: on every progress
  // call (many per second while data moves, about one a second while it
  // does not).
  auto onProgress = +[](void* user, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal,
                        curl_off_t uploaded) -> int {
    auto* tr = static_cast<CVekTransfer*>(user);
    CVekFTPWrapper* w = tr->wrapper;
    const uint64_t now = w->m_pClock->NowMilliseconds();
    if (downloaded != tr->lastDown || uploaded != tr->lastUp) {
      tr->lastDown = downloaded;
      tr->lastUp = uploaded;
      tr->lastDataMs = now;
      curl_off_t speed = 0;
      if (tr->source) {
        curl_easy_getinfo(w->m_session->curl, CURLINFO_SPEED_UPLOAD_T, &speed);
        w->m_nUploadRate = static_cast<unsigned long>(speed);
      } else if (!tr->noBody && !tr->body) {
        curl_easy_getinfo(w->m_session->curl, CURLINFO_SPEED_DOWNLOAD_T, &speed);
        w->m_nDownloadRate = static_cast<unsigned long>(speed);
      }
      if (tr->mapper && tr->expectedTotal > 0) {
        const uint64_t done =
            tr->source ? static_cast<uint64_t>(uploaded) : tr->resumeFrom + static_cast<uint64_t>(downloaded);
        const long percent = static_cast<long>(std::min<uint64_t>(100, done * 100 / tr->expectedTotal));
        if (percent != tr->lastPercent) {
          tr->lastPercent = percent;
          bool abort = false;
          tr->mapper->PercentDone(percent, &abort);
          if (abort) {
            tr->aborted = true;
            return 1;
          }
        }
      }
    } else if (now >= tr->lastDataMs && now - tr->lastDataMs >= tr->idleMs) {
      tr->idleTimedOut = true;
      return 1;
    }
    // Data that keeps trickling in does not hold the download past its
    // deadline.
    if (tr->deadlineMs != 0 && now >= tr->deadlineMs) {
      tr->deadlinePassed = true;
      return 1;
    }
    if (tr->mapper) {
      bool abort = false;
      tr->mapper->AbortCheck(&abort);
      if (abort) {
        tr->aborted = true;
        return 1;
      }
    }
    (void)downloadTotal;
    (void)uploadTotal;
    return 0;
  };
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);

  if (t.noBody) {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    // libcurl hands the size and time it learns over as header text.
    auto discard = +[](char*, size_t size, size_t count, void*) -> size_t { return size * count; };
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, discard);
  } else if (t.body) {
    if (t.listCommand) curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, t.listCommand);
    auto onBody = +[](char* data, size_t size, size_t count, void* user) -> size_t {
      auto* tr = static_cast<CVekTransfer*>(user);
      const size_t n = size * count;
      if (tr->body->size() + n > kMaxListingBytes) {
        tr->tooLarge = true;
        return 0;  // stops the transfer
      }
      tr->body->append(data, n);
      return n;
    };
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  } else if (t.source) {
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(t.uploadSize));
    curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferSize);
    auto onRead = +[](char* buffer, size_t size, size_t count, void* user) -> size_t {
      auto* tr = static_cast<CVekTransfer*>(user);
      size_t got = 0;
      if (!tr->source->ReadFully(buffer, size * count, got)) {
        tr->sourceFailed = true;
        return CURL_READFUNC_ABORT;
      }
      return got;
    };
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, onRead);
    curl_easy_setopt(curl, CURLOPT_READDATA, &t);
  } else {
    // The policy's send buffer size (m_nBufferSize) is only kept: a
    // download sends no data, and libcurl sends its commands unbuffered.
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kDownloadBufferSize);
    if (t.resumeFrom > 0) curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(t.resumeFrom));
    auto onData = +[](char* data, size_t size, size_t count, void* user) -> size_t {
      auto* tr = static_cast<CVekTransfer*>(user);
      const size_t n = size * count;
      if (!tr->file) {
        if (tr->learnSize && !tr->sizeLearned) {
          // What is left of the file, from libcurl's size query before the
          // transfer.
          curl_off_t left = -1;
          curl_easy_getinfo(tr->wrapper->m_session->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &left);
          if (left < 0 && tr->append) {
            // No size: nothing tells that the local part belongs to this
            // file. Fetched whole instead.
            tr->restartWhole = true;
            return 0;
          }
          if (left >= 0) tr->wrapper->LearnSize(*tr, tr->resumeFrom + static_cast<uint64_t>(left));
          // A file announced larger than it may be is refused before a
          // byte of it is written.
          if (tr->tooLong) return 0;
        }
        // Never through a link planted under the download's name.
        tr->file = vek::platform::OpenFileForFilling(tr->localFile, tr->append);
        if (!tr->file) {
          tr->fileFailed = true;
          tr->fileErrno = errno;
          return 0;
        }
        vek::platform::UseFillingBuffer(tr->file, tr->fileBuffer);
      }
      // Past the bound the data is not the file: the transfer ends with
      // this buffer, which is not written.
      if (n > tr->limit - std::min(tr->limit, tr->resumeFrom + tr->written)) {
        tr->tooLong = true;
        return 0;
      }
      if (std::fwrite(data, 1, n, tr->file) != n) {
        tr->fileFailed = true;
        tr->fileErrno = errno;
        return 0;
      }
      tr->written += n;
      return n;
    };
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  }

  const CURLcode code = curl_easy_perform(curl);
  curl_slist_free_all(quote);
  curl_slist_free_all(connectTo);
  if (code != CURLE_OK) {
    std::string text;
    if (t.deadlinePassed) {
      text = "The download timed out: it was not complete by the deadline of one file";
    } else if (t.idleTimedOut) {
      text = "No data for " + std::to_string(t.idleMs) + " ms: the transfer timed out";
    } else if (t.aborted) {
      text = "The transfer was aborted";
    } else if (t.tooLong) {
      text = "The server sent or announced more than the " + std::to_string(t.limit) + " bytes " + t.url.substr(t.url.rfind('/') + 1) + " may have";
    } else if (t.fileFailed) {
      text = "The local file " + t.localFile + " cannot be written" +
             (t.fileErrno != 0 ? ": " + std::string(std::strerror(t.fileErrno)) : std::string());
    } else if (t.sourceFailed) {
      text = "The local file cannot be read";
    } else if (t.tooLarge) {
      text = "The listing is too large";
    } else if (code == CURLE_OPERATION_TIMEDOUT && (t.body || t.noBody)) {
      text = "No complete reply from " + Config->GetFTPHostname() + " within " + std::to_string(request_deadline) + " s";
    } else {
      text = s.errorBuffer[0] ? s.errorBuffer : curl_easy_strerror(code);
    }
    long reply = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply);
    if (reply > 0) text += " (last FTP reply " + std::to_string(reply) + ")";
    SetLastError(std::move(text));
    if (IsConnectionLoss(code)) MarkDisconnected();
  }
  return code;
}

void CVekFTPWrapper::SetLastError(std::string text) {
  // Neither a server's reply nor a library text may carry a password into
  // the error text (it ends up in logs).
  for (const std::string& secret : m_session->secrets) {
    for (size_t pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos + 3)) {
      text.replace(pos, secret.size(), "***");
    }
  }
  LastError = std::move(text);
}

std::string CVekFTPWrapper::GetLastFTPError() { return LastError; }
void CVekFTPWrapper::GetLastFTPError(std::string& error) { error = LastError; }

// ---------------------------------------------------------------------------
// Folders and listings

long CVekFTPWrapper::ChangeDir(const std::string& folder) {
  if (ConnectFTP() != 0) return kFTPFailed;
  std::string target = ResolveRemote(folder);
  if (!target.empty() && target.back() != '/') target += '/';
  if (target == m_strCurrentDir) return kFTPSuccess;
  CVekTransfer t;
  t.url = UrlOf(target, true);
  t.noBody = true;
  if (Perform(t) != CURLE_OK) return kFTPFailed;
  m_strCurrentDir = target;
  return kFTPSuccess;
}

void CVekFTPWrapper::SetPattern(const std::string& pattern) { m_strPattern = pattern; }
std::string CVekFTPWrapper::GetPattern() const { return m_strPattern; }

bool CVekFTPWrapper::ListFolder(const std::string& folder, std::vector<vek::ftp::CVekFTPListEntry>& entries) {
  m_arrRefusedNames.clear();
  if (ConnectFTP() != 0) return false;
  const std::string url = UrlOf(folder, true);
  std::string body;
  if (m_bUseMlsd && !m_bMlsdRefused) {
    CVekTransfer t;
    t.url = url;
    t.body = &body;
    t.listCommand = "MLSD";
    const int code = Perform(t);
    if (code == CURLE_OK) {
      entries = vek::ftp::ParseMlsdListing(body, &m_arrRefusedNames);
      return true;
    }
    if (IsConnectionLoss(static_cast<CURLcode>(code)) || t.tooLarge) return false;
    body.clear();
  }
  CVekTransfer t;
  t.url = url;
  t.body = &body;
  if (Perform(t) != CURLE_OK) return false;
  // LIST answered where MLSD did not: this server has no MLSD.
  if (m_bUseMlsd) m_bMlsdRefused = true;
  std::tm now = m_pClock->LocalTime();
  const int year = now.tm_year + 1900;
  const int64_t nowSeconds = static_cast<int64_t>(::timegm(&now));
  entries = vek::ftp::ParseListListing(body, year, nowSeconds, &m_arrRefusedNames);
  return true;
}

long CVekFTPWrapper::GetNumFilesAndDirs(const std::string& folder, const std::string& pattern) {
  if (ChangeDir(folder) != kFTPSuccess) return -1;
  SetPattern(pattern);
  std::vector<vek::ftp::CVekFTPListEntry> entries;
  if (!ListFolder(m_strCurrentDir, entries)) return -1;
  return static_cast<long>(std::count_if(entries.begin(), entries.end(), [&](const auto& e) {
    return vek::ftp::MatchesListingPattern(m_strPattern, e.name);
  }));
}

bool CVekFTPWrapper::GetFileListing(const std::string& pattern, std::vector<std::string>& names,
                                    std::vector<FTPFILETIME>& times, std::vector<std::string>& folders,
                                    std::string folder) {
  SetPattern(pattern);
  std::vector<vek::ftp::CVekFTPListEntry> entries;
  if (!ListFolder(m_strCurrentDir, entries)) return false;
  for (const auto& entry : entries) {
    if (entry.isDirectory || !vek::ftp::MatchesListingPattern(m_strPattern, entry.name)) continue;
    names.push_back(entry.name);
    times.push_back(entry.hasTime ? vek::ftp::UnixTimeToFileTime(entry.time) : FTPFILETIME{});
    folders.push_back(folder);
  }
  return true;
}

int64_t CVekFTPWrapper::QuerySize(const std::string& path) {
  CVekTransfer t;
  t.url = UrlOf(path, false);
  t.noBody = true;
  if (Perform(t) != CURLE_OK) return -1;
  curl_off_t size = -1;
  if (curl_easy_getinfo(m_session->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size) != CURLE_OK) return -1;
  return size < 0 ? -1 : static_cast<int64_t>(size);
}

int64_t CVekFTPWrapper::GetRemoteFileSize(const std::string& remotePath) {
  if (ConnectFTP() != 0) return 0;
  const int64_t size = QuerySize(ResolveRemote(remotePath));
  return size < 0 ? 0 : size;
}

// ---------------------------------------------------------------------------
// Transfers

void CVekFTPWrapper::ApplyTransferTimeout(uint64_t size, double& rate) {
  int idle = kMinimumIdleTimeoutMs;
  if (AdaptiveTimeout) {
    if (rate == 0) rate = 1;
    const double ms = static_cast<double>(size) / rate * 1000.0 * kIdleTimeoutFactor;
    // Bounded so that the conversion never overflows.
    idle = ms >= static_cast<double>(INT32_MAX) ? INT32_MAX : std::max(kMinimumIdleTimeoutMs, static_cast<int>(ms));
  }
  IdleTimeoutMs = idle;
  m_nReceiveTimeoutSeconds = idle / 1000;
}

double CVekFTPWrapper::RateOf(uint64_t size, uint64_t startMs, uint64_t endMs) {
  // A 32-bit millisecond counter wraps after 49 days; the difference modulo
  // 2^32 is right across one wrap.
  const uint32_t elapsedMs = static_cast<uint32_t>(endMs) - static_cast<uint32_t>(startMs);
  const uint64_t seconds = elapsedMs / 1000;
  if (seconds == 0) return static_cast<double>(size);
  return static_cast<double>(size / seconds);
}

namespace {

// The folder a download writes into: the local file's folder, or for a
// pattern the target folder itself. It is created one level deep: its
// parent must exist.
bool EnsureLocalFolder(std::string folder) {
  // A bare file name lies in the working folder.
  if (folder.empty()) folder = ".";
  if (vek::platform::DirectoryExists(folder)) return true;
  const std::string parent = vek::platform::DirectoryOf(folder);
  if (!parent.empty() && !vek::platform::DirectoryExists(parent)) return false;
  vek::platform::CreateDirectories(folder);
  return vek::platform::DirectoryExists(folder);
}

}  // namespace

long CVekFTPWrapper::FailureCode() const {
  if (m_bTooLarge) return kFTPTooLarge;
  if (m_bDeadlinePassed) return kFTPTimedOut;
  if (m_bWriteFailed) return kFTPWriteFailed;
  return kFTPFailed;
}

void CVekFTPWrapper::LearnSize(CVekTransfer& t, uint64_t size) {
  t.sizeLearned = true;
  if (size > t.limit) t.tooLong = true;
  size = std::min(size, t.limit);
  t.expectedTotal = size;
  m_nLearnedSize = size;
  // The deadline follows the bound, never a larger announced size.
  const uint64_t deadlineSeconds = kDownloadGraceSeconds + size / kDeadlineBytesPerSecond;
  t.deadlineMs = t.startMs + std::min<uint64_t>(deadlineSeconds, 365ull * 24 * 3600) * 1000;
  ApplyTransferTimeout(size, LastDownloadRate);
  t.idleMs = static_cast<uint64_t>(IdleTimeoutMs.load());
}

bool CVekFTPWrapper::DownloadOne(const std::string& remote, const std::string& localFile, int64_t size,
                                 CVekCkEventMapper* mapper, bool resume, bool learnSize) {
  CVekTransfer t;
  t.url = UrlOf(remote, false);
  t.localFile = localFile;
  t.mapper = mapper;
  t.learnSize = learnSize && size < 0;
  t.limit = GetDownloadLimit();
  m_nLearnedSize = 0;
  m_bTooLarge = false;
  m_bWriteFailed = false;
  if (size > 0 && static_cast<uint64_t>(size) > t.limit) {
    SetLastError("The server lists " + std::to_string(size) + " bytes for " + remote + ", more than the " +
                 std::to_string(t.limit) + " bytes it may have");
    m_bTooLarge = true;
    return false;
  }
  t.expectedTotal = size > 0 ? static_cast<uint64_t>(size) : 0;
  t.startMs = m_pClock->NowMilliseconds();
  // Until the size is known, the bound sets the deadline.
  const uint64_t deadlineSeconds =
      kDownloadGraceSeconds + (size >= 0 ? t.expectedTotal : t.limit) / kDeadlineBytesPerSecond;
  t.deadlineMs = t.startMs + std::min<uint64_t>(deadlineSeconds, 365ull * 24 * 3600) * 1000;
  // Only a plain file of ours is continued; anything else at the name is
  // replaced (OpenFileForFilling refuses a link or a special file). A size
  // still to be learned is compared with the offset by libcurl: the whole
  // file there brings no data, a larger local file CURLE_BAD_DOWNLOAD_RESUME.
  if (resume && t.learnSize && vek::platform::IsPlainFile(localFile)) {
    const uint64_t have = vek::platform::FileSize(localFile).value_or(0);
    if (have > 0) {
      t.resumeFrom = have;
      t.append = true;
    }
  } else if (resume && size > 0 && vek::platform::IsPlainFile(localFile)) {
    const uint64_t have = vek::platform::FileSize(localFile).value_or(0);
    if (have > 0 && have < static_cast<uint64_t>(size)) {
      t.resumeFrom = have;
      t.append = true;
    } else if (have == static_cast<uint64_t>(size)) {
      // Complete already: nothing to fetch.
      if (mapper) mapper->BeginDownloadFile(remote.c_str(), nullptr);
      if (mapper) mapper->EndDownloadFile(remote.c_str(), static_cast<unsigned long>(size));
      return true;
    }
  }
  if (mapper) mapper->BeginDownloadFile(remote.c_str(), nullptr);
  m_nDownloadRate = 0;
  m_bDeadlinePassed = false;
  int code = Perform(t);
  // A continued download whose size never came (the server sent nothing):
  // whether the local file was complete is unknown.
  curl_off_t told = -1;
  if (t.learnSize && !t.sizeLearned) curl_easy_getinfo(m_session->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &told);
  const bool unconfirmed = code == CURLE_OK && t.append && t.learnSize && !t.sizeLearned && told < 0;
  if (code == CURLE_FTP_COULDNT_USE_REST || code == CURLE_BAD_DOWNLOAD_RESUME || t.restartWhole || unconfirmed) {
    // The server cannot continue: fetch it whole.
    if (t.file) std::fclose(t.file);
    t.file = nullptr;
    t.resumeFrom = 0;
    t.append = false;
    t.restartWhole = false;
    t.lastDown = 0;
    t.lastPercent = -1;
    code = Perform(t);
    told = -1;
    if (t.learnSize && !t.sizeLearned) curl_easy_getinfo(m_session->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &told);
  }
  // Nothing came (an empty file, or a complete one continued): the size
  // libcurl was told still sets the time-out for the next transfer.
  if (code == CURLE_OK && t.learnSize && !t.sizeLearned) LearnSize(t, told > 0 ? static_cast<uint64_t>(told) : 0);
  m_bDeadlinePassed = t.deadlinePassed;
  m_bTooLarge = t.tooLong;
  m_bWriteFailed = t.fileFailed;
  bool ok = code == CURLE_OK && !t.tooLong;
  if (ok && !t.file) {
    // An empty file (or nothing left to fetch) still leaves the local file.
    t.file = vek::platform::OpenFileForFilling(localFile, true);
    if (!t.file) {
      SetLastError("The local file " + localFile + " cannot be written");
      ok = false;
    }
  }
  if (t.file && std::fclose(t.file) != 0 && ok) {
    SetLastError("The local file " + localFile + " cannot be written: " + std::strerror(errno));
    m_bWriteFailed = true;
    ok = false;
  }
  if (ok && mapper) {
    curl_off_t got = 0;
    curl_easy_getinfo(m_session->curl, CURLINFO_SIZE_DOWNLOAD_T, &got);
    mapper->EndDownloadFile(remote.c_str(), static_cast<unsigned long>(t.resumeFrom + static_cast<uint64_t>(got)));
  }
  return ok;
}

long CVekFTPWrapper::Download(const std::string& remotePath, const std::string& localPath,
                              CVekFileProgress* progress, bool multiple, bool deleteFirst) {
  const std::string localFolder = multiple ? vek::platform::StripTrailingSeparators(localPath)
                                           : vek::platform::DirectoryOf(localPath);
  if (!EnsureLocalFolder(localFolder)) {
    SetLastError("The local folder " + localFolder + " cannot be created");
    return kFTPLocalFolderFailed;
  }
  if (ConnectFTP() != 0) return kFTPNoConnection;

  // What to fetch: one file, or the files of a folder that match a pattern.
  struct Item {
    std::string remote;
    std::string local;
    int64_t size = -1;
  };
  std::vector<Item> items;
  uint64_t totalSize = 0;
  if (multiple) {
    const size_t slash = remotePath.rfind('/');
    const std::string folderPart = slash == std::string::npos ? "" : remotePath.substr(0, slash + 1);
    const std::string pattern = slash == std::string::npos ? remotePath : remotePath.substr(slash + 1);
    const std::string folder = ResolveRemote(folderPart);
    std::vector<vek::ftp::CVekFTPListEntry> entries;
    if (!ListFolder(folder, entries)) return kFTPFailed;
    for (const auto& entry : entries) {
      if (entry.isDirectory || !vek::ftp::MatchesListingPattern(pattern, entry.name)) continue;
      // The parser keeps only plain names; checked again here because this
      // is where a name becomes a local path.
      if (!vek::ftp::IsPlainListingName(entry.name)) continue;
      const std::string local = vek::platform::JoinPath(localFolder, entry.name);
      if (vek::platform::DirectoryOf(local) != localFolder) continue;
      items.push_back({folder + (folder.empty() || folder.back() == '/' ? "" : "/") + entry.name, local,
                       entry.hasSize ? static_cast<int64_t>(entry.size) : -1});
      if (entry.hasSize) totalSize += entry.size;
    }
  } else {
    // The size comes with the transfer (DownloadOne): no query of its own.
    items.push_back({ResolveRemote(remotePath), localPath, -1});
  }

  if (!progress) {
    for (const Item& item : items) {
      if (!DownloadOne(item.remote, item.local, item.size, nullptr, false)) return FailureCode();
    }
    return kFTPSuccess;
  }

  // A single file's time-out follows when its size is known (DownloadOne).
  if (multiple) ApplyTransferTimeout(totalSize, LastDownloadRate);
  if (LastDownloadRate > 400000) {
    m_nBufferSize = 131072;
  } else if (LastDownloadRate > 200000) {
    m_nBufferSize = 65536;
  } else {
    m_nBufferSize = 16384;
  }
  const uint64_t start = m_pClock->NowMilliseconds();
  if (deleteFirst && !multiple) vek::platform::RemoveFile(localPath);
  CVekCkEventMapper mapper(progress);
  m_nDownloadRate = 0;
  DownloadRunning = true;
  AutoDetectProxyTimeoutAsync();
  bool ok = true;
  for (const Item& item : items) {
    if (!DownloadOne(item.remote, item.local, item.size, &mapper, true, !multiple)) {
      ok = false;
      break;
    }
    if (!multiple) totalSize = m_nLearnedSize;
  }
  StopProxyWatcher();
  if (!ok) return FailureCode();
  LastDownloadRate = RateOf(totalSize, start, m_pClock->NowMilliseconds());
  return kFTPSuccess;
}

long CVekFTPWrapper::DownloadFile(const std::string& remotePath, const std::string& localPath, bool multiple,
                                  bool deleteFirst) {
  return Download(remotePath, localPath, nullptr, multiple, deleteFirst);
}

long CVekFTPWrapper::DownloadFile(const std::string& remotePath, const std::string& localPath,
                                  CVekFileProgress& progress, bool multiple, bool deleteFirst) {
  return Download(remotePath, localPath, &progress, multiple, deleteFirst);
}

long CVekFTPWrapper::Upload(const std::string& localPath, const std::string& remotePath,
                            CVekFileProgress* progress) {
  const size_t slash = remotePath.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : remotePath.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? remotePath : remotePath.substr(slash + 1);
  if (name.empty()) {
    SetLastError("No remote file name in " + remotePath);
    return kFTPUploadFailed;
  }
  vek::platform::CVekFile source;
  if (!source.Open(localPath, vek::platform::CVekFile::Mode::kRead)) {
    SetLastError("The local file " + localPath + " cannot be read");
    return kFTPUploadFailed;
  }
  const uint64_t size = source.Size().value_or(0);
  if (progress) ApplyTransferTimeout(size, LastUploadRate);
  const uint64_t start = m_pClock->NowMilliseconds();
  if (!folder.empty() && ChangeDir(folder) != kFTPSuccess) return kFTPUploadFailed;
  if (ConnectFTP() != 0) return kFTPUploadFailed;
  CVekCkEventMapper mapper(progress);
  CVekTransfer t;
  t.url = UrlOf(ResolveRemote(name), false);
  t.source = &source;
  t.uploadSize = size;
  t.mapper = progress ? &mapper : nullptr;
  t.expectedTotal = size;
  if (progress) mapper.BeginUploadFile(localPath.c_str(), nullptr);
  m_nUploadRate = 0;
  if (Perform(t) != CURLE_OK) return kFTPUploadFailed;
  if (progress) {
    mapper.EndUploadFile(localPath.c_str(), static_cast<unsigned long>(size));
    LastUploadRate = RateOf(size, start, m_pClock->NowMilliseconds());
  }
  return kFTPSuccess;
}

long CVekFTPWrapper::UploadFile(const std::string& localPath, const std::string& remotePath) {
  return Upload(localPath, remotePath, nullptr);
}

long CVekFTPWrapper::UploadFile(const std::string& localPath, const std::string& remotePath,
                                CVekFileProgress& progress) {
  return Upload(localPath, remotePath, &progress);
}

// ---------------------------------------------------------------------------
// Proxy watcher

void CVekFTPWrapper::AutoDetectProxyTimeoutAsync() {
  if (m_watcher.joinable()) m_watcher.join();
  // The first reading is taken here, before any data can arrive.
  const unsigned long first = m_nDownloadRate;
  m_watcher = std::thread([this, first] { AutoDetectProxyTimeout(first); });
}

void CVekFTPWrapper::AutoDetectProxyTimeout(unsigned long firstRate) {
  unsigned long previous = firstRate;
  int unchanged = 0;
  std::unique_lock lock(m_watcherMutex);
  while (DownloadRunning) {
    m_pClock->WaitFor(m_watcherWake, lock, kWatcherIntervalMs, [this] { return !DownloadRunning; });
    if (!DownloadRunning) break;
    const unsigned long rate = m_nDownloadRate;
    if (rate != 0 && rate != previous) {
      // Data flows while it is fetched: a direct connection.
      AdaptiveTimeout = false;
      DownloadRunning = false;
    } else if (++unchanged >= kWatcherUnchangedReadings) {
      // Nothing moved for two seconds: a proxy that passes the file on only
      // once it has it whole.
      AdaptiveTimeout = true;
      DownloadRunning = false;
    }
    previous = rate;
  }
}

void CVekFTPWrapper::StopProxyWatcher() {
  {
    std::lock_guard lock(m_watcherMutex);
    DownloadRunning = false;
  }
  m_watcherWake.notify_all();
  if (m_watcher.joinable()) m_watcher.join();
}

// ---------------------------------------------------------------------------
// State and settings

int CVekFTPWrapper::GetIdleTimeoutMs() const { return IdleTimeoutMs; }
double CVekFTPWrapper::GetLastDownloadRate() const { return LastDownloadRate; }
double CVekFTPWrapper::GetLastUploadRate() const { return LastUploadRate; }
bool CVekFTPWrapper::GetAdaptiveTimeout() const { return AdaptiveTimeout; }
long CVekFTPWrapper::GetBufferSize() const { return m_nBufferSize; }

void CVekFTPWrapper::SetClock(vek::platform::IVekClock& clock) { m_pClock = &clock; }
vek::platform::IVekClock& CVekFTPWrapper::GetClock() const { return *m_pClock; }

void CVekFTPWrapper::SetConnectTo(std::vector<std::string> entries) { m_session->connectTo = std::move(entries); }

void CVekFTPWrapper::SetUseMlsd(bool useMlsd) { m_bUseMlsd = useMlsd; }

std::string CVekFTPWrapper::DescribeConnectFailure(long reason) {
  switch (reason) {
    case kConnectEmptyHostname: return "no host name";
    case kConnectDnsFailed: return "the host name cannot be resolved";
    case kConnectAborted: return "the connection was aborted";
    case kConnectTimedOut: return "the connection timed out";
    case kConnectRejected: return "the connection was refused";
    case kConnectNoGreeting: return "no usable greeting or reply from the server";
    case kConnectLoginFailed: return "the login was refused";
    default: return "the connection failed";
  }
}

// The reference HTTP update server (tests/servers/vek_http_server.py) as a
// child process of a test, and a minimal blocking HTTP/1.1 client over a
// plain socket to talk to it without any HTTP library.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace vek::test {

class CVekWebTestServer;

// Which server a test talks to: the reference server, or the update
// server's PHP scripts run by Apache or by nginx with php-fpm (see
// WebTestServer.h).
enum class CVekServerKind { kReference, kApache, kNginx };

// What the server is started with. Empty strings mean "not used".
struct CVekHttpTestServerOptions {
  // For Apache and nginx, root, rootPath, user and password count, and the
  // settings below; TLS, faults, the storage service and the control
  // requests are the reference server's only.
  CVekServerKind kind = CVekServerKind::kReference;
  std::string uploadFolders;     // PHP: the folders uploads may go to ("": none)
  long long uploadMaxBytes = 0;  // PHP: the upload limit (0 the scripts' default)
  int checksumCacheEntries = -1;  // PHP: the checksum cache's bound (-1 the scripts' default)

  std::string root;          // folder tree to serve
  std::string rootPath;      // virtual directory, e.g. "update/"
  std::string user;          // basic authentication user; password below
  std::string password;      // handed over in VEK_HTTP_SERVER_PASSWORD only
  std::string tlsCert;       // PEM files: the server speaks HTTPS with both
  std::string tlsKey;
  std::string fault;         // fault switched on at start (see SetFault)
  std::string faultPath;     // fnmatch pattern of the paths it hits
  int faultCount = 0;        // first N matching requests; 0 all
  int faultRate = 0;         // bytes per second of "slow"; 0 the server default
  bool verbose = false;      // request log on the test's stderr
  // The storage service: the XML namespace of its replies ("" the server's
  // default) and the access keys it demands (none when the id is empty; the
  // secret travels in VEK_STORAGE_SERVER_SECRET only).
  std::string storageNamespace;
  std::string storageKeyId;
  std::string storageSecret;
};

// One python3 server on 127.0.0.1, started by the constructor and stopped
// (SIGTERM, SIGKILL after a bound) by the destructor. Used from one thread.
class CVekHttpTestServer {
 public:
  explicit CVekHttpTestServer(CVekHttpTestServerOptions options);
  ~CVekHttpTestServer();
  CVekHttpTestServer(const CVekHttpTestServer&) = delete;
  CVekHttpTestServer& operator=(const CVekHttpTestServer&) = delete;

  // The port it listens on; 0 when it did not start (then Error() says why).
  int Port() const { return port_; }
  const std::string& Error() const { return error_; }

  // Switches a fault on at run time (reference server only) ("none" switches it off): name is one of
  // none, drop, nostatus, 404, 420, slow, stall, truncate, malformed, and
  // the hostile ones: endless, trickle (endless at "rate") and wronglength
  // (file replies), refuse,
  // emptyreply, maintenance, badrecord and badname (listing replies;
  // maintenance also the storage listing); it hits
  // requests whose path below the virtual directory matches pathPattern, the
  // first count of them (0: every one); rate is the bytes per second of
  // "slow" (0: the server default). True when the server accepted it; always
  // false for a TLS server (give its fault in the options instead).
  bool SetFault(const std::string& name, const std::string& pathPattern = "*", int count = 0,
                int rate = 0);

  // Sends GET /__control?<name>=<value> (e.g. "storage", "empty"; see the
  // server script) and returns the reply body, or nullopt when the server
  // did not answer 200. Not for a TLS server.
  std::optional<std::string> Control(const std::string& name, const std::string& value);

  // Stops the server now (as the destructor does); true when it ended by
  // itself on SIGTERM with status 0.
  bool Stop();

  // Call after writing into the served tree while the server runs (the PHP
  // servers' workers may run as another user; nothing to do for the
  // reference server).
  void TreeChanged();

  // The PHP servers' checksum cache file ("" for the reference server).
  std::string ChecksumCachePath() const;
  // The PHP servers' logs ("" for the reference server).
  std::string ErrorLog() const;

  // The server script in the source tree.
  static std::string ScriptPath();

  // "Python", "Apache" or "Nginx": a name for parameterised tests.
  static std::string KindName(CVekServerKind kind);
  static std::string KindName(bool apache) {
    return KindName(apache ? CVekServerKind::kApache : CVekServerKind::kReference);
  }
  // Why a server of that kind cannot run here (a program missing), or "".
  static std::string Missing(CVekServerKind kind);

 private:
  CVekHttpTestServerOptions options_;
  std::unique_ptr<CVekWebTestServer> web_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string error_;
};

// The kind's name in GoogleTest's messages.
inline void PrintTo(CVekServerKind kind, std::ostream* out) { *out << CVekHttpTestServer::KindName(kind); }

// How a raw exchange ended.
enum class CVekRawEnd {
  kComplete,   // a whole reply (status line, headers, Content-Length bytes)
  kClosed,     // the server closed before the reply was complete
  kReset,      // the connection was reset
  kTimeout,    // nothing arrived for the time-out
  kNoConnect,  // no connection at all
};

struct CVekRawHttpReply {
  CVekRawEnd end = CVekRawEnd::kNoConnect;
  int status = 0;                              // 0 when no status line arrived
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;                            // as much as arrived
};

// Sends request (the exact bytes, so malformed requests can be tested) to
// 127.0.0.1:port and reads one reply; a HEAD request gets no body. The
// reply to a request without "Connection: close" is read by Content-Length,
// so keep-alive does not stall it. timeoutMs bounds every single wait.
CVekRawHttpReply RawHttpExchange(int port, const std::string& request, int timeoutMs = 10000);

// "Authorization: Basic ..." header line (with CRLF) for user and password.
std::string BasicAuthorizationHeader(const std::string& user, const std::string& password);

}  // namespace vek::test

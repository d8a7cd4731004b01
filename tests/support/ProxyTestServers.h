// Real proxies for the transfer libraries' tests, each a child process on a
// free port of 127.0.0.1 with its files in a temporary folder of its own,
// started by the constructor and stopped (SIGTERM, SIGKILL after a bound) by
// the destructor. Used from one thread.
//
//   CVekHttpProxyTestServer    Debian's tinyproxy, optionally with BasicAuth.
//                              The update clients always ask for port 80 of
//                              their server, which a test cannot listen on;
//                              so every request is forwarded to one origin
//                              (the reference server's free port) as
//                              tinyproxy's upstream. The origin receives the
//                              absolute-form request target, which HTTP/1.1
//                              servers must accept (the reference server does).
//   CVekSocks5TestServer       tests/servers/vek_socks5_server.py (RFC 1928
//                              CONNECT with RFC 1929 username/password).
//                              Dante's username method needs system accounts,
//                              which a test must not create.
//
// Both keep a log a test reads to tell whether a client really went through
// the proxy. A missing proxy program is an error (Port() 0, Error() names the
// Debian package), never a silent skip.
#pragma once

#include <sys/types.h>

#include <string>

#include "tests/support/TestEnvironment.h"

namespace vek::test {

struct CVekHttpProxyTestOptions {
  int originPort = 0;    // where every request is forwarded (127.0.0.1)
  std::string user;      // BasicAuth user; empty: no authentication
  std::string password;  // written only into the configuration file (0600)
};

class CVekHttpProxyTestServer {
 public:
  explicit CVekHttpProxyTestServer(CVekHttpProxyTestOptions options);
  ~CVekHttpProxyTestServer();
  CVekHttpProxyTestServer(const CVekHttpProxyTestServer&) = delete;
  CVekHttpProxyTestServer& operator=(const CVekHttpProxyTestServer&) = delete;

  // The port it listens on; 0 when it did not start (then Error() says why).
  int Port() const { return port_; }
  const std::string& Error() const { return error_; }
  // How many requests it has accepted from clients so far (its log's
  // request lines); the texts of those lines in Requests().
  int RequestCount() const;
  std::string Requests() const;
  void Stop();

 private:
  CVekTempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string error_;
};

struct CVekSocks5TestOptions {
  std::string user;      // required user; empty: no authentication
  std::string password;  // handed over in the environment only
};

class CVekSocks5TestServer {
 public:
  explicit CVekSocks5TestServer(CVekSocks5TestOptions options);
  ~CVekSocks5TestServer();
  CVekSocks5TestServer(const CVekSocks5TestServer&) = delete;
  CVekSocks5TestServer& operator=(const CVekSocks5TestServer&) = delete;

  int Port() const { return port_; }
  const std::string& Error() const { return error_; }
  // Tunnels opened so far, and refused logins.
  int ConnectCount() const;
  int RefusedCount() const;
  void Stop();

  static std::string ScriptPath();

 private:
  CVekTempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string error_;
};

// The full path of program found on PATH; "" when there is none.
std::string FindProgram(const std::string& program);

}  // namespace vek::test

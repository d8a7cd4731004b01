// The reference FTP server (tests/servers/vek_ftp_server.py) as a child
// process of a test or benchmark.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace vek::test {

// What the server is started with. Empty strings mean "not used".
struct CVekFtpTestServerOptions {
  std::string root;            // folder to serve
  std::string user;            // the only user (anonymous when empty)
  std::string password;        // handed over in VEK_FTP_SERVER_PASSWORD only
  // More users (name, password), handed over in the environment only; names
  // may hold "@" and blanks, as the FTP proxy login methods send them.
  std::vector<std::pair<std::string, std::string>> moreUsers;
  std::string proxySite;       // answer "SITE"/"OPEN" of this host like an FTP proxy
  bool mlsd = true;            // false: LIST only
  bool dosListing = false;     // LIST in the DOS/Windows form
  std::string injectListing;   // a file of raw lines appended to every listing
  std::string fault;           // none, stall, drop, refuse-login, stall-listing, gone, refuse-rest
  std::string faultPath;       // fnmatch pattern of the faulted file names
  int faultCount = 0;          // first N hits; 0 all
  bool verbose = false;        // command log on the test's stderr
};

// One server on 127.0.0.1, started by the constructor and stopped (SIGTERM,
// SIGKILL after a bound) by the destructor. Used from one thread.
class CVekFtpTestServer {
 public:
  explicit CVekFtpTestServer(CVekFtpTestServerOptions options);
  ~CVekFtpTestServer();
  CVekFtpTestServer(const CVekFtpTestServer&) = delete;
  CVekFtpTestServer& operator=(const CVekFtpTestServer&) = delete;

  // The port it listens on; 0 when it did not start (then Error() says why).
  int Port() const { return port_; }
  const std::string& Error() const { return error_; }
  // Stops the server now (as the destructor does).
  void Stop();

  // The server script in the source tree, and the interpreter that has
  // pyftpdlib.
  static std::string ScriptPath();
  static constexpr const char* kInterpreter = "/usr/bin/python3";

 private:
  CVekFtpTestServerOptions options_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string error_;
};

}  // namespace vek::test

// The update server's PHP scripts (server/scripts) run by Apache 2.4 with
// mod_php, as a child process of a test: a private configuration in a
// temporary folder, 127.0.0.1 on a free port, no system service and no
// state outside that folder. When the tests run as root, the workers run as
// "nobody" and the served tree is handed to that user.
#pragma once

#include <sys/types.h>

#include <string>

namespace vek::test {

struct CVekApacheTestServerOptions {
  std::string root;           // the data root: the tree served under the virtual directory
  std::string rootPath;       // virtual directory, e.g. "update/"
  std::string user;           // HTTP Basic user (none when empty); password below
  std::string password;
  std::string uploadFolders;  // the settings' upload folders ("" anywhere except scripts/)
  long long uploadMaxBytes = 0;  // the settings' upload limit (0: the scripts' default)
};

// Started by the constructor, stopped (SIGTERM, SIGKILL after a bound) by the
// destructor. Used from one thread.
class CVekApacheTestServer {
 public:
  explicit CVekApacheTestServer(CVekApacheTestServerOptions options);
  ~CVekApacheTestServer();
  CVekApacheTestServer(const CVekApacheTestServer&) = delete;
  CVekApacheTestServer& operator=(const CVekApacheTestServer&) = delete;

  // The port it listens on; 0 when it did not start (then Error() says why,
  // with Apache's error log).
  int Port() const { return port_; }
  const std::string& Error() const { return error_; }
  // Apache's error log so far (PHP warnings included).
  std::string ErrorLog() const;
  void Stop();
  // Call after writing into the tree while the server runs: when the tests
  // run as root, the workers ("nobody") get what was written.
  void TreeChanged();

  // The Apache program the harness runs.
  static std::string Program();

 private:
  bool StartOnce(int port);

  CVekApacheTestServerOptions options_;
  std::string dir_;  // private configuration, scripts, logs, PHP's upload folder
  pid_t pid_ = -1;
  int port_ = 0;
  std::string error_;
};

}  // namespace vek::test

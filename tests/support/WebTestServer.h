// The update server's PHP scripts (server/scripts) run by a real web server
// as child processes of a test: the site of server/deploy/ on 127.0.0.1 and
// a free port, with a private configuration that server/local_config.py
// derives from the deployed one, in a temporary folder that also holds the
// scripts, the settings, the logs, PHP's upload folder and the checksum
// cache. No system service and no state outside that folder. When the tests
// run as root, the workers run as "nobody" and the served tree is handed to
// that user. CVekApacheTestServer and CVekNginxTestServer are the two kinds.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vek::test {

struct CVekWebTestServerOptions {
  std::string root;           // the data root: the tree served under the virtual directory
  std::string rootPath;       // virtual directory, e.g. "update/"
  std::string user;           // HTTP Basic user (none when empty); password below
  std::string password;
  std::string uploadFolders;  // the settings' upload folders ("": no uploads at all)
  long long uploadMaxBytes = 0;  // the settings' upload limit (0: the scripts' default)
  int checksumCacheEntries = -1;  // the settings' checksum_cache_entries (-1: the scripts' default)
};

// Started by the derived class's constructor, stopped (SIGTERM, SIGKILL after
// a bound) by Stop() or the destructor. Used from one thread.
class CVekWebTestServer {
 public:
  virtual ~CVekWebTestServer();
  CVekWebTestServer(const CVekWebTestServer&) = delete;
  CVekWebTestServer& operator=(const CVekWebTestServer&) = delete;

  // The port it listens on; 0 when it did not start (then Error() says why,
  // with the server's logs).
  int Port() const { return port_; }
  const std::string& Error() const { return error_; }
  // The server's logs so far (PHP's warnings included).
  std::string ErrorLog() const;
  // Stops every process the harness started.
  void Stop();
  // Call after writing into the tree while the server runs: when the tests
  // run as root, the workers ("nobody") get what was written.
  void TreeChanged();
  // The checksum cache file the settings name (it need not exist).
  std::string ChecksumCachePath() const { return dir_ + "/cache/checksums"; }

 protected:
  explicit CVekWebTestServer(CVekWebTestServerOptions options);

  // Lays out the private folder (scripts, settings, users, upload folder,
  // cache); false (Error() set) when that failed.
  bool Prepare(const char* name);
  // The configuration server/local_config.py derives for kind ("apache",
  // "nginx", "php-fpm") on port, written to file; false (Error() set) when
  // that failed.
  bool Derive(const std::string& kind, int port, const std::string& file);
  // Starts a program in a process group of its own, its output going to
  // the file output; the process id (which Stop() ends), or -1.
  pid_t Spawn(const std::vector<std::string>& args, const std::string& output);
  // Waits until the child pid accepts connections on the loopback port, or
  // on the Unix socket when socket is not empty, for a bound; true when it
  // does. False when the child ended (it is then forgotten) or the bound
  // passed.
  bool WaitUntilListening(pid_t pid, int port, const std::string& socket = {});
  // Tries start(port) on free ports until one works; sets Port().
  template <typename Start>
  void StartOnFreePort(Start start);

  const std::string& Dir() const { return dir_; }

  CVekWebTestServerOptions options_;
  std::string root_;    // the data root, links resolved
  std::string error_;
  std::vector<std::string> logs_;  // log files ErrorLog() shows

 private:
  static int FreePort();

  std::string dir_;     // the private folder
  std::vector<pid_t> children_;  // stopped last first
  int port_ = 0;
};

template <typename Start>
void CVekWebTestServer::StartOnFreePort(Start start) {
  for (int attempt = 0; attempt < 5 && port_ == 0 && !dir_.empty(); ++attempt) {
    const int port = FreePort();
    if (port > 0 && start(port)) port_ = port;
  }
}

}  // namespace vek::test

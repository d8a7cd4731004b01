/*
 * Runs the update server's scripts under Apache for the tests. The constructor first checks that
 * the Apache program, the PHP module and htpasswd exist. For each port that StartOnFreePort
 * offers, it derives a configuration and spawns Apache in the foreground. Any failure text is kept
 * in error_.
 */
#include "tests/support/ApacheTestServer.h"

#include <unistd.h>

#include <utility>

namespace vek::test {

std::string CVekApacheTestServer::Program() { return "/usr/sbin/apache2"; }

std::string CVekApacheTestServer::Missing() {
  if (::access(Program().c_str(), X_OK) != 0 || ::access("/usr/lib/apache2/modules/libphp8.2.so", R_OK) != 0 ||
      ::access("/usr/bin/htpasswd", X_OK) != 0) {
    return "Apache 2.4 with mod_php 8.2 is not installed (apache2-bin, apache2-utils, libapache2-mod-php8.2): "
           "scripts/test installs them";
  }
  return "";
}

CVekApacheTestServer::CVekApacheTestServer(CVekWebTestServerOptions options) : CVekWebTestServer(std::move(options)) {
  error_ = Missing();
  if (!error_.empty() || !Prepare("apache")) return;
  logs_.push_back(Dir() + "/error.log");
  StartOnFreePort([this](int port) {
    const std::string conf = Dir() + "/apache.conf";
    if (!Derive("apache", port, conf)) return false;
    const pid_t pid = Spawn({Program(), "-d", Dir(), "-f", conf, "-DFOREGROUND"}, Dir() + "/stdout.log");
    return pid > 0 && WaitUntilListening(pid, port);
  });
  // A zero port with no error recorded means every start attempt failed without a reason, so the
  // Apache error log supplies the cause.
  if (Port() == 0 && error_.empty()) error_ = "Apache did not start: " + ErrorLog();
}

}  // namespace vek::test

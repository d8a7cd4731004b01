/*
 * Runs the update server's PHP scripts with php-fpm behind nginx. The constructor checks that the
 * programs and files it needs exist, starts php-fpm on a Unix socket in the private folder, then
 * starts nginx from inside StartOnFreePort with a configuration derived for the port it is handed.
 * Any failure leaves a reason in error_ and ends the constructor early.
 */
#include "tests/support/NginxTestServer.h"

#include <unistd.h>

#include <utility>

namespace vek::test {

std::string CVekNginxTestServer::NginxProgram() { return "/usr/sbin/nginx"; }
std::string CVekNginxTestServer::PhpFpmProgram() { return "/usr/sbin/php-fpm8.2"; }

std::string CVekNginxTestServer::Missing() {
  // All four must be usable; any one missing gives the same message, which names the packages to
  // install.
  if (::access(NginxProgram().c_str(), X_OK) != 0 || ::access(PhpFpmProgram().c_str(), X_OK) != 0 ||
      ::access("/etc/nginx/fastcgi_params", R_OK) != 0 || ::access("/usr/bin/htpasswd", X_OK) != 0) {
    return "nginx with php-fpm 8.2 is not installed (nginx, php8.2-fpm, apache2-utils): scripts/test installs them";
  }
  return "";
}

CVekNginxTestServer::CVekNginxTestServer(CVekWebTestServerOptions options) : CVekWebTestServer(std::move(options)) {
  error_ = Missing();
  // Missing() runs first, so Prepare is never reached when a program is absent.
  if (!error_.empty() || !Prepare("nginx")) return;
  // php-fpm first: nginx passes the scripts to its socket.
  const std::string pool = Dir() + "/php-fpm.conf";
  const std::string socket = Dir() + "/php-fpm.sock";
  // Both logs are added before anything starts, so they are already listed when a failed start
  // builds its message from ErrorLog().
  logs_.push_back(Dir() + "/php-fpm.log");
  logs_.push_back(Dir() + "/error.log");
  // Port 0 here, since php-fpm listens on the socket file rather than on a TCP port.
  if (!Derive("php-fpm", 0, pool)) return;
  const pid_t fpm = Spawn({PhpFpmProgram(), "-F", "-y", pool}, Dir() + "/stdout.log");
  if (fpm <= 0 || !WaitUntilListening(fpm, 0, socket)) {
    // A message already set by a helper is kept; this one only fills the gap.
    if (error_.empty()) error_ = "php-fpm did not start: " + ErrorLog();
    return;
  }
  StartOnFreePort([this](int port) {
    const std::string conf = Dir() + "/nginx.conf";
    // The nginx configuration is derived inside the callback because the port is known only there.
    if (!Derive("nginx", port, conf)) return false;
    const pid_t pid =
        Spawn({NginxProgram(), "-p", Dir(), "-c", conf, "-e", Dir() + "/error.log"}, Dir() + "/stdout.log");
    return pid > 0 && WaitUntilListening(pid, port);
  });
  if (Port() == 0 && error_.empty()) error_ = "nginx did not start: " + ErrorLog();
}

}  // namespace vek::test

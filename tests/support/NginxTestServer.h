// The update server's PHP scripts run by php-fpm 8.2 behind nginx, with the
// site of server/deploy/nginx-vekupdate.conf and the pool of
// server/deploy/php-fpm-vekupdate.conf (see WebTestServer.h); nginx reaches
// php-fpm through a Unix socket in the private folder.
#pragma once

#include <string>

#include "tests/support/WebTestServer.h"

namespace vek::test {

class CVekNginxTestServer : public CVekWebTestServer {
 public:
  explicit CVekNginxTestServer(CVekWebTestServerOptions options);

  // The programs the harness runs.
  static std::string NginxProgram();
  static std::string PhpFpmProgram();
  // Why the harness cannot run here (a program missing), or "".
  static std::string Missing();
};

}  // namespace vek::test

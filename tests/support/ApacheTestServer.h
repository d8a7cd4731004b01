// The update server's PHP scripts run by Apache 2.4 with mod_php 8.2
// (prefork), with the site of server/deploy/apache-vekupdate.conf (see
// WebTestServer.h).
#pragma once

#include <string>

#include "tests/support/WebTestServer.h"

namespace vek::test {

class CVekApacheTestServer : public CVekWebTestServer {
 public:
  explicit CVekApacheTestServer(CVekWebTestServerOptions options);

  // The Apache program the harness runs.
  static std::string Program();
  // Why the harness cannot run here (a program or module missing), or "".
  static std::string Missing();
};

}  // namespace vek::test

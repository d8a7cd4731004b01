// vek_http_get PORT REMOTE LOCAL: downloads REMOTE (a path below the virtual
// folder "update/") from the HTTP server on 127.0.0.1:PORT to LOCAL with
// CVekHTTPWrapper, exactly as an update download does, for
// bench/http_download_vs_curl.sh. Exit status 0 when the wrapper reported
// 200, 1 otherwise (its status and last error on stderr), 2 on bad usage.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "http/VekHTTPWrapper.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: vek_http_get PORT REMOTE LOCAL\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  if (port <= 0 || port > 65535) {
    std::fprintf(stderr, "bad port: %s\n", argv[1]);
    return 2;
  }
  // A name of its own, led to the local server the way the tests do it.
  const std::string domain = "bench.vek.test";
  CVekHTTPConfiguration config;
  config.SetDomain(domain);
  config.SetPort("80");
  config.SetRootVz("update/");
  CVekHTTPWrapper wrapper;
  wrapper.SetConnectTo({domain + ":80:127.0.0.1:" + std::to_string(port)});
  wrapper.SetConfig(config);
  const long status = wrapper.Downloadfile(argv[2], argv[3], true, nullptr, false);
  if (status != 200) {
    std::fprintf(stderr, "download failed: status %ld, %s\n", status, wrapper.GetLastHTTPError().c_str());
    return 1;
  }
  return 0;
}

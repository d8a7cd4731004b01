// vek_ftp_get PORT REMOTE LOCAL: downloads REMOTE from the anonymous FTP
// server on 127.0.0.1:PORT to LOCAL with CVekFTPWrapper, in the form an
// update download uses (with a progress object, under the idle time-out
// policy), for bench/ftp_download_vs_curl.sh. Exit status 0 when the wrapper
// reported success, 1 otherwise (its result and last error on stderr), 2 on
// bad usage.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ftp/VekFTPWrapper.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: vek_ftp_get PORT REMOTE LOCAL\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  if (port <= 0 || port > 65535) {
    std::fprintf(stderr, "bad port: %s\n", argv[1]);
    return 2;
  }
  CVekFTPConfiguration config;
  config.SetFTPHostname("127.0.0.1");
  config.SetFTPPort(port);
  config.SetPassive(1);
  CVekFTPWrapper wrapper;
  wrapper.SetConfig(config);
  CVekFileProgress progress;  // reports to nobody, as a silent update pass
  const long result = wrapper.DownloadFile(argv[2], argv[3], progress, false, true);
  if (result != CVekFTPWrapper::kFTPSuccess) {
    std::fprintf(stderr, "download failed: result %ld, %s\n", result, wrapper.GetLastFTPError().c_str());
    return 1;
  }
  return 0;
}

// The synchronisation's local scan on its own, for bench/sync_scan_vs_find.sh:
// scans FOLDER (recursively, as an entry's local folder is scanned) RUNS
// times and prints the number of files and the best time in milliseconds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sync/VekSyncCloud.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: vek_sync_scan FOLDER [RUNS]\n");
    return 2;
  }
  std::string folder = argv[1];
  if (folder.back() != '/') folder.push_back('/');
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  double best = 0;
  size_t files = 0;
  for (int i = 0; i < runs; ++i) {
    CVekSyncListing listing;
    const auto start = std::chrono::steady_clock::now();
    CVekSyncCloud::read_directoryRecursively(listing, folder);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    files = 0;
    for (const syncfolder& record : listing) files += record.files.size();
    if (i == 0 || ms < best) best = ms;
  }
  std::printf("%zu %.1f\n", files, best);
  return 0;
}

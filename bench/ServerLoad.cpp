// vek_server_load PORT MODE WORKERS SECONDS: WORKERS threads, each a
// simulated workstation running checks one after the other against the
// update server on 127.0.0.1:PORT for SECONDS, for bench/server_load.sh.
//
// A check in MODE "scripts" is what a workstation's check asks of the
// server: the manifest listing (GetManifest.php), a size query
// (GetRemoteFileSize.php) for each of the first five manifests, and one
// manifest download (a plain file). MODE "static" sends the same number of
// requests for plain files of the same sizes (listing.txt holds a listing
// reply, size.txt a size reply), so the difference is what the scripts cost.
//
// Prints one line per request kind and one for the whole:
//   KIND requests=N req/s=R p50_ms=A p99_ms=B
// Each worker keeps its connection open (keep-alive), as libcurl does for a
// workstation's wrapper between requests. Exit status 1 when a request
// failed (its status on stderr), 2 on bad usage.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct CRequest {
  const char* kind;
  std::string path;  // below http://127.0.0.1:PORT/update/
  std::string form;  // POST body; empty: GET
};

size_t Discard(char*, size_t size, size_t count, void* bytes) {
  *static_cast<size_t*>(bytes) += size * count;
  return size * count;
}

std::vector<CRequest> Check(bool scripts) {
  std::vector<CRequest> check;
  if (scripts) {
    check.push_back({"listing", "scripts/GetManifest.php?dir=/Manifestfiles/&fileextension=.xmc", ""});
    for (int i = 0; i < 5; ++i) {
      check.push_back({"size", "scripts/GetRemoteFileSize.php", "file=/Manifestfiles/m" + std::to_string(i) + ".xmc"});
    }
  } else {
    check.push_back({"listing", "Manifestfiles/listing.txt", ""});
    for (int i = 0; i < 5; ++i) check.push_back({"size", "Manifestfiles/size.txt", ""});
  }
  check.push_back({"download", "Manifestfiles/m0.xmc", ""});
  return check;
}

double Percentile(std::vector<double>& values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
  return values[index];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || (std::strcmp(argv[2], "scripts") != 0 && std::strcmp(argv[2], "static") != 0)) {
    std::fprintf(stderr, "usage: vek_server_load PORT scripts|static WORKERS SECONDS\n");
    return 2;
  }
  const std::string base = "http://127.0.0.1:" + std::string(argv[1]) + "/update/";
  const bool scripts = std::strcmp(argv[2], "scripts") == 0;
  const int workers = std::atoi(argv[3]);
  const int seconds = std::atoi(argv[4]);
  if (workers <= 0 || seconds <= 0) {
    std::fprintf(stderr, "WORKERS and SECONDS must be positive\n");
    return 2;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::vector<CRequest> check = Check(scripts);
  std::mutex lock;  // guards latencies and checks
  std::map<std::string, std::vector<double>> latencies;
  long checks = 0;
  std::atomic<bool> failed{false};
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(seconds);

  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w) {
    threads.emplace_back([&] {
      CURL* curl = curl_easy_init();
      size_t bytes = 0;
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, &bytes);
      std::map<std::string, std::vector<double>> mine;
      long done = 0;
      while (Clock::now() < end && !failed) {
        for (const CRequest& r : check) {
          const std::string url = base + r.path;
          curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
          if (r.form.empty()) {
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
          } else {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, r.form.c_str());
          }
          const auto t0 = Clock::now();
          const CURLcode rc = curl_easy_perform(curl);
          const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
          long status = 0;
          curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
          if (rc != CURLE_OK || status != 200) {
            std::fprintf(stderr, "%s: %s, status %ld\n", url.c_str(), curl_easy_strerror(rc), status);
            failed = true;
            break;
          }
          mine[r.kind].push_back(ms);
          mine["check-request"].push_back(ms);
        }
        ++done;
      }
      curl_easy_cleanup(curl);
      std::lock_guard<std::mutex> guard(lock);
      checks += done;
      for (auto& [kind, values] : mine) latencies[kind].insert(latencies[kind].end(), values.begin(), values.end());
    });
  }
  for (auto& t : threads) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  for (const char* kind : {"listing", "size", "download", "check-request"}) {
    auto& values = latencies[kind];
    std::printf("%-13s requests=%zu req/s=%.0f p50_ms=%.2f p99_ms=%.2f\n", kind, values.size(),
                static_cast<double>(values.size()) / elapsed, Percentile(values, 0.50), Percentile(values, 0.99));
  }
  std::printf("checks=%ld checks/s=%.1f workers=%d seconds=%.1f\n", checks, static_cast<double>(checks) / elapsed,
              workers, elapsed);
  curl_global_cleanup();
  return failed ? 1 : 0;
}

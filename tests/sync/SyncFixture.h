// A local tree, a server tree on the reference HTTP server and an updater
// with its folder synchronisation, for the synchronisation suites.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/VekUpdater.h"
#include "http/VekHTTPConfiguration.h"
#include "http/VekHTTPWrapper.h"
#include "sync/VekSyncCloud.h"
#include "tests/support/FakeClock.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/RecordingObserver.h"
#include "tests/support/TestEnvironment.h"

namespace vek::test {

// relative path -> content; a key ending in "/" is an empty folder.
using CVekTree = std::map<std::string, std::string>;

class CVekSyncBench {
 public:
  static constexpr const char* kHost = "sync.vek.test";
  // Server and local file times of the trees (2024-03-05 09:07:30 UTC).
  static constexpr int64_t kFileTime = 1709629650;

  // `clock` drives every wait of the synchronisation (not owned).
  // server: the reference server, or the update server's PHP scripts run
  // by Apache or nginx, serves the server tree.
  explicit CVekSyncBench(CVekFakeClock& clock, CVekServerKind server = CVekServerKind::kReference);
  ~CVekSyncBench();

  // Server tree below the served root ("data/a.txt"), local tree below L.
  void WriteServer(const CVekTree& tree);
  void WriteLocal(const CVekTree& tree);
  CVekTree ReadServer() const;
  CVekTree ReadLocal() const;
  // The synchronisation file; "{L}" stands for the local root (with its
  // closing "/").
  void WriteSyncFile(const std::string& text);
  // Replaces "{L}" and "{S}" (the keep-both stamp of kFileTime).
  std::string Expand(const std::string& text) const;
  // Messages of the synchronisation as "<id>:<rest>" ("40406:/data/sub/",
  // "kept", "refused:<name>"), in order; transfer progress is left out.
  std::vector<std::string> Messages() const;
  void ClearMessages() { observer_.Clear(); }
  // How many reports were the text `id` without arguments.
  size_t Count(int id) const;

  const std::string& LocalRoot() const { return local_; }
  std::string ServerRoot() const { return server_; }
  const std::string& Outside() const { return outside_; }
  CVekHttpTestServer& Server() { return *http_; }
  CVekUpdater& Updater() { return *updater_; }
  // Destroys the updater with its synchronisation now (the bench's
  // accessors of both are unusable afterwards).
  void DestroyUpdater();
  CVekSyncCloud& Sync() { return *sync_; }
  // A raw control request to the server ("listing=..." or "fault=...").
  bool Control(const std::string& query);

 private:
  CVekMachineRoot machine_;
  CVekTempDir dir_;
  std::string local_;
  std::string server_;
  std::string outside_;
  std::unique_ptr<CVekHttpTestServer> http_;
  CVekHTTPConfiguration config_;
  CVekHTTPWrapper wrapper_;
  CVekRecordingObserver observer_;
  std::unique_ptr<CVekUpdater> updater_;
  CVekSyncCloud* sync_ = nullptr;
};

}  // namespace vek::test

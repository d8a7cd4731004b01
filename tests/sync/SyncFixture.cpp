/*
 * Sets up and drives the synchronisation bench: a temporary folder holding the local tree, the
 * served tree and an outside folder; a test HTTP server publishing the served tree under
 * "update/"; and an updater whose folder synchronisation reaches that server through a host name
 * routed to the loopback port. Trees are written and read as maps from relative path to content,
 * with fixed file times, so scenarios can compare whole folders. Progress records gathered by the
 * observer are reduced to short message strings. Teardown detaches the observer before the updater
 * goes.
 */
#include "tests/sync/SyncFixture.h"

#include <algorithm>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "resources/VekResourceIds.h"

namespace fs = std::filesystem;

namespace vek::test {

namespace {

// A key ending in "/" makes an empty folder. Any other key makes its parent folders and the file,
// then sets access and modification times to kFileTime without following a link, so every file
// carries the same known time whenever the test runs.
void WriteTree(const std::string& root, const CVekTree& tree) {
  for (const auto& [relative, content] : tree) {
    const fs::path path = fs::path(root) / relative;
    if (!relative.empty() && relative.back() == '/') {
      fs::create_directories(path);
      continue;
    }
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    const struct timespec times[2] = {{CVekSyncBench::kFileTime, 0}, {CVekSyncBench::kFileTime, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
}

// A missing root gives an empty tree. Links are checked first and stored as "->target", because
// is_directory follows links and would otherwise treat a linked folder as a real one. The iterator
// does not descend into linked folders by default. Only empty folders get a "name/" key; the
// others show through their files.
CVekTree ReadTree(const std::string& root) {
  CVekTree tree;
  if (!fs::exists(root)) return tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string relative = it->path().lexically_relative(root).generic_string();
    if (it->is_symlink()) {
      tree[relative] = "->" + fs::read_symlink(it->path()).string();
      continue;
    }
    if (it->is_directory()) {
      if (fs::is_empty(it->path())) tree[relative + "/"] = "";
      continue;
    }
    std::ifstream in(it->path(), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    tree[relative] = content.str();
  }
  return tree;
}

std::string Replace(std::string text, const std::string& what, const std::string& with) {
  // The search resumes after the inserted text, so a replacement that contains `what` is not
  // replaced again; "{L}" replaced by "/t/{L}" gives a single substitution.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

}  // namespace

CVekSyncBench::CVekSyncBench(CVekFakeClock& clock, CVekServerKind server) {
  local_ = dir_ / "local/";
  server_ = dir_ / "served";
  outside_ = dir_ / "outside";
  fs::create_directories(local_);
  fs::create_directories(server_);
  fs::create_directories(outside_);
  CVekHttpTestServerOptions options;
  options.kind = server;
  // The server publishes server_ under "update/" and accepts uploads into "data".
  options.uploadFolders = "data";
  options.root = server_;
  options.rootPath = "update/";
  http_ = std::make_unique<CVekHttpTestServer>(options);
  // Port 0 means the server did not start; its error text is added to the failure.
  EXPECT_NE(http_->Port(), 0) << http_->Error();

  config_.SetDomain(kHost);
  config_.SetPort("80");
  config_.SetRootVz("update/");
  // Routes kHost:80 to the test server's loopback port, so requests addressed to kHost stay on
  // this machine.
  const std::vector<std::string> connectTo = {std::string(kHost) + ":80:127.0.0.1:" + std::to_string(http_->Port())};
  wrapper_.SetConnectTo(connectTo);
  wrapper_.SetConfig(config_);

  // This must run before the updater is built so that the updater creates a CVekSyncCloud; the
  // dynamic_cast below checks that it did.
  CVekSyncCloud::InstallCreator();
  updater_ = std::make_unique<CVekUpdater>(nullptr, std::string(), nullptr, std::string(), &config_, &wrapper_);
  updater_->SetClock(clock);
  updater_->AddUpdateObserver(&observer_);
  sync_ = dynamic_cast<CVekSyncCloud*>(updater_->GetSyncCloud());
  EXPECT_NE(sync_, nullptr);
  // Moves the configuration folder into the temporary folder, so WriteSyncFile writes there and
  // not below the machine root.
  sync_->SetConfigurationFolder(dir_ / "config/");
  fs::create_directories(dir_ / "config");
  // The synchronisation's own HTTP wrapper gets the same routing; the lambda keeps its own copy of
  // connectTo.
  sync_->SetPassWrapperSetup([connectTo](CVekHTTPWrapper& own) { own.SetConnectTo(connectTo); });
}

CVekSyncBench::~CVekSyncBench() { DestroyUpdater(); }

void CVekSyncBench::DestroyUpdater() {
  // The early return makes a second call harmless, as when the destructor follows an explicit
  // call. The observer is removed while the updater still exists, and sync_ is cleared because the
  // updater owns it.
  if (!updater_) return;
  updater_->RemoveUpdateObserver(&observer_);
  sync_ = nullptr;
  updater_.reset();
}

void CVekSyncBench::WriteServer(const CVekTree& tree) {
  WriteTree(server_, tree);
  // The server is told about the new files after they are written.
  http_->TreeChanged();
}
void CVekSyncBench::WriteLocal(const CVekTree& tree) { WriteTree(local_, tree); }
CVekTree CVekSyncBench::ReadServer() const { return ReadTree(server_); }
CVekTree CVekSyncBench::ReadLocal() const { return ReadTree(local_); }

void CVekSyncBench::WriteSyncFile(const std::string& text) {
  // Truncation makes each call replace the file; the text passes through Expand first.
  std::ofstream(sync_->GetSyncFilePath(), std::ios::binary | std::ios::trunc) << Expand(text);
}

std::string CVekSyncBench::Expand(const std::string& text) const {
  const std::time_t t = kFileTime;
  std::tm local{};
  ::localtime_r(&t, &local);
  char stamp[64];
  // Uses the same format as KeepBothName: day, month + 1, year + 1900, hour, minute and second of
  // kFileTime in local time, without padding.
  std::snprintf(stamp, sizeof stamp, "_%d_%d_%d_%d_%d_%d", local.tm_mday, local.tm_mon + 1, local.tm_year + 1900,
                local.tm_hour, local.tm_min, local.tm_sec);
  // "{L}" is replaced first, then "{S}".
  return Replace(Replace(text, "{L}", local_), "{S}", stamp);
}

std::vector<std::string> CVekSyncBench::Messages() const {
  static const int kIds[] = {kIdsSyncEntryError,  kIdsSyncServerFolderUnusable, kIdsSyncFileMissing,
                             kIdsConnectionTestFailed, kIdsCreatingFolder,       kIdsFolderCreated,
                             kIdsServerFolderNotCreated, kIdsDownloadFailed,     kIdsUploadFailed,
                             kIdsSyncFolderDeleted, kIdsSyncFileDeleted};
  // Only kept files, refusals with one argument and the listed ids appear. For example, an action
  // equal to the text of 40406 followed by the local root and "sub/" becomes "40406:{L}sub/".
  std::vector<std::string> out;
  std::string previous;
  for (const CVekUpdateProgress& record : observer_.Records()) {
    const std::string& action = record.GetCurrentAction();
    // A transfer raises the record once unchanged before it starts.
    if (action == previous) continue;
    previous = action;
    const int id = record.GetTextId();
    if (id == kIdsKeptBothFiles) {
      out.push_back("kept");
    } else if (id == kIdsRefusedServerName && record.GetTextArgs().size() == 1) {
      out.push_back("refused:" + record.GetTextArgs()[0]);
    } else if (std::find(std::begin(kIds), std::end(kIds), id) != std::end(kIds)) {
      // What the record adds to its text, as it reads.
      out.push_back(std::to_string(id) + ":" + Replace(action.substr(VekLoadText(id).size()), local_, "{L}"));
    }
  }
  return out;
}

size_t CVekSyncBench::Count(int id) const {
  size_t count = 0;
  std::string previous;
  for (const CVekUpdateProgress& record : observer_.Records()) {
    const std::string& action = record.GetCurrentAction();
    // previous advances on every record, so only consecutive repeats of the same action are
    // skipped.
    if (record.GetTextId() == id && record.GetTextArgs().empty() && action != previous) ++count;
    previous = action;
  }
  return count;
}

bool CVekSyncBench::Control(const std::string& query) {
  // "Connection: close" lets the reply end with the connection; only status 200 counts as success.
  const CVekRawHttpReply reply = RawHttpExchange(
      http_->Port(), "GET /__control?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  return reply.status == 200;
}

}  // namespace vek::test

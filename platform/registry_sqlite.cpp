// The registry store in SQLite.
//
// One database file per hive, in WAL mode so that readers never wait for a
// writer and never see a half-written value. Two tables:
//
//   keys(id, parent, name, folded)  parent 0 is the hive root; name is the
//                                   last path component as first spelled;
//                                   folded is the whole path, lower-cased
//                                   with vek::platform::ToLower, components
//                                   joined by "\" (unique).
//   vals(id, key, name, folded, type, data)
//                                   folded = ToLower(name), unique per key;
//                                   data holds the Windows byte layout without
//                                   UTF-16: text bytes, 4/8 bytes little-endian,
//                                   each string + NUL, or raw bytes.
//
// Rows get ascending ids, so "ORDER BY id" is creation order; replacing a
// value updates its row in place and keeps its position.
//
// Connections: each thread keeps its own connections (one per database
// file), revalidated on every call: a connection is reopened when the file
// at the path is no longer the one it was opened on (deleted or replaced),
// and a process that inherited the cache through fork() drops it unused
// (such a child must still exec before it uses the store: SQLite keeps
// per-process lock state that a fork copies without the locks).
// Each connection keeps its prepared statements for reuse.
// Every write is one BEGIN IMMEDIATE transaction (the write lock is taken up
// front, so two writers never deadlock while upgrading); every multi-step
// read is one deferred transaction, or part of the one a
// CVekRegistrySnapshot keeps open until it ends. SQLITE_BUSY is waited for by SQLite's
// busy handler and, when it still comes back (WAL recovery, lock races at
// creation), the whole transaction is retried until a deadline.
#include "platform/registry.h"

#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/context.h"
#include "platform/debug.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/strings.h"

namespace vek::platform {
namespace {

constexpr uint64_t kBusyTimeoutMs = 5000;
constexpr int kSchemaVersion = 1;
// Connections kept per thread (HKLM and HKCU, plus room for tests that point
// VEK_REGISTRY at several stores).
constexpr size_t kMaxCachedConnections = 4;

void Debug(const std::string& text) { DebugOutput("registry: " + text + "\n"); }

// The reason of the calling thread's last failure (see GetLastError).
thread_local std::string t_last_error;

// Total time one call keeps retrying a transaction that reports SQLITE_BUSY
// (the context's registry wait).
std::chrono::milliseconds RetryDeadline() {
  return std::chrono::milliseconds(CVekContext::Current()->GetRegistryWaitMs());
}

bool IsBusy(int rc) {
  const int primary = rc & 0xFF;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// The statement cache of the connection `db` of the calling thread: Take
// hands out a cached statement for `sql` (removing it from the cache while it
// is used) or nullptr; GiveBack resets a statement and keeps it for the next
// use, or finalizes it when the connection keeps no cache (or already holds
// one for `sql`). Defined with the connection cache below.
sqlite3_stmt* TakeStatement(sqlite3* db, const char* sql);
void GiveBackStatement(sqlite3* db, const char* sql, sqlite3_stmt* stmt);

// A prepared statement (RAII). Prepared once per connection and text, then
// reused: preparing costs more than most of the lookups it serves.
class CStatement {
 public:
  CStatement(sqlite3* db, const char* sql) : db_(db), sql_(sql) {
    stmt_ = TakeStatement(db, sql);
    rc_ = stmt_ ? SQLITE_OK : sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
  }
  ~CStatement() {
    if (rc_ == SQLITE_OK && stmt_) GiveBackStatement(db_, sql_, stmt_);
    else sqlite3_finalize(stmt_);
  }
  CStatement(const CStatement&) = delete;
  CStatement& operator=(const CStatement&) = delete;

  int PrepareResult() const { return rc_; }
  void Bind(int index, int64_t v) { sqlite3_bind_int64(stmt_, index, v); }
  void Bind(int index, std::string_view text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void BindBlob(int index, const std::string& bytes) {
    // A zero-length blob must still be a blob, not NULL.
    if (bytes.empty()) sqlite3_bind_zeroblob(stmt_, index, 0);
    else sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int Step() { return rc_ == SQLITE_OK ? sqlite3_step(stmt_) : rc_; }
  int64_t Int(int col) const { return sqlite3_column_int64(stmt_, col); }
  std::string Text(int col) const {
    const auto* p = sqlite3_column_blob(stmt_, col);  // raw bytes, no conversion
    const int n = sqlite3_column_bytes(stmt_, col);
    return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
  }

 private:
  sqlite3* db_;
  const char* sql_;
  sqlite3_stmt* stmt_ = nullptr;
  int rc_;
};

// Result of one step of a transaction body.
enum class CStep { kOk, kFailed, kBusy };

CStep Classify(int rc) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return CStep::kOk;
  return IsBusy(rc) ? CStep::kBusy : CStep::kFailed;
}

int Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

struct CConnection {
  sqlite3* db = nullptr;
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
  // Prepared statements kept for reuse, by their text.
  std::vector<std::pair<std::string, sqlite3_stmt*>> statements;
  // A read transaction of a CVekRegistrySnapshot is open on it.
  bool snapshot = false;
};

// Reads the schema version; creates the schema when the store is new. Only a
// new store takes the write lock here, so a store the caller may only read
// opens as well. Tolerates a concurrent creator.
bool InitSchema(sqlite3* db, const std::string& path, std::string& error) {
  auto read_version = [db](int& version) {
    CStatement q(db, "PRAGMA user_version");
    const int rc = q.Step();
    if (rc != SQLITE_ROW) return rc;
    version = static_cast<int>(q.Int(0));
    return SQLITE_OK;
  };
  const auto deadline = std::chrono::steady_clock::now() + RetryDeadline();
  for (;;) {
    int version = 0;
    int rc = read_version(version);
    if (rc == SQLITE_OK && version < kSchemaVersion) {
      // journal_mode is kept in the file: set once, by the creator.
      rc = Exec(db, "PRAGMA journal_mode=WAL");
      if (rc == SQLITE_OK) rc = Exec(db, "BEGIN IMMEDIATE");
      if (rc == SQLITE_OK) {
        rc = read_version(version);  // another process may have been first
        if (rc == SQLITE_OK && version < kSchemaVersion) {
          rc = Exec(db,
                    "CREATE TABLE IF NOT EXISTS keys("
                    " id INTEGER PRIMARY KEY, parent INTEGER NOT NULL,"
                    " name TEXT NOT NULL, folded TEXT NOT NULL UNIQUE);"
                    "CREATE INDEX IF NOT EXISTS keys_by_parent ON keys(parent, id);"
                    "CREATE TABLE IF NOT EXISTS vals("
                    " id INTEGER PRIMARY KEY, key INTEGER NOT NULL,"
                    " name TEXT NOT NULL, folded TEXT NOT NULL,"
                    " type INTEGER NOT NULL, data BLOB NOT NULL,"
                    " UNIQUE(key, folded));"
                    "PRAGMA user_version=1;");
          version = kSchemaVersion;
        }
        if (rc == SQLITE_OK) rc = Exec(db, "COMMIT");
        if (rc != SQLITE_OK && !sqlite3_get_autocommit(db)) Exec(db, "ROLLBACK");
      }
    }
    if (rc == SQLITE_OK && version > kSchemaVersion) {
      error = "the registry store " + path + " was written by a newer version (schema " + std::to_string(version) + ")";
      Debug(error);
      return false;
    }
    // Durable against a crash of the program; a power loss may lose the last
    // commits but never leaves the store inconsistent.
    if (rc == SQLITE_OK) rc = Exec(db, "PRAGMA synchronous=NORMAL");
    if (rc == SQLITE_OK) return true;
    if (!IsBusy(rc) || std::chrono::steady_clock::now() > deadline) {
      error = IsBusy(rc) ? "the registry store " + path + " is locked by another process"
                         : "cannot read the registry store " + path + ": " + sqlite3_errstr(rc);
      Debug(error);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool OpenConnection(const std::string& path, CConnection& out, std::string& error) {
  const std::string dir = DirectoryOf(path);
  if (!dir.empty() && !DirectoryExists(dir) && !CreateDirectories(dir)) {
    error = "cannot create the folder of the registry store " + path;
    Debug(error);
    return false;
  }
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    error = "cannot open the registry store " + path + ": " + sqlite3_errstr(rc);
    Debug(error);
    sqlite3_close_v2(db);
    return false;
  }
  sqlite3_busy_timeout(db, static_cast<int>(std::min(kBusyTimeoutMs, CVekContext::Current()->GetRegistryWaitMs())));
  if (!InitSchema(db, path, error)) {
    sqlite3_close_v2(db);
    return false;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error = "the registry store " + path + " vanished while it was opened";
    sqlite3_close_v2(db);
    return false;
  }
  out.db = db;
  out.path = path;
  out.dev = st.st_dev;
  out.ino = st.st_ino;
  return true;
}

bool IsCurrentFile(const CConnection& c) {
  struct stat st {};
  return ::stat(c.path.c_str(), &st) == 0 && st.st_dev == c.dev && st.st_ino == c.ino;
}

// Closes a connection. When its file has been deleted or replaced meanwhile,
// the close must not checkpoint: the last connection of a database deletes
// the "-wal" file by name, which may by now belong to the new database.
// An open snapshot transaction ends with it (a read: nothing is lost).
void CloseConnection(CConnection& c) {
  for (auto& [sql, stmt] : c.statements) sqlite3_finalize(stmt);
  c.statements.clear();
  if (!IsCurrentFile(c)) sqlite3_db_config(c.db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_close_v2(c.db);
}

// Ends the read transaction a snapshot keeps open on the connection.
void EndSnapshotTransaction(CConnection& c) {
  if (!c.snapshot) return;
  c.snapshot = false;
  if (!sqlite3_get_autocommit(c.db) && Exec(c.db, "COMMIT") != SQLITE_OK && !sqlite3_get_autocommit(c.db))
    Exec(c.db, "ROLLBACK");
}

// Counts the fork()s that made this process: a child of fork() sees a count
// its parent's caches did not record. Cheaper than asking for the process id
// on every call (a system call); the handler runs in the child only.
std::atomic<uint64_t> g_forks{0};
[[maybe_unused]] const int g_fork_handler =
    ::pthread_atfork(nullptr, nullptr, [] { g_forks.fetch_add(1, std::memory_order_relaxed); });

// The connections of the calling thread. Guarded by being thread_local.
class CConnectionCache {
 public:
  ~CConnectionCache() {
    if (forks_ == g_forks.load(std::memory_order_relaxed))
      for (auto& c : connections_) CloseConnection(c);
  }

  sqlite3* Get(const std::string& path, std::string& error) {
    DropIfForked();
    for (size_t i = 0; i < connections_.size(); ++i) {
      CConnection& c = connections_[i];
      if (c.path != path) continue;
      if (IsCurrentFile(c)) return c.db;
      // The file was deleted or replaced since: forget the stale handle.
      CloseConnection(c);
      connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
    CConnection fresh;
    if (!OpenConnection(path, fresh, error)) return nullptr;
    if (connections_.size() >= kMaxCachedConnections) {
      CloseConnection(connections_.front());
      connections_.erase(connections_.begin());
    }
    connections_.push_back(std::move(fresh));
    return connections_.back().db;
  }

  // Closes every connection of the thread (a snapshot in progress keeps
  // its own).
  void CloseAll() {
    DropIfForked();
    std::erase_if(connections_, [](CConnection& c) {
      if (c.snapshot) return false;
      CloseConnection(c);
      return true;
    });
  }

  // The connection to `path` with an open snapshot transaction, else
  // nullptr. Not revalidated: the snapshot reads the file it started on.
  sqlite3* FindSnapshot(const std::string& path) {
    DropIfForked();
    for (const CConnection& c : connections_)
      if (c.snapshot && c.path == path) return c.db;
    return nullptr;
  }
  // Marks the read transaction just begun on `db` as the snapshot's.
  void KeepSnapshot(sqlite3* db) {
    if (CConnection* c = Find(db)) c->snapshot = true;
  }
  // Ends the snapshot transaction on `path` (every path when empty).
  void EndSnapshots(const std::string& path = {}) {
    DropIfForked();
    for (CConnection& c : connections_)
      if (path.empty() || c.path == path) EndSnapshotTransaction(c);
  }

  sqlite3_stmt* Take(sqlite3* db, const char* sql) {
    CConnection* c = Find(db);
    if (!c) return nullptr;
    for (size_t i = 0; i < c->statements.size(); ++i) {
      if (c->statements[i].first != sql) continue;
      sqlite3_stmt* stmt = c->statements[i].second;
      c->statements.erase(c->statements.begin() + static_cast<std::ptrdiff_t>(i));
      return stmt;
    }
    return nullptr;
  }
  void GiveBack(sqlite3* db, const char* sql, sqlite3_stmt* stmt) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    CConnection* c = Find(db);
    const bool cached = c && std::any_of(c->statements.begin(), c->statements.end(),
                                         [sql](const auto& entry) { return entry.first == sql; });
    if (!c || cached) sqlite3_finalize(stmt);
    else c->statements.emplace_back(sql, stmt);
  }

 private:
  void DropIfForked() {
    const uint64_t forks = g_forks.load(std::memory_order_relaxed);
    if (forks_ == forks) return;
    // Inherited through fork(): the parent still owns these handles and
    // their locks; closing them here could disturb it, so they are dropped.
    connections_.clear();
    forks_ = forks;
  }
  CConnection* Find(sqlite3* db) {
    for (CConnection& c : connections_)
      if (c.db == db) return &c;
    return nullptr;
  }

  uint64_t forks_ = g_forks.load(std::memory_order_relaxed);
  std::vector<CConnection> connections_;
};

thread_local CConnectionCache t_connections;

sqlite3_stmt* TakeStatement(sqlite3* db, const char* sql) { return t_connections.Take(db, sql); }
void GiveBackStatement(sqlite3* db, const char* sql, sqlite3_stmt* stmt) { t_connections.GiveBack(db, sql, stmt); }

// Depth of the calling thread's CVekRegistrySnapshot objects, and the store
// files the current snapshot found missing (they stay missing for it).
thread_local int t_snapshot_depth = 0;
thread_local std::vector<std::string> t_snapshot_missing;

bool MissingInSnapshot(const std::string& path) {
  return std::find(t_snapshot_missing.begin(), t_snapshot_missing.end(), path) != t_snapshot_missing.end();
}

// Runs `body` as one transaction on the hive's store, retrying the whole
// transaction while the store is busy. `body` must reset its outputs at its
// start (it may run more than once). False when the store cannot be opened,
// the body fails or the deadline passes; the reason goes to `error` and to
// the thread's last error. A read of a store file that does not exist runs
// nothing and succeeds (the outputs keep their empty state).
// Within a CVekRegistrySnapshot a read runs in the snapshot's transaction
// (begun by the first read of the store and left open), and a write first
// ends that transaction: the thread's own write would otherwise wait for its
// own read, and the reads after it must see it.
bool Transact(CVekRegHive hive, bool write, const std::function<CStep(sqlite3*)>& body, std::string* error = nullptr) {
  auto fail = [&](std::string reason) {
    t_last_error = reason;
    if (error) *error = std::move(reason);
    return false;
  };
  t_last_error.clear();
  const std::string path = CVekRegistry::DatabasePath(hive);
  if (path.empty()) return fail("no registry store is configured");
  const bool shared = !write && t_snapshot_depth > 0;
  if (shared) {
    if (MissingInSnapshot(path)) return true;
    if (sqlite3* db = t_connections.FindSnapshot(path)) {
      if (body(db) == CStep::kOk) return true;
      // A read that fails ends the snapshot; it is retried below in a new one.
      t_connections.EndSnapshots(path);
    }
  } else if (write && t_snapshot_depth > 0) {
    t_connections.EndSnapshots(path);
    std::erase(t_snapshot_missing, path);
  }
  if (!write) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
      if (shared) t_snapshot_missing.push_back(path);
      return true;
    }
  }
  std::string open_error;
  sqlite3* db = t_connections.Get(path, open_error);
  if (!db) return fail(open_error.empty() ? "cannot open the registry store " + path : open_error);
  const auto deadline = std::chrono::steady_clock::now() + RetryDeadline();
  auto delay = std::chrono::milliseconds(1);
  for (;;) {
    CStep step = Classify(Exec(db, write ? "BEGIN IMMEDIATE" : "BEGIN"));
    if (step == CStep::kOk) {
      step = body(db);
      if (step == CStep::kOk && shared) {
        t_connections.KeepSnapshot(db);
        return true;
      }
      if (step == CStep::kOk) step = Classify(Exec(db, "COMMIT"));
      if (step != CStep::kOk && !sqlite3_get_autocommit(db)) Exec(db, "ROLLBACK");
    }
    if (step == CStep::kOk) return true;
    if (step == CStep::kFailed) {
      const std::string reason = std::string(write ? "cannot write the registry store " : "cannot read the registry store ") +
                                 path + ": " + sqlite3_errmsg(db);
      Debug(reason);
      return fail(reason);
    }
    if (std::chrono::steady_clock::now() > deadline) {
      const std::string reason = "the registry store " + path + " is locked by another process";
      Debug(reason);
      return fail(reason);
    }
    std::this_thread::sleep_for(delay);
    if (delay < std::chrono::milliseconds(50)) delay *= 2;
  }
}

// A key path split into its components ("\" separated; empty components,
// as from leading, trailing or doubled separators, are dropped).
struct CKeyPath {
  std::vector<std::string> components;
  std::string Folded(size_t count) const {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
      if (i) out.push_back('\\');
      out += ToLower(components[i]);
    }
    return out;
  }
  std::string Folded() const { return Folded(components.size()); }
  bool IsRoot() const { return components.empty(); }
};

CKeyPath ParseKey(std::string_view key) {
  CKeyPath path;
  for (auto& part : Split(key, '\\'))
    if (!part.empty()) path.components.push_back(std::move(part));
  return path;
}

// Id of the key with the folded path (0 for the root); -1 when missing.
// `rc` receives the SQLite result.
int64_t FindKey(sqlite3* db, const std::string& folded, int& rc) {
  rc = SQLITE_OK;
  if (folded.empty()) return 0;
  CStatement q(db, "SELECT id FROM keys WHERE folded = ?1");
  q.Bind(1, folded);
  rc = q.Step();
  if (rc == SQLITE_ROW) { rc = SQLITE_OK; return q.Int(0); }
  if (rc == SQLITE_DONE) rc = SQLITE_OK;
  return -1;
}

// Creates the key and its missing parents; returns its id or -1.
int64_t CreateKeyPath(sqlite3* db, const CKeyPath& key, int& rc) {
  int64_t parent = 0;
  rc = SQLITE_OK;
  for (size_t i = 1; i <= key.components.size(); ++i) {
    const std::string folded = key.Folded(i);
    int64_t id = FindKey(db, folded, rc);
    if (rc != SQLITE_OK) return -1;
    if (id < 0) {
      CStatement ins(db, "INSERT INTO keys(parent, name, folded) VALUES(?1, ?2, ?3)");
      ins.Bind(1, parent);
      ins.Bind(2, key.components[i - 1]);
      ins.Bind(3, folded);
      rc = ins.Step();
      if (rc != SQLITE_DONE) return -1;
      rc = SQLITE_OK;
      id = sqlite3_last_insert_rowid(db);
    }
    parent = id;
  }
  return parent;
}

void PutLittleEndian(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint64_t GetLittleEndian(const std::string& in) {
  uint64_t v = 0;
  for (size_t i = 0; i < in.size() && i < 8; ++i) v |= static_cast<uint64_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  return v;
}

std::string Encode(const CVekRegValue& value) {
  std::string out;
  switch (value.type) {
    case CVekRegType::kSz:
    case CVekRegType::kExpandSz: return value.text;
    case CVekRegType::kDword: PutLittleEndian(out, value.number & 0xFFFFFFFFu, 4); return out;
    case CVekRegType::kQword: PutLittleEndian(out, value.number, 8); return out;
    case CVekRegType::kMultiSz:
      for (const auto& s : value.strings) { out += s; out.push_back('\0'); }
      return out;
    case CVekRegType::kBinary: return std::string(value.bytes.begin(), value.bytes.end());
  }
  return out;
}

bool IsKnownType(int64_t type) {
  if (type < 0 || type > 0xFF) return false;
  switch (static_cast<CVekRegType>(type)) {
    case CVekRegType::kSz: case CVekRegType::kExpandSz: case CVekRegType::kBinary:
    case CVekRegType::kDword: case CVekRegType::kMultiSz: case CVekRegType::kQword: return true;
  }
  return false;
}

// A stored row back into a value; a type this code does not know (written by
// someone else) reads as binary.
CVekRegValue Decode(std::string name, int64_t type, const std::string& data) {
  CVekRegValue v;
  v.name = std::move(name);
  v.type = IsKnownType(type) ? static_cast<CVekRegType>(type) : CVekRegType::kBinary;
  switch (v.type) {
    case CVekRegType::kSz:
    case CVekRegType::kExpandSz: v.text = data; break;
    case CVekRegType::kDword: v.number = GetLittleEndian(data) & 0xFFFFFFFFu; break;
    case CVekRegType::kQword: v.number = GetLittleEndian(data); break;
    case CVekRegType::kMultiSz: {
      size_t start = 0;
      while (start < data.size()) {
        size_t end = data.find('\0', start);
        if (end == std::string::npos) end = data.size();
        v.strings.push_back(data.substr(start, end - start));
        start = end + 1;
      }
      break;
    }
    case CVekRegType::kBinary: v.bytes.assign(data.begin(), data.end()); break;
  }
  return v;
}

}  // namespace

std::optional<CVekRegType> RegTypeFromName(std::string_view name) {
  static constexpr std::pair<std::string_view, CVekRegType> kNames[] = {
      {"REG_SZ", CVekRegType::kSz},         {"REG_EXPAND_SZ", CVekRegType::kExpandSz},
      {"REG_BINARY", CVekRegType::kBinary}, {"REG_DWORD", CVekRegType::kDword},
      {"REG_MULTI_SZ", CVekRegType::kMultiSz}, {"REG_QWORD", CVekRegType::kQword}};
  for (const auto& [n, t] : kNames)
    if (EqualsNoCase(n, name)) return t;
  return std::nullopt;
}

std::string RegTypeName(CVekRegType type) {
  switch (type) {
    case CVekRegType::kSz: return "REG_SZ";
    case CVekRegType::kExpandSz: return "REG_EXPAND_SZ";
    case CVekRegType::kBinary: return "REG_BINARY";
    case CVekRegType::kDword: return "REG_DWORD";
    case CVekRegType::kMultiSz: return "REG_MULTI_SZ";
    case CVekRegType::kQword: return "REG_QWORD";
  }
  return "REG_NONE";
}

std::string CVekRegistry::DatabasePath(CVekRegHive hive) {
  const auto context = CVekContext::Current();
  return hive == CVekRegHive::kLocalMachine ? context->GetRegistryFile() : context->GetRegistryUserFile();
}

std::string CVekRegistry::GetLastError() { return t_last_error; }

void CVekRegistry::CloseConnections() { t_connections.CloseAll(); }

CVekRegistrySnapshot::CVekRegistrySnapshot() { ++t_snapshot_depth; }

CVekRegistrySnapshot::~CVekRegistrySnapshot() {
  if (--t_snapshot_depth > 0) return;
  t_connections.EndSnapshots();
  t_snapshot_missing.clear();
}

bool CVekRegistry::KeyExists(CVekRegHive hive, std::string_view key) {
  CVekRegError error;
  return KeyExists(hive, key, error);
}

bool CVekRegistry::KeyExists(CVekRegHive hive, std::string_view key, CVekRegError& error) {
  error.reason.clear();
  const std::string folded = ParseKey(key).Folded();
  bool found = folded.empty();  // a hive root always exists, even in an empty store
  const bool ok = Transact(hive, false, [&](sqlite3* db) {
    int rc;
    found = FindKey(db, folded, rc) >= 0;
    return Classify(rc);
  }, &error.reason);
  return ok && found;
}

bool CVekRegistry::CreateKey(CVekRegHive hive, std::string_view key) {
  const CKeyPath path = ParseKey(key);
  return Transact(hive, true, [&](sqlite3* db) {
    int rc;
    CreateKeyPath(db, path, rc);
    return Classify(rc);
  });
}

bool CVekRegistry::DeleteKey(CVekRegHive hive, std::string_view key) {
  const CKeyPath path = ParseKey(key);
  if (path.IsRoot()) return false;  // a hive root cannot be deleted
  const std::string folded = path.Folded();
  // The subtree: the key itself and every path starting with key + "\"; in
  // byte order those lie in [key + "\", key + "]") since "]" follows "\".
  const std::string low = folded + "\\", high = folded + "]";
  return Transact(hive, true, [&](sqlite3* db) {
    CStatement vals(db,
                    "DELETE FROM vals WHERE key IN (SELECT id FROM keys"
                    " WHERE folded = ?1 OR (folded >= ?2 AND folded < ?3))");
    vals.Bind(1, folded);
    vals.Bind(2, low);
    vals.Bind(3, high);
    int rc = vals.Step();
    if (rc != SQLITE_DONE) return Classify(rc);
    CStatement keys(db, "DELETE FROM keys WHERE folded = ?1 OR (folded >= ?2 AND folded < ?3)");
    keys.Bind(1, folded);
    keys.Bind(2, low);
    keys.Bind(3, high);
    return Classify(keys.Step());
  });
}

std::vector<std::string> CVekRegistry::EnumSubKeys(CVekRegHive hive, std::string_view key) {
  CVekRegError error;
  return EnumSubKeys(hive, key, error);
}

std::vector<std::string> CVekRegistry::EnumSubKeys(CVekRegHive hive, std::string_view key, CVekRegError& error) {
  error.reason.clear();
  const std::string folded = ParseKey(key).Folded();
  std::vector<std::string> names;
  const bool ok = Transact(hive, false, [&](sqlite3* db) {
    names.clear();
    int rc;
    const int64_t id = FindKey(db, folded, rc);
    if (rc != SQLITE_OK || id < 0) return Classify(rc);
    CStatement q(db, "SELECT name FROM keys WHERE parent = ?1 ORDER BY id");
    q.Bind(1, id);
    while ((rc = q.Step()) == SQLITE_ROW) names.push_back(q.Text(0));
    return Classify(rc);
  }, &error.reason);
  if (!ok) names.clear();
  return names;
}

bool CVekRegistry::SetValue(CVekRegHive hive, std::string_view key, const CVekRegValue& value) {
  if (!IsKnownType(static_cast<int64_t>(value.type))) return false;
  const CKeyPath path = ParseKey(key);
  const std::string data = Encode(value);
  const std::string folded_name = ToLower(value.name);
  return Transact(hive, true, [&](sqlite3* db) {
    int rc;
    const int64_t id = CreateKeyPath(db, path, rc);
    if (rc != SQLITE_OK) return Classify(rc);
    // Replacing keeps the row (and so the enumeration position and the
    // first spelling of the name).
    CStatement up(db,
                  "INSERT INTO vals(key, name, folded, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
                  "ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data");
    up.Bind(1, id);
    up.Bind(2, value.name);
    up.Bind(3, folded_name);
    up.Bind(4, static_cast<int64_t>(value.type));
    up.BindBlob(5, data);
    return Classify(up.Step());
  });
}

bool CVekRegistry::SetString(CVekRegHive hive, std::string_view key, std::string_view name, std::string_view text,
                             CVekRegType type) {
  if (type != CVekRegType::kSz && type != CVekRegType::kExpandSz) return false;
  CVekRegValue v;
  v.name = std::string(name);
  v.type = type;
  v.text = std::string(text);
  return SetValue(hive, key, v);
}

bool CVekRegistry::SetDword(CVekRegHive hive, std::string_view key, std::string_view name, uint32_t value) {
  CVekRegValue v;
  v.name = std::string(name);
  v.type = CVekRegType::kDword;
  v.number = value;
  return SetValue(hive, key, v);
}

bool CVekRegistry::SetQword(CVekRegHive hive, std::string_view key, std::string_view name, uint64_t value) {
  CVekRegValue v;
  v.name = std::string(name);
  v.type = CVekRegType::kQword;
  v.number = value;
  return SetValue(hive, key, v);
}

std::optional<CVekRegValue> CVekRegistry::GetValue(CVekRegHive hive, std::string_view key, std::string_view name) {
  CVekRegError error;
  return GetValue(hive, key, name, error);
}

std::optional<CVekRegValue> CVekRegistry::GetValue(CVekRegHive hive, std::string_view key, std::string_view name,
                                                   CVekRegError& error) {
  error.reason.clear();
  const std::string folded = ParseKey(key).Folded();
  const std::string folded_name = ToLower(name);
  std::optional<CVekRegValue> result;
  const bool ok = Transact(hive, false, [&](sqlite3* db) {
    result.reset();
    int rc;
    const int64_t id = FindKey(db, folded, rc);
    if (rc != SQLITE_OK || id < 0) return Classify(rc);
    CStatement q(db, "SELECT name, type, data FROM vals WHERE key = ?1 AND folded = ?2");
    q.Bind(1, id);
    q.Bind(2, folded_name);
    rc = q.Step();
    if (rc == SQLITE_ROW) result = Decode(q.Text(0), q.Int(1), q.Text(2));
    return Classify(rc);
  }, &error.reason);
  if (!ok) return std::nullopt;
  return result;
}

std::optional<std::string> CVekRegistry::GetString(CVekRegHive hive, std::string_view key, std::string_view name) {
  CVekRegError error;
  return GetString(hive, key, name, error);
}

std::optional<std::string> CVekRegistry::GetString(CVekRegHive hive, std::string_view key, std::string_view name,
                                                   CVekRegError& error) {
  auto v = GetValue(hive, key, name, error);
  if (!v || (v->type != CVekRegType::kSz && v->type != CVekRegType::kExpandSz)) return std::nullopt;
  return std::move(v->text);
}

std::optional<uint32_t> CVekRegistry::GetDword(CVekRegHive hive, std::string_view key, std::string_view name) {
  auto v = GetValue(hive, key, name);
  if (!v || v->type != CVekRegType::kDword) return std::nullopt;
  return static_cast<uint32_t>(v->number);
}

std::optional<uint64_t> CVekRegistry::GetQword(CVekRegHive hive, std::string_view key, std::string_view name) {
  auto v = GetValue(hive, key, name);
  if (!v || v->type != CVekRegType::kQword) return std::nullopt;
  return v->number;
}

std::vector<CVekRegValue> CVekRegistry::EnumValues(CVekRegHive hive, std::string_view key) {
  CVekRegError error;
  return EnumValues(hive, key, error);
}

std::vector<CVekRegValue> CVekRegistry::EnumValues(CVekRegHive hive, std::string_view key, CVekRegError& error) {
  error.reason.clear();
  const std::string folded = ParseKey(key).Folded();
  std::vector<CVekRegValue> values;
  const bool ok = Transact(hive, false, [&](sqlite3* db) {
    values.clear();
    int rc;
    const int64_t id = FindKey(db, folded, rc);
    if (rc != SQLITE_OK || id < 0) return Classify(rc);
    CStatement q(db, "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id");
    q.Bind(1, id);
    while ((rc = q.Step()) == SQLITE_ROW) values.push_back(Decode(q.Text(0), q.Int(1), q.Text(2)));
    return Classify(rc);
  }, &error.reason);
  if (!ok) values.clear();
  return values;
}

bool CVekRegistry::DeleteValue(CVekRegHive hive, std::string_view key, std::string_view name) {
  const std::string folded = ParseKey(key).Folded();
  const std::string folded_name = ToLower(name);
  return Transact(hive, true, [&](sqlite3* db) {
    int rc;
    const int64_t id = FindKey(db, folded, rc);
    if (rc != SQLITE_OK || id < 0) return Classify(rc);
    CStatement del(db, "DELETE FROM vals WHERE key = ?1 AND folded = ?2");
    del.Bind(1, id);
    del.Bind(2, folded_name);
    return Classify(del.Step());
  });
}

}  // namespace vek::platform

/*
 * Implements the database module's exported functions: a seed/key exchange that must precede each
 * lookup, the lookup itself, and listing, adding and removing subjects in an SQLite table.
 * DLL_GetSeed stores the caller's seed, and DLL_SendKey writes back that seed transformed with the
 * module key from the service key file. DLL_Service then admits exactly one query per completed
 * exchange; it parses the request's two UTF-16LE texts and counts matching rows through a bound
 * parameter. The exchange state is process-wide and guarded by one mutex. Listing, adding and
 * removing need no exchange.
 */
#include "service/database/VEKDatabaseDll.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "platform/context.h"
#include "platform/service_protocol.h"

// This gives the entry points default visibility, so they stay exported whatever visibility the
// rest of the library is built with.
#define VEK_EXPORT __attribute__((visibility("default")))

namespace {

namespace vp = vek::platform;

// This must match the text built by the service's BuildQuery byte for byte, or every query is
// refused.
constexpr const char* kQueryPrefix = "SELECT * FROM Certificate_Table WHERE Certificate = '";
constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS Certificate_Table (Certificate TEXT PRIMARY KEY NOT NULL)";

// Guards g_seed and g_key_sent.
std::mutex g_mutex;
std::optional<vp::CVekBlock> g_seed;
// This is true only after DLL_SendKey has answered the current seed; one DLL_Service call clears
// both it and g_seed.
bool g_key_sent = false;

// The key file is read again on every DLL_SendKey, so a changed file takes effect at the next
// exchange.
vp::CVekServiceKeys Keys() {
  vp::CVekServiceKeys keys;
  std::string error;
  if (!vp::LoadServiceKeys(vp::CVekContext::Current()->GetServiceKeyFilePath(), keys, error)) {
    // A broken key file must not let the built-in keys through: a random
    // key that nobody shares fails the exchange.
    vp::SecureRandomBlock(keys.module_key);
  }
#ifdef VEK_DATABASE_WRONG_MODULE_KEY
  // This alters the module key, so in such a build the module's answers never match what the
  // service expects.
  keys.module_key[0] ^= 0x5a;
#endif
  return keys;
}

// Reads one zero-terminated UTF-16LE text from `data` at `offset`, narrowed
// to its low bytes; advances `offset` past the terminator.
std::optional<std::string> ReadWide(const unsigned char* data, size_t size, size_t& offset) {
  std::string out;
  // The condition guarantees both bytes of a code unit exist. For example, 41 00 42 00 00 00
  // yields "AB" with offset 6. A non-zero high byte, or running out before the terminator, yields
  // nullopt.
  while (offset + 1 < size) {
    const unsigned lo = data[offset], hi = data[offset + 1];
    offset += 2;
    if (lo == 0 && hi == 0) return out;
    if (hi != 0) return std::nullopt;
    out.push_back(static_cast<char>(lo));
  }
  return std::nullopt;
}

// The subject of the one query this module understands; nullopt for any
// other text (a lone apostrophe inside the literal included).
std::optional<std::string> SubjectOfQuery(const std::string& query) {
  const size_t prefix = std::strlen(kQueryPrefix);
  // The query needs the exact prefix plus at least the closing apostrophe. The prefix followed by
  // O''Brien' yields O'Brien.
  if (query.size() < prefix + 1 || query.compare(0, prefix, kQueryPrefix) != 0 || query.back() != '\'') {
    return std::nullopt;
  }
  const std::string literal = query.substr(prefix, query.size() - prefix - 1);
  std::string subject;
  for (size_t i = 0; i < literal.size(); ++i) {
    if (literal[i] == '\'') {
      // A single apostrophe not followed by a second one would end the literal early, so the whole
      // query is rejected.
      if (i + 1 >= literal.size() || literal[i + 1] != '\'') return std::nullopt;
      ++i;
    }
    subject.push_back(literal[i]);
  }
  return subject;
}

bool IsHexName(const std::string& text) {
  // This requires exactly 32 digits 0-9 or A-F; lowercase letters are rejected.
  if (text.size() != 32) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

int OpenDatabase(const char* path, bool create, sqlite3** db) {
  const int flags = create ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
  // NOFOLLOW refuses a path that is a symbolic link. SQLite may return a handle even on failure,
  // so it is closed here.
  const int rc = sqlite3_open_v2(path, db, flags | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close(*db);
    *db = nullptr;
  }
  return rc;
}

}  // namespace

extern "C" {

VEK_EXPORT int DLL_GetSeed(const unsigned char* seed) {
  if (!seed) return 1;
  std::lock_guard lock(g_mutex);
  vp::CVekBlock block{};
  // The caller must supply at least one full block; exactly that many bytes are copied.
  std::memcpy(block.data(), seed, block.size());
  g_seed = block;
  // A new seed withdraws any answer already sent, so only an answer to this seed can unlock
  // DLL_Service.
  g_key_sent = false;
  return 0;
}

VEK_EXPORT int DLL_SendKey(unsigned char** key) {
  // *key must already point at a caller buffer of one block, and the answer is written into it.
  if (!key || !*key) return 1;
  std::lock_guard lock(g_mutex);
  if (!g_seed) return 1;
  const vp::CVekServiceKeys keys = Keys();
  const vp::CVekBlock answer = vp::TransformBlock(keys.module_key, keys.module_iv, *g_seed);
  std::memcpy(*key, answer.data(), answer.size());
  g_key_sent = true;
  return 0;
}

VEK_EXPORT int DLL_Service(int, int, const char* database, int timeout_ms, int request_size,
                           const unsigned char* request, int* result_size, unsigned char* result) {
  if (!result || !result_size || *result_size < 5) return 1;
  std::memset(result, 0, 5);
  // Bytes 0-3 receive the row count and byte 4 stays 2. The caller reads byte 4 as the sign that
  // this function ran.
  result[4] = 2;
  {
    // One exchange admits one query.
    std::lock_guard lock(g_mutex);
    if (!g_key_sent) return 3;
    // The exchange is used up before the request is validated, so even a malformed request spends
    // it.
    g_key_sent = false;
    g_seed.reset();
  }
  if (!database || !request || request_size <= 0) return 1;
  size_t offset = 0;
  const auto name = ReadWide(request, static_cast<size_t>(request_size), offset);
  const auto query = ReadWide(request, static_cast<size_t>(request_size), offset);
  if (!name || !query || !IsHexName(*name)) return 1;
  const auto subject = SubjectOfQuery(*query);
  if (!subject) return 1;

  sqlite3* db = nullptr;
  if (OpenDatabase(database, false, &db) != SQLITE_OK) return 2;
  // A timeout of zero or less falls back to 3000 ms.
  sqlite3_busy_timeout(db, timeout_ms > 0 ? timeout_ms : 3000);
  sqlite3_stmt* statement = nullptr;
  int code = 1;
  if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM Certificate_Table WHERE Certificate = ?1", -1, &statement,
                         nullptr) == SQLITE_OK &&
      sqlite3_bind_text(statement, 1, subject->data(), static_cast<int>(subject->size()), SQLITE_TRANSIENT) ==
          SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    const int rows = sqlite3_column_int(statement, 0);
    // The count is written little-endian: one row gives 01 00 00 00.
    for (int i = 0; i < 4; ++i) result[i] = static_cast<unsigned char>(static_cast<unsigned>(rows) >> (8 * i));
    code = rows > 0 ? 0 : 2;
  } else {
    code = 2;  // no table: nobody is listed
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  *result_size = 5;
  return code;
}

// Subjects are passed to the sink in insertion order, with NULL as "". The return value is -1 for
// missing arguments, otherwise an SQLite code.
VEK_EXPORT int DLL_ListSubjects(const char* database, void (*sink)(const char*, void*), void* context) {
  if (!database || !sink) return -1;
  sqlite3* db = nullptr;
  int rc = OpenDatabase(database, false, &db);
  if (rc != SQLITE_OK) return rc;
  sqlite3_stmt* statement = nullptr;
  rc = sqlite3_prepare_v2(db, "SELECT Certificate FROM Certificate_Table ORDER BY rowid", -1, &statement, nullptr);
  if (rc == SQLITE_OK) {
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(statement, 0);
      sink(text ? reinterpret_cast<const char*>(text) : "", context);
    }
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rc;
}

static int Change(const char* database, const char* sql, const char* subject, bool& changed) {
  if (!database || !subject) return -1;
  const bool existed = ::access(database, F_OK) == 0;
  sqlite3* db = nullptr;
  int rc = OpenDatabase(database, true, &db);
  if (rc != SQLITE_OK) return rc;
  // Only a newly created file gets mode 0644; an existing file keeps its permissions.
  if (!existed) ::chmod(database, 0644);
  sqlite3_busy_timeout(db, 3000);
  // The table is created when absent, so the first add works on an empty file.
  rc = sqlite3_exec(db, kCreateTable, nullptr, nullptr, nullptr);
  sqlite3_stmt* statement = nullptr;
  if (rc == SQLITE_OK) rc = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_bind_text(statement, 1, subject, -1, SQLITE_TRANSIENT);
  if (rc == SQLITE_OK) rc = sqlite3_step(statement) == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db);
  // The change count tells callers whether the statement actually affected a row.
  changed = sqlite3_changes(db) > 0;
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rc;
}

VEK_EXPORT int DLL_AddSubject(const char* database, const char* subject) {
  bool changed = false;
  // A duplicate subject violates the primary key and is ignored, so adding it again still returns
  // SQLITE_OK.
  return Change(database, "INSERT OR IGNORE INTO Certificate_Table (Certificate) VALUES (?1)", subject, changed);
}

VEK_EXPORT int DLL_RemoveSubject(const char* database, const char* subject) {
  bool changed = false;
  const int rc = Change(database, "DELETE FROM Certificate_Table WHERE Certificate = ?1", subject, changed);
  // Removing a subject that is not listed returns 1, not SQLITE_OK.
  return rc == SQLITE_OK && !changed ? 1 : rc;
}

}  // extern "C"

// The registry: HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER kept in SQLite, one
// database file per hive. This is the one place that knows the storage.
//
//   HKLM file: $VEK_REGISTRY if set, else
//              <common application data>/Varnholt/registry/HKLM.sqlite
//   HKCU file: "HKCU-<uid>.sqlite" in the folder of the HKLM file
//
// Key paths use "\" and are compared without regard to letter case (the
// spelling of the first creation is kept for enumeration). Values are typed;
// value names are case-insensitive too; "" is the default value. Keys and
// values enumerate in creation order. Every function may be called from any
// thread and from several processes at once (WAL journal, busy timeout,
// each write one transaction); a reader never sees a torn value. A child
// made by fork() must exec before it uses the store (SQLite's locks do not
// survive a fork); separate programs and threads need nothing special.
// No function throws; failures are reported through the result.
//
// A store that cannot be opened or read (unreadable, damaged, not a store,
// locked by another process for longer than the context's registry wait) is
// an error, never the same as a missing key: the reading functions have a
// form with a CVekRegError that receives the reason, and every function
// leaves the reason of the calling thread's last failure in GetLastError().
// The forms without it answer as for a missing key. A store file that does
// not exist yet is an empty store (reading never creates it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vek::platform {

enum class CVekRegHive { kLocalMachine, kCurrentUser };

// Numeric values equal the Windows REG_* constants.
enum class CVekRegType : int {
  kSz = 1,          // REG_SZ
  kExpandSz = 2,    // REG_EXPAND_SZ
  kBinary = 3,      // REG_BINARY
  kDword = 4,       // REG_DWORD
  kMultiSz = 7,     // REG_MULTI_SZ
  kQword = 11,      // REG_QWORD
};

struct CVekRegValue {
  std::string name;
  CVekRegType type = CVekRegType::kSz;
  std::string text;                  // kSz, kExpandSz
  uint64_t number = 0;               // kDword (low 32 bits), kQword
  std::vector<std::string> strings;  // kMultiSz
  std::vector<unsigned char> bytes;  // kBinary
};

// "REG_SZ" <-> kSz etc.; nullopt for an unknown name.
std::optional<CVekRegType> RegTypeFromName(std::string_view name);
std::string RegTypeName(CVekRegType type);

// Why a call could not use the store; empty when it could (a missing key
// or value is not an error).
struct CVekRegError {
  std::string reason;
  bool Failed() const { return !reason.empty(); }
};

class CVekRegistry {
 public:
  // The reason of the calling thread's last failed call ("" after a call
  // that could use the store).
  static std::string GetLastError();
  // Closes the calling thread's handles of the store files now (the next
  // call opens them again): for a program that must not keep the store
  // open, such as one that forks processes that change identity.
  static void CloseConnections();

  // Path of the database file of a hive (as described above).
  static std::string DatabasePath(CVekRegHive hive);

  static bool KeyExists(CVekRegHive hive, std::string_view key);
  static bool KeyExists(CVekRegHive hive, std::string_view key, CVekRegError& error);
  // Creates the key and its missing parents. True when it exists afterwards.
  static bool CreateKey(CVekRegHive hive, std::string_view key);
  // Deletes the key with its values and all subkeys. True when it is gone.
  static bool DeleteKey(CVekRegHive hive, std::string_view key);
  // Names of the direct subkeys, in creation order.
  static std::vector<std::string> EnumSubKeys(CVekRegHive hive, std::string_view key);
  static std::vector<std::string> EnumSubKeys(CVekRegHive hive, std::string_view key, CVekRegError& error);

  // Creates the key when needed and sets (replaces) the value.
  static bool SetValue(CVekRegHive hive, std::string_view key, const CVekRegValue& value);
  static bool SetString(CVekRegHive hive, std::string_view key, std::string_view name, std::string_view text,
                        CVekRegType type = CVekRegType::kSz);
  static bool SetDword(CVekRegHive hive, std::string_view key, std::string_view name, uint32_t value);
  static bool SetQword(CVekRegHive hive, std::string_view key, std::string_view name, uint64_t value);

  // nullopt when the key or the value does not exist.
  static std::optional<CVekRegValue> GetValue(CVekRegHive hive, std::string_view key, std::string_view name);
  static std::optional<CVekRegValue> GetValue(CVekRegHive hive, std::string_view key, std::string_view name,
                                              CVekRegError& error);
  // The text of a kSz or kExpandSz value (nullopt for other types).
  static std::optional<std::string> GetString(CVekRegHive hive, std::string_view key, std::string_view name);
  static std::optional<std::string> GetString(CVekRegHive hive, std::string_view key, std::string_view name,
                                              CVekRegError& error);
  // A kDword value (nullopt for other types).
  static std::optional<uint32_t> GetDword(CVekRegHive hive, std::string_view key, std::string_view name);
  static std::optional<uint64_t> GetQword(CVekRegHive hive, std::string_view key, std::string_view name);

  // The values of a key in creation order (empty when the key is missing).
  static std::vector<CVekRegValue> EnumValues(CVekRegHive hive, std::string_view key);
  static std::vector<CVekRegValue> EnumValues(CVekRegHive hive, std::string_view key, CVekRegError& error);
  // True when the value is absent afterwards (also when it never existed).
  static bool DeleteValue(CVekRegHive hive, std::string_view key, std::string_view name);
};

// While an object lives, the reads of the creating thread share one read
// transaction per store: they see the store as it was at the first of them
// (one consistent state, even while other programs write), and each costs a
// lookup instead of a transaction of its own. A write of the same thread
// ends the shared read first, and the reads after it see the write. Other
// threads and programs read and write as always (a writer never waits for
// this reader); what they write is seen once the last object of the thread
// is gone. Objects nest; each stays on the thread that made it. Meant for a
// burst of reads, such as one update check, never for a whole program run.
class CVekRegistrySnapshot {
 public:
  CVekRegistrySnapshot();
  ~CVekRegistrySnapshot();
  CVekRegistrySnapshot(const CVekRegistrySnapshot&) = delete;
  CVekRegistrySnapshot& operator=(const CVekRegistrySnapshot&) = delete;
};

}  // namespace vek::platform

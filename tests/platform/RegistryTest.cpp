/*
 * Tests a Windows-style registry stored in one SQLite file per hive, one for the machine and one
 * per user id, below a temporary machine root held by the fixture. Keys and value names compare
 * without regard to letter case but keep their first spelling, values keep their type, contents
 * and creation order, and deleting a key removes its whole subtree. The stress test restarts this
 * same binary as worker processes, and a static object runs their part before main to check that
 * concurrent writers and a reader lose nothing. Further tests break the store (missing, damaged,
 * unreadable, locked) and check that reads report errors rather than missing keys; the last test
 * covers snapshots that hold one state per thread.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <thread>

#include "platform/context.h"
#include "platform/strings.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/Unprivileged.h"

using vek::platform::CVekRegHive;
using vek::platform::CVekRegistry;
using vek::platform::CVekRegType;
using vek::platform::CVekRegValue;

namespace {

constexpr auto kLM = CVekRegHive::kLocalMachine;
constexpr auto kCU = CVekRegHive::kCurrentUser;

// Collects value names in enumeration order, so tests can compare order directly.
std::vector<std::string> Names(const std::vector<CVekRegValue>& values) {
  std::vector<std::string> out;
  for (const auto& v : values) out.push_back(v.name);
  return out;
}

class RegistryTest : public ::testing::Test {
 protected:
  // Holds the machine root whose registry path DatabasePath(kLM) must match; the hive files live
  // below it.
  vek::test::CVekMachineRoot machine_;
};

TEST_F(RegistryTest, KeysAndValueNamesIgnoreCaseAndKeepTheFirstSpelling) {
  ASSERT_TRUE(CVekRegistry::CreateKey(kLM, "Software\\Vendor\\App"));
  // The second call differs only in letter case, so it reuses the existing keys and adds only Sub;
  // enumeration therefore shows the first spelling.
  ASSERT_TRUE(CVekRegistry::CreateKey(kLM, "SOFTWARE\\vendor\\APP\\Sub"));
  EXPECT_TRUE(CVekRegistry::KeyExists(kLM, "software\\VENDOR\\app\\sUB"));
  // Stray separators name the same key.
  EXPECT_TRUE(CVekRegistry::KeyExists(kLM, "\\Software\\\\Vendor\\"));
  // An empty path enumerates the hive root.
  EXPECT_EQ(CVekRegistry::EnumSubKeys(kLM, ""), std::vector<std::string>{"Software"});
  EXPECT_EQ(CVekRegistry::EnumSubKeys(kLM, "SOFTWARE"), std::vector<std::string>{"Vendor"});
  EXPECT_EQ(CVekRegistry::EnumSubKeys(kLM, "software\\vendor\\app"), std::vector<std::string>{"Sub"});

  ASSERT_TRUE(CVekRegistry::SetString(kLM, "software\\vendor\\app", "DisplayName", "First"));
  // Replacing the value through other spellings of the key and the name updates its contents but
  // keeps "DisplayName" as the stored name.
  ASSERT_TRUE(CVekRegistry::SetString(kLM, "SOFTWARE\\VENDOR\\APP", "DISPLAYNAME", "Second"));
  EXPECT_EQ(CVekRegistry::GetString(kLM, "Software\\Vendor\\App", "displayname"), "Second");
  const auto values = CVekRegistry::EnumValues(kLM, "Software\\Vendor\\App");
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].name, "DisplayName");

  // Letter case beyond ASCII follows the platform's folding.
  ASSERT_TRUE(CVekRegistry::SetString(kLM, "Software\\Ärger", "Größe", "x"));
  // The non-ASCII checks run only where EqualsNoCase folds Ä to ä. "Arger" never matches, because
  // accents are not folded away.
  if (vek::platform::EqualsNoCase("Ä", "ä")) {
    EXPECT_TRUE(CVekRegistry::KeyExists(kLM, "software\\ärger"));
    EXPECT_EQ(CVekRegistry::GetString(kLM, "SOFTWARE\\äRGER", "GRÖße"), "x");
  }
  EXPECT_FALSE(CVekRegistry::KeyExists(kLM, "Software\\Arger"));
}

TEST_F(RegistryTest, EveryTypeRoundTrips) {
  auto make = [](std::string name, CVekRegType type) {
    CVekRegValue v;
    v.name = std::move(name);
    v.type = type;
    return v;
  };
  // One value per type, each with edge contents: the default (empty) name, an embedded NUL in
  // text, all-ones DWORD and QWORD, an empty binary, and multi-strings with an empty member, with
  // no members, or with a single empty string.
  std::vector<CVekRegValue> cases;
  cases.push_back(make("", CVekRegType::kSz));  // the default value, empty text
  cases.push_back(make("Text", CVekRegType::kSz));
  cases.back().text = "Grüße\tmit Tab und \\ und \"Anführung\"";
  cases.push_back(make("Nul", CVekRegType::kSz));
  cases.back().text = std::string("a\0b", 3);
  cases.push_back(make("Expand", CVekRegType::kExpandSz));
  cases.back().text = "%ProgramFiles%\\Vendor";
  cases.push_back(make("Dword", CVekRegType::kDword));
  cases.back().number = 0xFFFFFFFFu;
  cases.push_back(make("Qword", CVekRegType::kQword));
  cases.back().number = std::numeric_limits<uint64_t>::max();
  cases.push_back(make("Binary", CVekRegType::kBinary));
  cases.back().bytes = {0x00, 0xFF, 0x10, 0x00};
  cases.push_back(make("EmptyBinary", CVekRegType::kBinary));
  cases.push_back(make("Multi", CVekRegType::kMultiSz));
  cases.back().strings = {"a", "", "b"};
  cases.push_back(make("MultiNone", CVekRegType::kMultiSz));
  cases.push_back(make("MultiOneEmpty", CVekRegType::kMultiSz));
  cases.back().strings = {""};

  for (const auto& v : cases) ASSERT_TRUE(CVekRegistry::SetValue(kLM, "Types", v)) << v.name;
  const auto stored = CVekRegistry::EnumValues(kLM, "Types");
  ASSERT_EQ(stored.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const auto got = CVekRegistry::GetValue(kLM, "Types", cases[i].name);
    ASSERT_TRUE(got);
    // Both the single read and the enumeration must return every field exactly; because stored[i]
    // is compared with cases[i], enumeration must also follow insertion order.
    for (const auto* v : {&*got, &stored[i]}) {
      EXPECT_EQ(v->name, cases[i].name);
      EXPECT_EQ(v->type, cases[i].type);
      EXPECT_EQ(v->text, cases[i].text);
      EXPECT_EQ(v->number, cases[i].number);
      EXPECT_EQ(v->strings, cases[i].strings);
      EXPECT_EQ(v->bytes, cases[i].bytes);
    }
  }

  // The typed readers answer only for their own type.
  EXPECT_EQ(CVekRegistry::GetString(kLM, "Types", "Expand"), "%ProgramFiles%\\Vendor");
  EXPECT_FALSE(CVekRegistry::GetString(kLM, "Types", "Dword"));
  EXPECT_EQ(CVekRegistry::GetDword(kLM, "Types", "Dword"), 0xFFFFFFFFu);
  EXPECT_FALSE(CVekRegistry::GetDword(kLM, "Types", "Qword"));
  EXPECT_EQ(CVekRegistry::GetQword(kLM, "Types", "Qword"), std::numeric_limits<uint64_t>::max());
  EXPECT_FALSE(CVekRegistry::GetQword(kLM, "Types", "Text"));
  EXPECT_FALSE(CVekRegistry::GetValue(kLM, "Types", "Missing"));
  EXPECT_FALSE(CVekRegistry::GetValue(kLM, "NoSuchKey", "Text"));
  // A DWORD keeps the low 32 bits; SetString refuses non-text types.
  auto big = make("Big", CVekRegType::kDword);
  // 0x100000005 is truncated to its low 32 bits, which gives 5.
  big.number = 0x100000005ull;
  ASSERT_TRUE(CVekRegistry::SetValue(kLM, "Types", big));
  EXPECT_EQ(CVekRegistry::GetDword(kLM, "Types", "Big"), 5u);
  EXPECT_FALSE(CVekRegistry::SetString(kLM, "Types", "Bad", "x", CVekRegType::kDword));
}

TEST_F(RegistryTest, KeysAndValuesEnumerateInCreationOrder) {
  for (const char* k : {"Root\\b", "Root\\a", "Root\\c"}) ASSERT_TRUE(CVekRegistry::CreateKey(kLM, k));
  EXPECT_EQ(CVekRegistry::EnumSubKeys(kLM, "Root"), (std::vector<std::string>{"b", "a", "c"}));
  // Deleting "a" and then creating "A" appends it at the end instead of giving it a's old place.
  ASSERT_TRUE(CVekRegistry::DeleteKey(kLM, "Root\\a"));
  ASSERT_TRUE(CVekRegistry::CreateKey(kLM, "Root\\A"));
  EXPECT_EQ(CVekRegistry::EnumSubKeys(kLM, "Root"), (std::vector<std::string>{"b", "c", "A"}));

  for (const char* n : {"z", "y", "x"}) ASSERT_TRUE(CVekRegistry::SetString(kLM, "Root", n, n));
  // Replacing a value (even with another type) keeps its place.
  ASSERT_TRUE(CVekRegistry::SetDword(kLM, "Root", "Z", 7));
  EXPECT_EQ(Names(CVekRegistry::EnumValues(kLM, "Root")), (std::vector<std::string>{"z", "y", "x"}));
  EXPECT_EQ(CVekRegistry::GetDword(kLM, "Root", "z"), 7u);
  // Deleting "Y" removes "y" despite the case difference, and setting "y" again puts it last.
  ASSERT_TRUE(CVekRegistry::DeleteValue(kLM, "Root", "Y"));
  ASSERT_TRUE(CVekRegistry::SetString(kLM, "Root", "y", "again"));
  EXPECT_EQ(Names(CVekRegistry::EnumValues(kLM, "Root")), (std::vector<std::string>{"z", "x", "y"}));
  // Deleting a value that never existed reports success, and enumerating a missing key gives an
  // empty list rather than an error.
  EXPECT_TRUE(CVekRegistry::DeleteValue(kLM, "Root", "never there"));
  EXPECT_TRUE(CVekRegistry::EnumValues(kLM, "Missing").empty());
  EXPECT_TRUE(CVekRegistry::EnumSubKeys(kLM, "Missing").empty());
}

TEST_F(RegistryTest, DeleteKeyRemovesTheSubtreeAndNothingElse) {
  // Neighbours whose names start like the deleted key, or sort right after it.
  for (const char* k : {"Soft\\App\\Sub\\Deep", "Soft\\App\\Sub2", "Soft\\App2", "Soft\\App Data", "Soft\\App]",
                        "Soft\\App[", "Soft\\Apq"})
    ASSERT_TRUE(CVekRegistry::SetString(kLM, k, "v", k));
  ASSERT_TRUE(CVekRegistry::SetString(kLM, "Soft\\App", "Own", "1"));

  // Deleting with another letter case must remove App and every key below it. Keys whose names
  // merely begin with "App", such as App2, "App Data", App] and App[, must survive, and so must
  // Apq.
  EXPECT_TRUE(CVekRegistry::DeleteKey(kLM, "SOFT\\app"));
  for (const char* k : {"Soft\\App", "Soft\\App\\Sub", "Soft\\App\\Sub\\Deep", "Soft\\App\\Sub2"})
    EXPECT_FALSE(CVekRegistry::KeyExists(kLM, k)) << k;
  EXPECT_EQ(CVekRegistry::EnumSubKeys(kLM, "Soft"),
            (std::vector<std::string>{"App2", "App Data", "App]", "App[", "Apq"}));
  EXPECT_EQ(CVekRegistry::GetString(kLM, "Soft\\App]", "v"), "Soft\\App]");

  // Recreating the key finds none of the old values or subkeys.
  ASSERT_TRUE(CVekRegistry::CreateKey(kLM, "Soft\\App\\Sub"));
  EXPECT_TRUE(CVekRegistry::EnumValues(kLM, "Soft\\App").empty());
  EXPECT_TRUE(CVekRegistry::EnumValues(kLM, "Soft\\App\\Sub").empty());
  EXPECT_TRUE(CVekRegistry::EnumSubKeys(kLM, "Soft\\App\\Sub").empty());

  // Deleting a missing key succeeds; the empty path names the hive root, which cannot be deleted,
  // so the other keys stay.
  EXPECT_TRUE(CVekRegistry::DeleteKey(kLM, "Never\\There"));
  EXPECT_FALSE(CVekRegistry::DeleteKey(kLM, ""));  // a hive root stays
  EXPECT_TRUE(CVekRegistry::KeyExists(kLM, "Soft"));
}

TEST_F(RegistryTest, HivesAreSeparateFilesBesideEachOther) {
  const std::string lm = CVekRegistry::DatabasePath(kLM);
  const std::string cu = CVekRegistry::DatabasePath(kCU);
  EXPECT_EQ(lm, machine_.Registry());
  // The user hive file sits beside the machine hive and is named after the real user id; for
  // example, uid 1000 gives HKCU-1000.sqlite.
  EXPECT_EQ(cu, std::filesystem::path(lm).parent_path() / ("HKCU-" + std::to_string(::getuid()) + ".sqlite"));

  ASSERT_TRUE(CVekRegistry::SetString(kLM, "Software\\Vendor", "Where", "machine"));
  EXPECT_FALSE(CVekRegistry::KeyExists(kCU, "Software\\Vendor"));
  ASSERT_TRUE(CVekRegistry::SetString(kCU, "Software\\Vendor", "Where", "user"));
  EXPECT_EQ(CVekRegistry::GetString(kLM, "Software\\Vendor", "Where"), "machine");
  EXPECT_EQ(CVekRegistry::GetString(kCU, "Software\\Vendor", "Where"), "user");
  EXPECT_TRUE(std::filesystem::exists(lm));
  EXPECT_TRUE(std::filesystem::exists(cu));
}

TEST_F(RegistryTest, StoreLocationFollowsTheEnvironmentOnEveryCall) {
  ASSERT_TRUE(CVekRegistry::SetString(kLM, "K", "V", "first store"));

  // Without VEK_REGISTRY the store lies below the application data folder;
  // its missing folders are created.
  auto unset = std::make_unique<vek::test::CVekScopedEnv>("VEK_REGISTRY", std::nullopt);
  const std::string default_path = machine_.ProgramData() + "/Varnholt/registry/HKLM.sqlite";
  EXPECT_EQ(CVekRegistry::DatabasePath(kLM), default_path);
  EXPECT_FALSE(CVekRegistry::KeyExists(kLM, "K"));
  ASSERT_TRUE(CVekRegistry::SetString(kLM, "K", "V", "default store"));
  EXPECT_TRUE(std::filesystem::exists(default_path));

  // Restoring the variable brings back the first store and its value.
  unset.reset();
  EXPECT_EQ(CVekRegistry::GetString(kLM, "K", "V"), "first store");

  // A store deleted behind the program's back starts afresh rather than
  // writing into the deleted file.
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(machine_.Registry() + suffix);
  // With the main file and its -wal and -shm companions removed, the store reads as empty.
  EXPECT_FALSE(CVekRegistry::KeyExists(kLM, "K"));
  ASSERT_TRUE(CVekRegistry::SetString(kLM, "K", "V", "new store"));
  EXPECT_TRUE(std::filesystem::exists(machine_.Registry()));
  EXPECT_EQ(CVekRegistry::GetString(kLM, "K", "V"), "new store");
}

TEST_F(RegistryTest, ThreadsWritingAtOnceLoseNothing) {
  // Six threads write 60 values each. t % 2 spreads them over two keys, three threads per key, and
  // every value name is unique, so all 360 values must survive.
  constexpr int kThreads = 6, kPerThread = 60;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < kPerThread; ++i) {
        if (!CVekRegistry::SetDword(kLM, "Threads\\T" + std::to_string(t % 2), "v" + std::to_string(t) + "_" + std::to_string(i),
                                    static_cast<uint32_t>(t * 1000 + i)))
          ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  size_t total = 0;
  for (const char* key : {"Threads\\T0", "Threads\\T1"}) {
    for (const auto& v : CVekRegistry::EnumValues(kLM, key)) {
      // Parses the name "v<t>_<i>" back into numbers: stoi on substr(1) stops at '_'. The stored
      // number must equal t*1000+i.
      const int t = std::stoi(v.name.substr(1)), i = std::stoi(v.name.substr(v.name.find('_') + 1));
      EXPECT_EQ(v.number, static_cast<uint64_t>(t * 1000 + i)) << v.name;
      ++total;
    }
  }
  EXPECT_EQ(total, static_cast<size_t>(kThreads * kPerThread));
}

// A self-describing text: "<writer>:<index>:" followed by a body whose every
// byte and whose length derive from the header, so a reader can tell a
// complete value from a mixture of two.
std::string Payload(int writer, int index) {
  std::string out = std::to_string(writer) + ":" + std::to_string(index) + ":";
  // The body is 1000 to 3999 letters long, set by index and writer; for example, writer 0 with
  // index 1 gives (37 % 3000) + 1000 = 1037 letters. The letters cycle from a starting point that
  // also depends on writer and index.
  const size_t length = 1000 + static_cast<size_t>((index * 37 + writer * 101) % 3000);
  for (size_t i = 0; i < length; ++i) out.push_back(static_cast<char>('a' + (writer * 7 + index + i) % 26));
  return out;
}

// Splits the text at its first two colons, parses writer and index, then rebuilds the payload and
// compares it whole. Text without two colons, or with numbers that do not parse, counts as
// incomplete.
bool IsCompletePayload(const std::string& text) {
  const size_t a = text.find(':');
  const size_t b = a == std::string::npos ? a : text.find(':', a + 1);
  if (b == std::string::npos) return false;
  const auto w = vek::platform::ParseInt32(text.substr(0, a));
  const auto i = vek::platform::ParseInt32(text.substr(a + 1, b - a - 1));
  return w && i && text == Payload(*w, *i);
}

// The stress test's workers are fresh processes: this test program started
// again with VEK_REGISTRY_STRESS_ROLE set, which does its part before main()
// and exits. (SQLite state must not cross a fork(); installers and other
// programs meet the store as separate programs too.)
constexpr int kWriters = 2, kPerWriter = 150;
// Both writers and the reader use this one key.
const std::string kStressKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Stress";

// Returns 10 when a value of its own fails to write and 11 when the shared value does, so the
// parent can tell the two apart.
int RunWriter(int w) {
  for (int i = 0; i < kPerWriter; ++i) {
    // Each writer adds values of its own and keeps replacing one shared
    // value that the other writer replaces too.
    if (!CVekRegistry::SetString(kLM, kStressKey, "W" + std::to_string(w) + "_" + std::to_string(i), Payload(w, i)))
      return 10;
    if (!CVekRegistry::SetString(kLM, kStressKey, "Shared", Payload(w, i))) return 11;
  }
  return 0;
}

// Polls until it sees the 300 writer values plus Shared, checking on each pass that every value is
// complete text. It reads Shared as "shared", testing case folding across processes. 20 and 21
// mean a torn or wrongly typed value, and 22 means the 120-second deadline passed.
int RunReader() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    const auto values = CVekRegistry::EnumValues(kLM, kStressKey);
    for (const auto& v : values)
      if (v.type != CVekRegType::kSz || !IsCompletePayload(v.text)) return 20;
    const auto shared = CVekRegistry::GetString(kLM, kStressKey, "shared");
    if (!shared || !IsCompletePayload(*shared)) return 21;
    if (values.size() == kWriters * kPerWriter + 1) return 0;
    if (std::chrono::steady_clock::now() > deadline) return 22;
  }
}

// Constructed before main. When the role variable is set, the process runs that role ("reader" or
// a writer number) and leaves through _Exit, so neither the tests nor the static destructors run
// in it.
const struct CStressWorker {
  CStressWorker() {
    const char* role = std::getenv("VEK_REGISTRY_STRESS_ROLE");
    if (!role) return;
    const std::string r = role;
    std::_Exit(r == "reader" ? RunReader() : RunWriter(std::stoi(r)));
  }
} stress_worker;

// Finds this test binary through /proc/self/exe so it can be started again as a worker.
std::string SelfPath() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

TEST_F(RegistryTest, ProcessesWritingAndReadingAtOnceLoseNothingAndSeeNoTornValue) {
  // Shared is written before any worker starts, so the reader never finds it missing.
  ASSERT_TRUE(CVekRegistry::SetString(kLM, kStressKey, "Shared", Payload(9, 9)));
  std::vector<std::thread> workers;
  std::vector<vek::test::CVekRunResult> results(kWriters + 1);
  for (int role = 0; role <= kWriters; ++role) {
    workers.emplace_back([role, &results] {
      const std::string name = role == kWriters ? "reader" : std::to_string(role);
      // Each worker is a separate program started through env with its role set; one thread per
      // worker lets all three run at the same time.
      results[role] = vek::test::RunProgram("/usr/bin/env", {"VEK_REGISTRY_STRESS_ROLE=" + name, SelfPath()});
    });
  }
  for (auto& t : workers) t.join();
  for (int role = 0; role < kWriters; ++role) EXPECT_EQ(results[role].status, 0) << "writer " << role << results[role].err;
  EXPECT_EQ(results[kWriters].status, 0) << "reader (20/21 torn value, 22 values lost)" << results[kWriters].err;

  const auto values = CVekRegistry::EnumValues(kLM, kStressKey);
  ASSERT_EQ(values.size(), static_cast<size_t>(kWriters * kPerWriter + 1));
  // The lower-case "w" finds the values stored as "W…", checking case folding again.
  for (int w = 0; w < kWriters; ++w)
    for (int i = 0; i < kPerWriter; ++i)
      EXPECT_EQ(CVekRegistry::GetString(kLM, kStressKey, "w" + std::to_string(w) + "_" + std::to_string(i)), Payload(w, i));
  const auto shared = CVekRegistry::GetString(kLM, kStressKey, "Shared");
  ASSERT_TRUE(shared);
  // Shared ends as the last payload of whichever writer wrote it last.
  EXPECT_TRUE(*shared == Payload(0, kPerWriter - 1) || *shared == Payload(1, kPerWriter - 1));
}

TEST(RegistryTypeNames, MapBothWays) {
  const std::pair<const char*, CVekRegType> names[] = {
      {"REG_SZ", CVekRegType::kSz},         {"REG_EXPAND_SZ", CVekRegType::kExpandSz},
      {"REG_BINARY", CVekRegType::kBinary}, {"REG_DWORD", CVekRegType::kDword},
      {"REG_MULTI_SZ", CVekRegType::kMultiSz}, {"REG_QWORD", CVekRegType::kQword}};
  // Each name maps to its type and back, and the lower-case form parses as well.
  for (const auto& [name, type] : names) {
    EXPECT_EQ(vek::platform::RegTypeName(type), name);
    EXPECT_EQ(vek::platform::RegTypeFromName(name), type);
    EXPECT_EQ(vek::platform::RegTypeFromName(vek::platform::ToLower(name)), type);
  }
  // The numeric value of kQword is fixed at 11.
  EXPECT_EQ(static_cast<int>(CVekRegType::kQword), 11);
  // An unlisted type name and a name without the REG_ prefix both give no type.
  EXPECT_FALSE(vek::platform::RegTypeFromName("REG_NONE"));
  EXPECT_FALSE(vek::platform::RegTypeFromName("SZ"));
}

}  // namespace

namespace {

// Holds a write lock on the whole store file from another process (as a
// program in the middle of rewriting it would) until destroyed.
class CVekForeignLock {
 public:
  // Uses two pipes. The child reports over ready whether it took a write lock on the whole file,
  // then blocks reading release until the parent closes it, and exits.
  explicit CVekForeignLock(const std::string& path) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      const int fd = ::open(path.c_str(), O_RDWR);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;  // l_start = l_len = 0: the whole file and beyond
      // F_SETLK does not wait; '0' is sent when either the open or the lock fails.
      const char ok = (fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0) ? '1' : '0';
      (void)!::write(ready[1], &ok, 1);
      char c;
      (void)!::read(release[0], &c, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char ok = '0';
    // The parent blocks until the child reports; Locked() is true only when it receives '1'.
    locked_ = ::read(ready[0], &ok, 1) == 1 && ok == '1';
    ::close(ready[0]);
  }
  // Closing release ends the child's read, so the child exits and its lock goes with it; waitpid
  // then reaps it.
  ~CVekForeignLock() {
    if (release_ >= 0) ::close(release_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  bool Locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool locked_ = false;
};

// Runs `fn` on a thread of its own: a fresh thread has no cached connection,
// and its connections close when it ends.
template <typename Fn>
void OnFreshThread(Fn fn) {
  // Joining before returning means anything fn wrote through its captures is visible to the
  // caller.
  std::thread(fn).join();
}

struct CStoreReadResult {
  // exists starts as true, so a test can see that KeyExists really returned false.
  bool exists = true;
  vek::platform::CVekRegError key_error, value_error, enum_error;
  std::string last_error;
};

// Runs every read on a single fresh thread, so no connection opened by SetUp or earlier calls is
// reused. Each read fills its own error, and the thread's last error text is captured at the end.
CStoreReadResult ReadBrokenStore() {
  CStoreReadResult r;
  OnFreshThread([&] {
    r.exists = CVekRegistry::KeyExists(kLM, "Software\\Vendor", r.key_error);
    CVekRegistry::GetString(kLM, "Software\\Vendor", "Name", r.value_error);
    CVekRegistry::EnumValues(kLM, "Software\\Vendor", r.enum_error);
    r.last_error = CVekRegistry::GetLastError();
  });
  return r;
}

class RegistryStoreErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // SetUp writes on a thread of its own, so its connection is closed before the test breaks the
    // store.
    OnFreshThread([] { ASSERT_TRUE(CVekRegistry::SetString(kLM, "Software\\Vendor", "Name", "x")); });
  }
  vek::test::CVekMachineRoot machine_;
};

TEST_F(RegistryStoreErrorTest, AMissingStoreIsEmptyNotAnError) {
  // Removing the store together with its -wal and -shm files leaves it missing.
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(machine_.Registry() + suffix);
  const CStoreReadResult r = ReadBrokenStore();
  EXPECT_FALSE(r.exists);
  EXPECT_FALSE(r.key_error.Failed()) << r.key_error.reason;
  EXPECT_FALSE(r.value_error.Failed());
  EXPECT_EQ(r.last_error, "");
  // Reading never creates the store.
  EXPECT_FALSE(std::filesystem::exists(machine_.Registry()));
}

TEST_F(RegistryStoreErrorTest, ADamagedStoreIsAnErrorNotAMissingKey) {
  for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(machine_.Registry() + suffix);
  // The main file is overwritten with 4096 bytes that do not form a store. Reads must fail with a
  // reason that names the file path, rather than report a missing key.
  vek::test::WriteFile(machine_.Registry(), std::string(4096, '\x5a'));
  const CStoreReadResult r = ReadBrokenStore();
  EXPECT_FALSE(r.exists);
  EXPECT_TRUE(r.key_error.Failed());
  EXPECT_NE(r.key_error.reason.find(machine_.Registry()), std::string::npos) << r.key_error.reason;
  EXPECT_TRUE(r.value_error.Failed());
  EXPECT_TRUE(r.enum_error.Failed());
  EXPECT_FALSE(r.last_error.empty());
}

TEST_F(RegistryStoreErrorTest, AStoreTheUserCannotReadIsAnError) {
  std::filesystem::permissions(machine_.Path(), std::filesystem::perms(0755));
  std::filesystem::permissions(machine_.Path() + "/registry", std::filesystem::perms(0755));
  // The folders are opened to others but the store itself has mode 0, so the read, run as another
  // account, cannot open it.
  ASSERT_EQ(::chmod(machine_.Registry().c_str(), 0), 0);
  const int code = vek::test::RunUnprivileged([] {
    vek::platform::CVekRegError error;
    const bool exists = CVekRegistry::KeyExists(kLM, "Software\\Vendor", error);
    // 0 means the failure was reported as an error, 1 that the read succeeded, and 2 that it was
    // taken for a missing key.
    return exists ? 1 : error.Failed() ? 0 : 2;
  });
  EXPECT_EQ(code, 0) << "1: read anyway, 2: taken for a missing key";
}

TEST_F(RegistryStoreErrorTest, AStoreLockedByAnotherProgramIsAnErrorOnceTheWaitEnds) {
  vek::platform::CVekContextSettings settings;
  // Waits only 100 ms on a locked store, so the test ends soon after the wait runs out.
  settings.registry_wait_ms = 100;
  vek::test::CVekScopedContext short_wait(vek::platform::CVekContext::ResolveFromProcess(settings));
  // Another process holds a write lock on the store file until this object is destroyed.
  CVekForeignLock lock(machine_.Registry());
  ASSERT_TRUE(lock.Locked());
  const CStoreReadResult r = ReadBrokenStore();
  EXPECT_FALSE(r.exists);
  EXPECT_TRUE(r.key_error.Failed());
  // The reason must mention "locked", so it can be told apart from a damaged store.
  EXPECT_NE(r.key_error.reason.find("locked"), std::string::npos) << r.key_error.reason;
}

}  // namespace

namespace {

// A snapshot reads one state of the store however others write meanwhile,
// loses nothing they write (they do not wait for it), sees the thread's own
// writes, and ends with the last object of the thread.
TEST_F(RegistryTest, ASnapshotReadsOneStateAndLosesNoWrite) {
  const std::string key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{Product}";
  ASSERT_TRUE(CVekRegistry::SetString(kLM, key, "DisplayVersion", "1.0"));
  auto other_writes = [&](const char* version) {
    bool written = false;
    OnFreshThread([&] { written = CVekRegistry::SetString(kLM, key, "DisplayVersion", version); });
    return written;
  };
  {
    // The snapshot starts here; reads on this thread keep seeing 1.0 until the thread writes.
    vek::platform::CVekRegistrySnapshot snapshot;
    EXPECT_EQ(CVekRegistry::GetString(kLM, key, "DisplayVersion"), "1.0");
    // A write from another thread succeeds without waiting for the snapshot to end.
    ASSERT_TRUE(other_writes("2.0"));
    {
      // A nested snapshot keeps reading the outer snapshot's state, and ending it does not end the
      // outer one.
      vek::platform::CVekRegistrySnapshot nested;
      EXPECT_EQ(CVekRegistry::GetString(kLM, key, "DisplayVersion"), "1.0");
      EXPECT_FALSE(CVekRegistry::KeyExists(kLM, key + "\\Sub"));
    }
    EXPECT_EQ(CVekRegistry::GetString(kLM, key, "DisplayVersion"), "1.0");
    // The thread's own write: seen from then on, with what others wrote.
    ASSERT_TRUE(CVekRegistry::CreateKey(kLM, key + "\\Sub"));
    EXPECT_TRUE(CVekRegistry::KeyExists(kLM, key + "\\Sub"));
    EXPECT_EQ(CVekRegistry::GetString(kLM, key, "DisplayVersion"), "2.0");
    // A write by another thread after the thread's own write is not seen: the state taken at the
    // own write holds until the snapshot ends.
    ASSERT_TRUE(other_writes("3.0"));
    EXPECT_EQ(CVekRegistry::GetString(kLM, key, "DisplayVersion"), "2.0");
  }
  // Once the last snapshot object on the thread ends, reads see the latest value again.
  EXPECT_EQ(CVekRegistry::GetString(kLM, key, "DisplayVersion"), "3.0");

  // A store that is missing when the snapshot first looks stays missing for
  // it, and is read once the snapshot ends.
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(machine_.Registry() + suffix);
  {
    // The store is missing when this snapshot first looks, so it reads as missing throughout.
    vek::platform::CVekRegistrySnapshot snapshot;
    EXPECT_FALSE(CVekRegistry::KeyExists(kLM, key));
    ASSERT_TRUE(other_writes("4.0"));
    EXPECT_FALSE(CVekRegistry::KeyExists(kLM, key));
  }
  // After the snapshot ends, the store created by the other thread is read normally.
  EXPECT_EQ(CVekRegistry::GetString(kLM, key, "DisplayVersion"), "4.0");
}

}  // namespace

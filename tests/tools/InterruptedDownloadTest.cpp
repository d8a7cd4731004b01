// `vekupdate update` killed in the middle of copying an installer: nothing
// the killed run leaves behind may pass for a downloaded and verified file,
// neither an MD5-checked installer nor one whose checksum is "NO" (which
// counts as downloaded as soon as a file of its name exists). The next run
// fetches the file again and ends in exactly the state of a run that was
// never interrupted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/VekFTPChecksum.h"
#include "platform/registry.h"
#include "tests/support/DistributionBuilder.h"
#include "tests/support/TestEnvironment.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using vek::test::CVekMachineRoot;
using vek::test::CVekTempDir;
using vek::test::ReadFile;
using vek::test::RunTool;
using vek::test::WriteFile;

const std::string kUninstall = vek::test::kUninstallKey;
// Large enough that copying takes many milliseconds (the kill lands in the
// middle), small enough to keep the test at a few seconds. Sparse on disk.
constexpr uintmax_t kLargeSize = 40u << 20;

std::string Md5(const std::string& path) {
  std::string sum;
  EXPECT_EQ(CVekFTPChecksum().CalculateMD5(path, sum), 0) << path;
  return sum;
}

// The vendor's distribution folder: one product whose Core component has a
// large data file with checksum "NO" and a large executable installer (a
// self-extracting installer: the payload after the script is never read by
// the shell) with a prerequisite; both installers register their products
// the way real installers do. Download order: Core/core-data.pak,
// runtime-setup.sh, Core/core-setup.sh.
void Publish(const std::string& dist, const std::string& scratch) {
  using vek::test::CVekDistInstaller;
  using vek::test::CVekFakeInstaller;
  CVekDistInstaller data;
  data.file = "core-data.pak";
  data.guid = "{VEK-CORE-DATA}\\1.0.0.0";
  data.checksum = "NO";
  data.execute = false;
  data.content = "PAK1";
  data.size = kLargeSize;
  data.installerSize = "auto";
  CVekDistInstaller setup;
  setup.file = "core-setup.sh";
  setup.guid = "{VEK-CORE}\\1.0.0.0";
  setup.program = CVekFakeInstaller{.key = "{VEK-CORE}", .name = "Sample Core", .size = kLargeSize};
  setup.installerSize = "auto";
  setup.prerequisites = {"VekRuntime\\1.0.0.0"};
  CVekDistInstaller runtime;
  runtime.file = "runtime-setup.sh";
  runtime.guid = "VekRuntime\\1.0.0.0";
  runtime.program = CVekFakeInstaller{.key = "VekRuntime", .name = "Sample Runtime"};
  vek::test::CVekDistributionBuilder(dist, scratch)
      .Publish({.name = "Suite",
                .product = "Sample Suite",
                .components = {{.name = "Core", .installers = {data, setup}}},
                .prerequisites = {runtime}});
}

// What a run leaves on the machine: the uninstall keys of the products and
// every file of the download folder with its size and MD5.
struct CState {
  std::map<std::string, std::string> registry;
  std::map<std::string, std::string> downloads;
  bool operator==(const CState&) const = default;
};

std::ostream& operator<<(std::ostream& out, const CState& s) {
  for (const auto& [k, v] : s.registry) out << "\n  reg " << k << ": " << v;
  for (const auto& [k, v] : s.downloads) out << "\n  file " << k << ": " << v;
  return out;
}

CState CaptureState(const std::string& downloads) {
  CState state;
  // Every uninstall key, whoever wrote it.
  using vek::platform::CVekRegistry;
  constexpr auto kHKLM = vek::platform::CVekRegHive::kLocalMachine;
  const std::string root = kUninstall.substr(std::string("HKLM\\").size());
  for (const std::string& key : CVekRegistry::EnumSubKeys(kHKLM, root)) {
    std::string values;
    for (const auto& v : CVekRegistry::EnumValues(kHKLM, root + key)) values += v.name + "=" + v.text + ";";
    state.registry[key] = values;
  }
  for (const auto& entry : fs::recursive_directory_iterator(downloads)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = entry.path().string();
    state.downloads[fs::relative(entry.path(), downloads).string()] =
        std::to_string(entry.file_size()) + " bytes, MD5 " + Md5(path);
  }
  return state;
}

// Every entry of every Checksum.md5 under the download folder names a file
// whose MD5 is the recorded one: no partial file was ever accepted.
void ExpectChecksumFilesTruthful(const std::string& downloads) {
  for (const auto& entry : fs::recursive_directory_iterator(downloads)) {
    if (entry.path().filename() != "Checksum.md5") continue;
    const std::string folder = entry.path().parent_path().string();
    bool in_section = false;
    std::istringstream text(ReadFile(entry.path().string()));
    for (std::string line; std::getline(text, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      if (line.front() == '[') {
        in_section = line == "[INSTALLERS]";
        continue;
      }
      const size_t eq = line.find('=');
      ASSERT_TRUE(in_section && eq != std::string::npos) << line;
      const std::string file = folder + "/" + line.substr(0, eq);
      ASSERT_TRUE(fs::exists(file)) << "recorded but missing: " << file;
      EXPECT_EQ(Md5(file), line.substr(eq + 1)) << "recorded with a wrong checksum: " << file;
    }
  }
}

class CVekUpdateRun {
 public:
  // Starts `vekupdate update --yes` on `dist`; output goes to `log`.
  CVekUpdateRun(const std::vector<std::string>& args, const std::string& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> all{VEK_TOOL_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~CVekUpdateRun() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
  }
  bool Started() const { return m_pid > 0; }
  // Waits until one of `paths` exists, then kills the run at once. False
  // when the run ended first or nothing appeared within a minute.
  bool KillWhenAnyExists(const std::vector<std::string>& paths) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto any = [&paths] {
      return std::any_of(paths.begin(), paths.end(), [](const std::string& p) { return fs::exists(p); });
    };
    bool seen = false;
    while (!(seen = any()) && std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
        m_pid = -1;
        return false;
      }
      ::sched_yield();
    }
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    return seen && WIFSIGNALED(status);
  }

 private:
  pid_t m_pid = -1;
};

class InterruptedDownloadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (const char* key = std::getenv("VEK_CRYPT_KEY_FILE")) s_saved_key_file = new std::string(key);
    ::unsetenv("VEK_CRYPT_KEY_FILE");
    s_dist = new CVekTempDir();
    Publish(s_dist->Path(), s_dist->Path());
    // The state of a run that nobody interrupts, on a machine of its own.
    CVekMachineRoot machine;
    const std::string downloads = machine.Path() + "/downloads";
    const auto r = RunTool(UpdateArgs(downloads));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    s_reference = new CState(CaptureState(downloads));
    // The reference itself: both products installed, the large files whole.
    ASSERT_EQ(s_reference->registry.size(), 2u) << *s_reference;
    ASSERT_EQ(s_reference->registry.at("VekRuntime"), "DisplayName=Sample Runtime;DisplayVersion=1.0.0.0;");
    ASSERT_EQ(s_reference->registry.at("{VEK-CORE}"), "DisplayName=Sample Core;DisplayVersion=1.0.0.0;");
    for (const char* file : {"Core/core-data.pak", "Core/core-setup.sh"}) {
      ASSERT_EQ(s_reference->downloads.at(file), std::to_string(kLargeSize) + " bytes, MD5 " + Md5(s_dist->Path() + "/" + file));
    }
  }
  static void TearDownTestSuite() {
    delete s_reference;
    delete s_dist;
    s_reference = nullptr;
    s_dist = nullptr;
    if (s_saved_key_file) ::setenv("VEK_CRYPT_KEY_FILE", s_saved_key_file->c_str(), 1);
    delete s_saved_key_file;
    s_saved_key_file = nullptr;
  }
  void SetUp() override { ASSERT_NE(s_reference, nullptr); }

  static std::vector<std::string> UpdateArgs(const std::string& downloads) {
    return {"update", "--distribution", "FOLDER", "--path", s_dist->Path(), "--download-dir", downloads, "--yes"};
  }

  // Kills a run as soon as it starts copying `file` (relative to the
  // download folder); then checks what the killed run left behind.
  void KillWhileCopying(const std::string& file) {
    CVekUpdateRun run(UpdateArgs(Downloads()), machine_.Path() + "/killed-run.txt");
    ASSERT_TRUE(run.Started());
    // Whichever appears first, the copy in progress or the file under its
    // own name: the run is killed while it copies the file.
    const std::string target = Downloads() + "/" + file;
    ASSERT_TRUE(run.KillWhenAnyExists({target + ".lock", target}))
        << "the run was not caught copying " << file << ":\n"
        << ReadFile(machine_.Path() + "/killed-run.txt");
    EXPECT_FALSE(fs::exists(target)) << "a partial copy lies under the file's own name";
    ExpectChecksumFilesTruthful(Downloads());
    // A check lists the file as still to be downloaded.
    const auto check = RunTool({"check", "--path", s_dist->Path(), "--download-dir", Downloads(), "--json"});
    ASSERT_EQ(check.status, 0) << check.err;
    const auto lists = nlohmann::json::parse(check.out);
    ASSERT_EQ(lists.size(), 1u);
    const std::string name = fs::path(file).filename().string();
    const auto& download = lists[0]["download"];
    EXPECT_TRUE(std::find(download.begin(), download.end(), name) != download.end())
        << name << " is taken for downloaded:\n" << check.out;
  }

  // The next run completes and leaves what an uninterrupted run leaves.
  void ExpectNextRunCompletes() {
    const auto r = RunTool(UpdateArgs(Downloads()));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ExpectChecksumFilesTruthful(Downloads());
    EXPECT_EQ(CaptureState(Downloads()), *s_reference);
    const auto again = RunTool(UpdateArgs(Downloads()));
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("Nothing to do"), std::string::npos) << again.out;
  }

  std::string Downloads() const { return machine_.Path() + "/downloads"; }

  CVekMachineRoot machine_;
  static CVekTempDir* s_dist;
  static CState* s_reference;
  static std::string* s_saved_key_file;
};

CVekTempDir* InterruptedDownloadTest::s_dist = nullptr;
CState* InterruptedDownloadTest::s_reference = nullptr;
std::string* InterruptedDownloadTest::s_saved_key_file = nullptr;

// "NO" switches verification off: a partial copy left under the final name
// would count as downloaded for good.
TEST_F(InterruptedDownloadTest, KilledWhileCopyingAFileWithoutChecksumLeavesNoFileUnderItsName) {
  KillWhileCopying("Core/core-data.pak");
  EXPECT_EQ(CaptureState(Downloads()).registry.count("{VEK-CORE}"), 0u);
  ExpectNextRunCompletes();
}

TEST_F(InterruptedDownloadTest, KilledWhileCopyingAnInstallerIsDownloadedAndVerifiedAgain) {
  KillWhileCopying("Core/core-setup.sh");
  // The file before it in the download order arrived whole.
  EXPECT_EQ(fs::file_size(Downloads() + "/Core/core-data.pak"), kLargeSize);
  ExpectNextRunCompletes();
}

}  // namespace

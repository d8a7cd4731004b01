// The updater: the cyclic check on a fake clock, and update runs with real
// installer programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "engine/VekComponent.h"
#include "engine/VekFTPChecksum.h"
#include "engine/VekInstaller.h"
#include "engine/VekLogger.h"
#include "engine/VekProductUpdate.h"
#include "engine/VekUpdateManifest.h"
#include "engine/VekUpdateStrategy.h"
#include "engine/VekUpdateUtils.h"
#include "engine/VekUpdater.h"
#include "platform/context.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/instance_lock.h"
#include "platform/message_box.h"
#include "platform/registry.h"
#include "platform/strings.h"
#include "resources/VekResourceIds.h"
#include "sources/VekFileSourceFolder.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeInstaller.h"
#include "tests/support/RecordingObserver.h"
#include "tests/support/ScriptedAnswers.h"
#include "tests/support/TestEnvironment.h"

using vek::platform::CVekRegHive;
using vek::platform::CVekRegistry;
using vek::test::CVekFakeClock;
using vek::test::CVekMachineRoot;
using vek::test::CVekRecordingObserver;
using vek::test::CVekScriptedAnswers;
using vek::test::CVekTempDir;

namespace {

// Durations in milliseconds, the unit in which the fake clock records sleeps.
constexpr uint64_t kMinute = 60'000, kHour = 60 * kMinute;

// The registry path of the tool's key, filled through an out-parameter. The cycle tests read and
// write their start values under it.
std::string ToolKey() {
  std::string key;
  CVekUpdateUtils::GetRegPathOfTool(key);
  return key;
}

// A source that delivers no manifests and records each check.
class CVekRecordingSource : public CVekFileSourceFolder {
 public:
  // Records the source's content flag for each check and returns false, so no manifest is ever
  // delivered. on_check runs with the mutex held. The callback must therefore not call Checks,
  // which would lock the mutex a second time. Any vector the callback fills is guarded by the same
  // lock.
  bool DownloadUpdateManifest(CVekStringArray&, CVekUpdateProgressHandler*, CVekUpdateProgress*,
                              CVekFileProgress*) override {
    std::lock_guard lock(mutex);
    flags.push_back(GetUpdateContentFlag());
    if (on_check) on_check(flags.size());
    return false;
  }
  // Uploads in list order and returns false at the first refused file name. Files handled before
  // it stay recorded in logs and in uploaded.
  bool UploadLog(const CVekStringArray& logs, CVekStringArray& uploaded, CVekUpdateProgressHandler*,
                 CVekUpdateProgress*, CVekFileProgress*) override {
    std::lock_guard lock(mutex);
    for (const std::string& log : logs) {
      if (refused.count(vek::platform::FileNameOf(log)) != 0) return false;
      this->logs.push_back(log);
      uploaded.push_back(log);
    }
    return true;
  }
  // A fixed value that the no-delay test expects as the last reported status.
  int GetConnectionStatus() override { return 4; }
  // Read under the lock, because the cycle thread appends concurrently.
  size_t Checks() {
    std::lock_guard lock(mutex);
    return flags.size();
  }

  std::mutex mutex;  // guards flags and logs
  std::vector<uint8_t> flags;
  CVekStringArray logs;
  std::set<std::string> refused;  // file names whose upload fails
  std::function<void(size_t)> on_check;  // called with the check count, on the cycle's thread
};

// Polls once per millisecond of real time for up to 10000 tries, about ten seconds, then returns
// the final state. A timeout therefore fails the caller's ASSERT instead of hanging.
bool WaitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 10000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

class CycleTest : public ::testing::Test {
 protected:
  // SetUp requires a tool key, then gives the updater the fake clock and the recording source.
  void SetUp() override {
    ASSERT_FALSE(ToolKey().empty());
    updater.SetClock(clock);
    updater.SetSource(&source);
  }
  // Counts only sleeps of exactly ms, so an hour's sleep is never counted as a minute.
  size_t CountSleeps(uint64_t ms) {
    size_t n = 0;
    for (uint64_t s : clock.GetSleeps()) n += s == ms;
    return n;
  }

  // machine is declared first because the updater's download folder is built from its path during
  // member initialization.
  CVekMachineRoot machine;
  CVekFakeClock clock;
  CVekRecordingSource source;
  CVekFullUpdateStrategy strategy;
  CVekUpdater updater{&source, machine.Path() + "/downloads", &strategy, ""};
};

TEST_F(CycleTest, DailyIntervalRetriesHourlyUntilTheDayChanges) {
  // Start 2024-03-05 09:07:30 without the initial delay.
  ASSERT_TRUE(CVekRegistry::SetDword(CVekRegHive::kLocalMachine, ToolKey(), "CheckUpdateNoDelay", 2));
  updater.SetUpdateInterval(CVekUpdater::kIntervalDaily);
  std::vector<std::tm> check_times;
  source.on_check = [&](size_t n) {
    check_times.push_back(clock.LocalTime());
    // Stopping from inside the third check ends the cycle on its own thread.
    if (n == 3) updater.StopListentingUpdates();
  };
  updater.StartListentingUpdates();
  ASSERT_TRUE(WaitUntil([&] { return !updater.IsListening(); }));
  updater.JoinThreads();

  ASSERT_EQ(check_times.size(), 3u);
  EXPECT_EQ(check_times[0].tm_mday, 5);  // the first pass at once
  EXPECT_EQ(check_times[1].tm_mday, 5);  // 4 h later: the day's check, date stored
  EXPECT_EQ(check_times[1].tm_hour, 13);
  EXPECT_EQ(check_times[2].tm_mday, 6);  // then hourly retries until the next day
  EXPECT_EQ(check_times[2].tm_hour, 0);
  // After the second check, a 4 h sleep reaches 17:07 on the same day, which already has its
  // check. One-hour retries follow, seven of them up to 00:07, where the changed day allows the
  // third check.
  EXPECT_EQ(CountSleeps(kHour), 7u);     // 18:07 ... 00:07
  // The no-delay value 2 skips the initial minute.
  EXPECT_EQ(CountSleeps(kMinute), 0u);
  EXPECT_EQ(CVekRegistry::GetString(CVekRegHive::kLocalMachine, ToolKey(), "DateLastCheck"), "2024-03-06");
  // The no-delay value is used up: it is reset to 0 after the first start.
  EXPECT_EQ(CVekRegistry::GetDword(CVekRegHive::kLocalMachine, ToolKey(), "CheckUpdateNoDelay"), 0u);
}

TEST_F(CycleTest, FirstPassAtOnceSkipsTheMinuteAndLeavesTheToolKeyAlone) {
  // SetFirstPassAtOnce skips the initial minute by itself, without writing a no-delay value into
  // the registry.
  updater.SetFirstPassAtOnce(true);
  updater.SetUpdateInterval(CVekUpdater::kIntervalOnce);
  updater.StartListentingUpdates();
  ASSERT_TRUE(WaitUntil([&] { return !updater.IsListening(); }));
  updater.JoinThreads();
  EXPECT_EQ(source.Checks(), 1u);
  EXPECT_EQ(CountSleeps(kMinute), 0u);
  EXPECT_FALSE(CVekRegistry::GetDword(CVekRegHive::kLocalMachine, ToolKey(), "CheckUpdateNoDelay").has_value());
}

TEST_F(CycleTest, NoDelayOneStartsAtOnceAndReportsTheConnectionStatus) {
  // The value 1 also starts the first pass at once and is reset to 0 afterwards.
  ASSERT_TRUE(CVekRegistry::SetDword(CVekRegHive::kLocalMachine, ToolKey(), "CheckUpdateNoDelay", 1));
  CVekRecordingObserver observer;
  updater.AddUpdateObserver(&observer);
  updater.SetUpdateInterval(CVekUpdater::kIntervalOnce);
  updater.StartListentingUpdates();
  ASSERT_TRUE(WaitUntil([&] { return !updater.IsListening(); }));
  updater.JoinThreads();

  EXPECT_EQ(source.Checks(), 1u);  // interval once: exactly one pass
  EXPECT_EQ(CountSleeps(kMinute), 0u);
  EXPECT_EQ(CVekRegistry::GetDword(CVekRegHive::kLocalMachine, ToolKey(), "CheckUpdateNoDelay"), 0u);
  const auto statuses = observer.Statuses();
  const auto actions = observer.Actions();
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back(), 4);  // the source's connection status
  // The source delivered no manifest: the pass checked nothing, so it names
  // the cause instead of reporting that no update was found.
  EXPECT_EQ(std::find(actions.begin(), actions.end(), VekLoadText(kIdsNoUpdateFound)), actions.end());
  EXPECT_NE(std::find_if(actions.begin(), actions.end(),
                         [](const std::string& a) { return a.rfind("no manifest found: ", 0) == 0; }),
            actions.end());
  // The pass result records the no-manifest failure and that no manifest was checked.
  const CVekPassResult pass = updater.GetLastPassResult();
  EXPECT_EQ(pass.eFailure, CVekCheckFailure::kNoManifest);
  EXPECT_TRUE(pass.NothingChecked());
}

TEST_F(CycleTest, WithoutNoDelayTheFirstPassWaitsAMinute) {
  // With no stored no-delay value, the cycle first sleeps a minute.
  updater.SetUpdateInterval(CVekUpdater::kIntervalOnce);
  updater.StartListentingUpdates();
  ASSERT_TRUE(WaitUntil([&] { return !updater.IsListening(); }));
  updater.JoinThreads();
  EXPECT_EQ(source.Checks(), 1u);
  ASSERT_FALSE(clock.GetSleeps().empty());
  EXPECT_EQ(clock.GetSleeps().front(), kMinute);
}

TEST_F(CycleTest, SilentModeDoesOnePassAndDeliversTheAggregatedExitCode) {
  ASSERT_TRUE(CVekRegistry::SetDword(CVekRegHive::kLocalMachine, ToolKey(), "CheckUpdateNoDelay", 2));
  std::atomic<int32_t> delivered{-1};
  // The quit hook receives the exit code once silent mode's single pass ends; -1 marks a hook not
  // yet called.
  updater.SetQuitHook([&](int32_t code) { delivered = code; });
  updater.SetSilent(1);
  updater.SetPymExitCode(3);  // an earlier installation failed
  updater.StartListentingUpdates();
  ASSERT_TRUE(WaitUntil([&] { return delivered != -1; }));
  updater.JoinThreads();
  EXPECT_EQ(source.Checks(), 1u);
  EXPECT_EQ(delivered, 3);  // the pass's own 0 does not hide the failure
  EXPECT_FALSE(updater.IsListening());
}

TEST_F(CycleTest, ABlockedCycleRetriesEveryMinuteWithoutChecking) {
  ASSERT_TRUE(CVekRegistry::SetDword(CVekRegHive::kLocalMachine, ToolKey(), "CheckUpdateNoDelay", 2));
  updater.SetUpdateInterval(CVekUpdater::kIntervalOnce);
  // While blocked, the cycle wakes each minute and checks nothing; five one-minute sleeps with no
  // check prove it. After unblocking, the once interval runs exactly one pass and ends.
  updater.BlockUpdateCyclically(true);
  EXPECT_TRUE(updater.SetPaused(false));
  updater.StartListentingUpdates();
  ASSERT_TRUE(WaitUntil([&] { return CountSleeps(kMinute) >= 5; }));
  EXPECT_EQ(source.Checks(), 0u);
  updater.BlockUpdateCyclically(false);
  ASSERT_TRUE(WaitUntil([&] { return !updater.IsListening(); }));
  updater.JoinThreads();
  EXPECT_EQ(source.Checks(), 1u);
}

TEST_F(CycleTest, APausedCycleDoesNotCheckAndStopWakesAWaitingCycle) {
  // This clock never advances by itself: each wait blocks until Advance, and GetWaiting counts the
  // blocked waits. The test can therefore step the cycle one wait at a time.
  CVekFakeClock manual(false);  // waits block until the test moves time
  updater.SetClock(manual);
  EXPECT_TRUE(updater.SetPaused(true));
  updater.StartListentingUpdates();
  ASSERT_TRUE(WaitUntil([&] { return manual.GetWaiting() == 1; }));  // the initial minute
  manual.Advance(kMinute);
  // The second wait starts at one minute, which shows the paused cycle skipped the check and
  // retried after a minute.
  ASSERT_TRUE(WaitUntil([&] { return manual.GetWaiting() == 1 && manual.NowMilliseconds() == kMinute; }));
  manual.Advance(kMinute);  // paused: retried after a minute, still no check
  ASSERT_TRUE(WaitUntil([&] { return manual.GetWaiting() == 1; }));
  EXPECT_EQ(source.Checks(), 0u);
  updater.StopListentingUpdates();  // no further time passes: the stop wakes it
  updater.JoinThreads();
  EXPECT_EQ(source.Checks(), 0u);
}

TEST_F(CycleTest, ARestartAfterAStopWaitsForTheOldCycleAndStartsAWaitingOne) {
  ASSERT_TRUE(CVekRegistry::SetDword(CVekRegHive::kLocalMachine, ToolKey(), "CheckUpdateNoDelay", 2));
  CVekFakeClock manual(false);
  updater.SetClock(manual);
  CVekRecordingObserver observer;
  updater.AddUpdateObserver(&observer);
  // A cycle that runs passes without waiting is ended after a few, so that a
  // failure shows as a count rather than a hang.
  constexpr size_t kRunaway = 20;
  source.on_check = [&](size_t n) {
    if (n == kRunaway) updater.StopListentingUpdates();
  };
  updater.StartListentingUpdates();
  // The no-delay value 2 makes the first pass run at once; the cycle then blocks in its 4 h sleep.
  ASSERT_TRUE(WaitUntil([&] { return source.Checks() == 1 && manual.GetWaiting() == 1; }));  // the 4 h sleep

  updater.StopListentingUpdates();
  // Start must wait for the old cycle before returning. The stop woke it from its sleep, and it
  // ended without another pass.
  updater.StartListentingUpdates();
  EXPECT_EQ(source.Checks(), 1u);  // the old cycle ended without another pass
  EXPECT_TRUE(updater.IsListening());
  // The new cycle waits its initial minute (the no-delay value was used up).
  ASSERT_TRUE(WaitUntil([&] { return manual.GetWaiting() == 1; }));
  EXPECT_EQ(source.Checks(), 1u);
  manual.Advance(kMinute);
  ASSERT_TRUE(WaitUntil([&] { return source.Checks() == 2 && manual.GetWaiting() == 1; }));
  manual.Advance(kMinute);  // far less than the 4 h sleep: no further pass
  // A short real-time pause lets the cycle thread run any wrongly scheduled pass before the count
  // is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(source.Checks(), 2u);

  updater.StopListentingUpdates();
  updater.JoinThreads();
  EXPECT_EQ(source.Checks(), 2u);
}

// Builds a date at 09:00 using std::tm conventions: years count from 1900 and months from 0.
// Minutes, seconds and the DST flag stay zero.
std::tm Date(int year, int month, int day) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = 9;
  return t;
}

// A check is due unless the stored text is a valid date in today's year and month. Within that
// month the day doesn't matter, so even a later day is not due. Any other month or year is due,
// even one ahead of today. Missing, empty or malformed text also counts as due.
TEST(ManifestFolderRule, DueOncePerCalendarMonth) {
  struct Case {
    std::optional<std::string> stored;
    std::tm today;
    bool due;
    const char* what;
  } cases[] = {
      {std::nullopt, Date(2024, 3, 5), true, "never checked"},
      {"2024-03-05", Date(2024, 3, 5), false, "today"},
      {"2024-03-01", Date(2024, 3, 31), false, "earlier in the same month"},
      {"2024-03-31", Date(2024, 4, 1), true, "next month"},
      {"2024-01-15", Date(2024, 3, 5), true, "two months later"},
      {"2023-03-05", Date(2024, 3, 5), true, "same month a year later"},
      {"2023-07-05", Date(2024, 3, 5), true, "a later month of the previous year"},
      {"2023-12-31", Date(2024, 1, 1), true, "December to January"},
      {"2024-03-20", Date(2024, 3, 5), false, "a later day of the same month"},
      {"2024-05-01", Date(2024, 3, 5), true, "a later month: the clock was set ahead"},
      {"2031-01-01", Date(2024, 3, 5), true, "years ahead"},
      {"", Date(2024, 3, 5), true, "empty"},
      {"garbage", Date(2024, 3, 5), true, "garbled"},
      {"2024-13-01", Date(2024, 3, 5), true, "no such month"},
      {"2024-00-01", Date(2024, 3, 5), true, "month zero"},
      {"2024-03", Date(2024, 3, 5), true, "no day"},
      {"2024-xx-05", Date(2024, 3, 5), true, "month not a number"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CVekUpdater::IsManifestFolderCheckDue(c.stored, c.today), c.due) << c.what;
  }
}

TEST_F(CycleTest, TheMonthlyManifestFolderCheckUsesItsFlagOnceAndStoresTheDate) {
  ASSERT_TRUE(CVekRegistry::SetDword(CVekRegHive::kLocalMachine, ToolKey(), "CheckUpdateNoDelay", 2));
  // The stored date lies in the month before the fake clock's, so the manifest-folder check is
  // due.
  ASSERT_TRUE(CVekRegistry::SetString(CVekRegHive::kLocalMachine, ToolKey(), "DateLastCheckManifest", "2024-02-29"));
  updater.SetUpdateIntervalManifestFolder(1);
  source.on_check = [&](size_t n) {
    if (n == 3) updater.StopListentingUpdates();
  };
  updater.StartListentingUpdates();
  ASSERT_TRUE(WaitUntil([&] { return !updater.IsListening(); }));
  updater.JoinThreads();

  // The first pass is ordinary; the second, due since February, fetches the
  // manifest folder; the third, in the same month, does not.
  EXPECT_EQ(source.flags, (std::vector<uint8_t>{CVekFileSource::kContentOrdinary,
                                                CVekFileSource::kContentManifestFolder,
                                                CVekFileSource::kContentOrdinaryNoManifestFolder}));
  // The stored date becomes the fake clock's current date, taken from the pass that used the
  // manifest-folder flag.
  EXPECT_EQ(CVekRegistry::GetString(CVekRegHive::kLocalMachine, ToolKey(), "DateLastCheckManifest"), "2024-03-05");
}

TEST(CopyManifestAfterInstallation, CopiesOnlyTheManifestsThatListTheInstaller) {
  CVekMachineRoot machine;
  // With the key-file variable unset, encryption uses the built-in key.
  vek::test::CVekScopedEnv key_file{"VEK_CRYPT_KEY_FILE", std::nullopt};  // the built-in key
  vek::test::CVekTempDir work;
  const std::string dl = work / "dl";
  const std::string manifests = dl + "/manifests";
  ASSERT_TRUE(vek::platform::CreateDirectories(manifests));
  // Three encrypted manifests, as the check leaves them; only the middle one
  // lists the installer (by its checksum).
  const std::pair<const char*, const char*> lock_files[] = {
      {"alpha.xmc.lock", "11111111111111111111111111111111"},
      {"beta.xmc.lock", "0CC175B9C0F1B6A831C399E269772661"},
      {"gamma.xmc.lock", "22222222222222222222222222222222"},
  };
  // Each manifest is written as plain XML and encrypted into the manifests folder. The three
  // differ only in the installer checksum.
  for (const auto& [name, checksum] : lock_files) {
    const std::string plain = work / (std::string(name) + ".xml");
    vek::test::WriteFile(plain, std::string("<Manifest><Product Name=\"P\"/><Components><Component Name=\"Core\">"
                                            "<Installers><Installer Filename=\"core.exe\" Checksum=\"") +
                                    checksum + "\"/></Installers></Component></Components></Manifest>");
    // EncryptFileW returns 0 on success.
    ASSERT_EQ(CVekUpdateUtils::EncryptFileW(plain, manifests + "/" + name), 0);
  }
  CVekFullUpdateStrategy strategy;
  CVekUpdater updater(nullptr, dl, &strategy, "");
  CVekInstaller installer;
  installer.SetFilename("core.exe");
  installer.SetChecksum("0CC175B9C0F1B6A831C399E269772661");
  installer.SetPath(dl + "/Core");
  ASSERT_TRUE(vek::platform::CreateDirectories(installer.GetPath()));

  // Matching goes by the installer's checksum. Only the manifest that lists it is copied into the
  // installer's folder, named without the .lock suffix and byte-identical to the encrypted source.
  updater.CopyManifestfileAfterSuccessfulInstallation(&installer);
  EXPECT_EQ(vek::test::ListFiles(installer.GetPath()), std::vector<std::string>{"beta.xmc"});
  EXPECT_EQ(vek::test::ReadFile(installer.GetPath() + "/beta.xmc"), vek::test::ReadFile(manifests + "/beta.xmc.lock"));
}

// Each updater receives two codes in turn. A later 0 never clears an earlier failure, and {0,7}
// takes 7. Between two nonzero codes the table fixes the winner: 5 over 1 and 3, 3 over 4, and 2
// over 3 and 9. A repeated 1 stays 1.
TEST(UpdaterExitCode, CombinesInstallationResults) {
  struct Case { std::vector<int32_t> codes; int32_t expected; } cases[] = {
      {{1, 0}, 1}, {{1, 5}, 5}, {{3, 4}, 3}, {{3, 2}, 2}, {{0, 7}, 7}, {{3, 5}, 5}, {{2, 9}, 2}, {{1, 1}, 1},
  };
  for (const auto& c : cases) {
    CVekUpdater updater;
    for (int32_t code : c.codes) updater.SetPymExitCode(code);
    EXPECT_EQ(updater.GetPymExitCode(), c.expected) << c.codes[0] << " then " << c.codes[1];
  }
}

TEST(CheckParticularManifest, AnEmptyFolderGivesNoManifests) {
  CVekMachineRoot machine;
  CVekTempDir folder;
  CVekRecordingObserver observer;
  CVekUpdater updater;
  updater.AddUpdateObserver(&observer);
  CVekManifestArray manifests;
  CVekProductUpdateArray updates;
  updater.CheckParticularManifest(folder.Path(), manifests, updates);
  EXPECT_TRUE(manifests.empty());
  EXPECT_TRUE(updates.empty());
  const auto events = observer.Events();
  ASSERT_FALSE(events.empty());
  // The last event reports that zero manifests were analyzed.
  EXPECT_EQ(events.back(), "Analyze:0");
}

// ---------------------------------------------------------------------------
// Update runs with real installer programs
// ---------------------------------------------------------------------------

class CVekSpaceUpdater : public CVekUpdater {
 public:
  using CVekUpdater::CVekUpdater;
  // The sentinel -2 defers to the real query. Any other value, in MB, is returned as the free
  // space, so tests can set exact limits.
  int64_t free_mb = -2;  // -2: the real value
 protected:
  int64_t QueryFreeDiskSpace(const std::string& dir) override {
    return free_mb == -2 ? CVekUpdater::QueryFreeDiskSpace(dir) : free_mb;
  }
};

class UpdateRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The source copies from the distribution folder into downloads, and the record points at the
    // fixture's manifest, whose product gets a name.
    source.SetDestination(downloads);
    source.SetDistributionPath_ArrayObjects({CVekDistributionPath(dist.Path(), true)});
    updater.SetClock(clock);
    updater.SetToolname("VekUpdateTool");
    updater.AddUpdateObserver(&observer);
    component.SetName("Core");
    record.pManifest = &manifest;
    manifest.GetProduct().SetName("Product");
  }
  void TearDown() override {
    // Installer creates each one with new; they are released here through the updater's own free
    // routine.
    for (auto* i : owned) CVekUpdater::FreeMemInstallers(i);
  }

  // An installer program in the distribution that appends its name and
  // arguments to the run log and exits with `status`.
  CVekInstaller* Installer(const std::string& name, int status = 0, bool prerequisite = false) {
    // Prerequisites sit in the distribution root, download into downloads itself and get no parent
    // component. Others go under Core.
    const std::string folder = prerequisite ? dist.Path() : dist / "Core";
    vek::platform::CreateDirectories(folder);
    const std::string path = folder + "/" + name;
    vek::test::CVekFakeInstaller program;
    program.runLog = runs;
    program.exitStatus = status;
    vek::test::WriteFakeInstaller(path, program);
    auto* installer = new CVekInstaller();
    owned.push_back(installer);
    installer->SetFilename(name);
    installer->SetExecute(true);
    installer->SetInstallerSize(1);
    if (!prerequisite) installer->SetParentComponent(&component);
    installer->SetPath(prerequisite ? downloads : downloads + "/Core");
    std::string md5;
    // The MD5 is taken from the program just written, so verification passes unless the file
    // changes afterwards.
    CVekFTPChecksum().CalculateMD5(path, md5);
    installer->SetChecksum(md5);
    return installer;
  }
  // One line per installer start; empty lines are dropped.
  std::vector<std::string> Runs() {
    std::vector<std::string> lines;
    for (const auto& l : vek::platform::Split(vek::test::ReadFile(runs), '\n')) if (!l.empty()) lines.push_back(l);
    return lines;
  }

  // Declaration order matters here. downloads and runs take machine's path, and the updater takes
  // the source, downloads and strategy declared before it.
  CVekMachineRoot machine;
  CVekTempDir dist;
  std::string downloads = machine.Path() + "/downloads";
  std::string runs = machine.Path() + "/runs.txt";
  CVekFakeClock clock;
  CVekFileSourceFolder source;
  CVekFullUpdateStrategy strategy;
  CVekSpaceUpdater updater{&source, downloads, &strategy, ""};
  CVekRecordingObserver observer;
  CVekComponent component;
  CVekUpdateManifest manifest;
  CVekProductUpdate record;
  std::vector<CVekInstaller*> owned;
};

TEST_F(UpdateRunTest, RunsInstallersInOrderWithTheirArgumentsAndRetriesAFailingOne) {
  CVekScriptedAnswers answers(true);
  CVekInstaller* pre = Installer("pre.sh", 0, true);
  CVekInstaller* bad = Installer("bad.sh", 1);
  CVekInstaller* good = Installer("good.sh");
  // The quoted pair stays one argument; the fake program logs its arguments joined by spaces.
  good->SetInstallationOptions("/quiet \"two words\"");
  record.arrDownload = {pre, bad, good};
  record.arrInstall = {pre, bad, good};
  record.arrAffected = {bad, pre, good};
  updater.SetDefaultLanguage("DE");
  updater.SetInstallSource("/mnt/src");

  const uint32_t bits = updater.Update(CVekProductUpdateArray{record}, 1);
  // All three bits are set even though one installer keeps failing.
  EXPECT_EQ(bits, CVekUpdater::kDownloaded | CVekUpdater::kVerified | CVekUpdater::kInstalled);
  // The default language and the install source become arguments ahead of each installer's own
  // options.
  const std::string args = " /LANGUAGE=1031 /INSTALLSOURCE=/mnt/src";
  // Installation follows arrInstall, not arrAffected. The failing bad.sh runs three times, and
  // good.sh still runs after it.
  EXPECT_EQ(Runs(), (std::vector<std::string>{"pre.sh" + args, "bad.sh" + args, "bad.sh" + args, "bad.sh" + args,
                                               "good.sh" + args + " /quiet two words"}));
  EXPECT_EQ(answers.Questions().size(), 2u);  // download, then installation
  // Three attempts of the failing installer wait a second between them.
  size_t seconds = 0;
  for (uint64_t s : clock.GetSleeps()) seconds += s == 1000;
  EXPECT_EQ(seconds, 2u);
}

TEST_F(UpdateRunTest, AVerifiedRecordGoesStraightToVerificationAndInstallation) {
  CVekScriptedAnswers answers(true);
  CVekInstaller* one = Installer("one.sh");
  vek::platform::CreateDirectories(downloads + "/Core");
  vek::platform::CopyFileTo(dist / "Core/one.sh", downloads + "/Core/one.sh");
  // The file and its checksum file already sit in downloads, so nothing is downloaded. Only the
  // verified and installed bits result.
  CVekUpdateUtils::WriteChecksumFile(downloads + "/Core", "one.sh", one->GetChecksum());
  record.arrInstall = {one};
  record.arrAffected = {one};
  const uint32_t bits = updater.Update(CVekProductUpdateArray{record}, 1);
  EXPECT_EQ(bits, CVekUpdater::kVerified | CVekUpdater::kInstalled);
  EXPECT_EQ(Runs().size(), 1u);
  const auto events = observer.Events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "BeginDownload"), 0);
  EXPECT_EQ(answers.Questions().size(), 1u);  // only the installation question
}

TEST_F(UpdateRunTest, DownloadOnlyInstallsNothing) {
  CVekScriptedAnswers answers(true);
  CVekInstaller* one = Installer("one.sh");
  record.arrDownload = record.arrInstall = record.arrAffected = {one};
  updater.SetDownloadOnly(true);
  const uint32_t bits = updater.Update(CVekProductUpdateArray{record}, 1);
  // Download-only mode returns the downloaded and verified bits, runs nothing and leaves the file
  // in place.
  EXPECT_EQ(bits, CVekUpdater::kDownloaded | CVekUpdater::kVerified);
  EXPECT_TRUE(Runs().empty());
  EXPECT_TRUE(vek::platform::FileExists(downloads + "/Core/one.sh"));
}

TEST_F(UpdateRunTest, SilentModeAsksNothingAndAFailedLastInstallerGivesExitCodeThree) {
  CVekScriptedAnswers answers(false);  // would decline, but is never asked
  CVekInstaller* bad = Installer("bad.sh", 1);
  record.arrDownload = record.arrInstall = record.arrAffected = {bad};
  updater.SetSilent(1);
  const uint32_t bits = updater.Update(CVekProductUpdateArray{record}, 1);
  EXPECT_EQ(bits & CVekUpdater::kInstalled, 0u);
  EXPECT_TRUE(answers.Questions().empty());
  EXPECT_EQ(updater.GetPymExitCode(), 3);
  // The failing installer runs three times. Because it is the last one, the exit code becomes 3.
  EXPECT_EQ(Runs().size(), 3u);
}

TEST_F(UpdateRunTest, ADeclinedElevationIsNotRetried) {
  CVekScriptedAnswers answers(true);
  // pkexec reports a dismissed authentication prompt with status 126.
  CVekInstaller* elevated = Installer("pkexec", 126);
  CVekInstaller* next = Installer("next.sh");
  record.arrDownload = record.arrInstall = record.arrAffected = {elevated, next};
  updater.Update(CVekProductUpdateArray{record}, 1);
  // Status 126 from an installer named pkexec is not retried: it runs once, then the next
  // installer runs. No language or install source is set, so no arguments follow the names.
  EXPECT_EQ(Runs(), (std::vector<std::string>{"pkexec ", "next.sh "}));
}

TEST_F(UpdateRunTest, ADeclinedQuestionEndsTheRecord) {
  CVekScriptedAnswers answers(false);
  CVekInstaller* one = Installer("one.sh");
  record.arrDownload = record.arrInstall = record.arrAffected = {one};
  // Declining the first question ends the record: Update returns 0, and nothing is downloaded or
  // run.
  EXPECT_EQ(updater.Update(CVekProductUpdateArray{record}, 1), 0u);
  EXPECT_FALSE(vek::platform::FileExists(downloads + "/Core/one.sh"));
  EXPECT_TRUE(Runs().empty());
}

TEST_F(UpdateRunTest, UnverifiedInstallersAreDownloadedButRunOnlyWhenAllowed) {
  CVekScriptedAnswers answers(true);
  CVekInstaller* one = Installer("one.sh");
  // A checksum that can't match the file's MD5 leaves the installer unverified.
  one->SetChecksum("NO");
  record.arrDownload = record.arrInstall = record.arrAffected = {one};
  EXPECT_EQ(updater.Update(CVekProductUpdateArray{record}, 1) & CVekUpdater::kInstalled, 0u);
  EXPECT_TRUE(Runs().empty());
  updater.SetRunUnverifiedInstallers(true);
  // After SetRunUnverifiedInstallers the same record installs and its program runs once.
  EXPECT_NE(updater.Update(CVekProductUpdateArray{record}, 1) & CVekUpdater::kInstalled, 0u);
  EXPECT_EQ(Runs().size(), 1u);
}

TEST_F(UpdateRunTest, EmptyRecordsGiveAllBitsAndTheSpaceRuleIsStrict) {
  // With no records there is nothing to fail, so every bit is returned.
  EXPECT_EQ(updater.Update(CVekProductUpdateArray{}, 1), CVekUpdater::kAllBits);

  CVekScriptedAnswers answers(true);
  CVekInstaller* big = Installer("big.sh");
  big->SetInstallerSize(45);  // largest 45 + sum 45 = 90
  record.arrDownload = record.arrInstall = record.arrAffected = {big};
  updater.free_mb = 100;      // 90 + 10 is not less than 100
  observer.Clear();
  EXPECT_EQ(updater.Update(CVekProductUpdateArray{record}, 1), 0u);
  const auto events = observer.Events();
  const auto actions = observer.Actions();
  EXPECT_EQ(std::count(events.begin(), events.end(), "EndUpdate"), 0);
  ASSERT_FALSE(actions.empty());
  // The failure is reported through the not-enough-space text, and no EndUpdate event is raised.
  EXPECT_EQ(actions.back(), VekFormatText(kIdsNotEnoughDiskSpace, {downloads, int64_t{290}, int64_t{100}}));
  EXPECT_TRUE(Runs().empty());
  // Since 100 < 101, the strict rule now passes and the installer runs.
  updater.free_mb = 101;
  EXPECT_NE(updater.Update(CVekProductUpdateArray{record}, 1), 0u);
  EXPECT_EQ(Runs().size(), 1u);
}

TEST_F(UpdateRunTest, UploadLogfilesNeverUploadsTheCurrentLog) {
  CVekRecordingSource recorder;
  updater.SetSource(&recorder);
  const std::string folder = CVekLogger::GetLogFolder();
  ASSERT_FALSE(folder.empty());
  for (const char* name : {"old1.log", "old2.log", "current.log", "notes.txt"}) vek::test::WriteFile(folder + "/" + name, "x");
  // Every .log file in the log folder except the current one is uploaded and then removed; the
  // non-log file stays.
  EXPECT_TRUE(updater.UploadLogfiles(folder + "/current.log"));
  CVekStringArray uploaded = recorder.logs;
  std::sort(uploaded.begin(), uploaded.end());
  EXPECT_EQ(uploaded, (CVekStringArray{folder + "/old1.log", folder + "/old2.log"}));
  EXPECT_EQ(vek::test::ListFiles(folder), (std::vector<std::string>{"current.log", "notes.txt"}));
}

TEST_F(UpdateRunTest, UploadLogFilesSaysWhatBecameOfEachFile) {
  CVekRecordingSource recorder;
  recorder.refused = {"b.log"};
  updater.SetSource(&recorder);
  const std::string folder = CVekLogger::GetLogFolder();
  ASSERT_FALSE(folder.empty());
  for (const char* name : {"c.log", "a.log", "b.log"}) vek::test::WriteFile(folder + "/" + name, "x");
  // A directory whose name ends in .log must not be taken for a log file.
  ASSERT_TRUE(vek::platform::CreateDirectories(folder + "/folder.log"));
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "keep" : "delete");
    // An empty current-log path excludes nothing, so all three files are tried in each round.
    const auto results = updater.UploadLogFiles("", keep);
    ASSERT_EQ(results.size(), 3u);  // oldest first; a folder is no log file
    EXPECT_EQ(results[0].strPath, folder + "/a.log");
    EXPECT_EQ(results[1].strPath, folder + "/b.log");
    EXPECT_EQ(results[2].strPath, folder + "/c.log");
    EXPECT_TRUE(results[0].bUploaded && results[2].bUploaded);
    EXPECT_EQ(results[0].bRemoved, !keep);
    // b.log is refused: it is not uploaded, carries an error text and is kept in both rounds. With
    // keep set, uploaded files stay; without it, a.log and c.log are removed.
    EXPECT_FALSE(results[1].bUploaded);
    EXPECT_FALSE(results[1].strError.empty());
    if (!keep) continue;
    EXPECT_TRUE(vek::platform::FileExists(folder + "/a.log"));
  }
  // After the deleting round, only the refused file and the directory remain.
  EXPECT_EQ(vek::test::ListFiles(folder), (std::vector<std::string>{"b.log", "folder.log"}));
}

}  // namespace

namespace {

TEST(CheckForUpdatesAsync, ChecksOnWorkerThreadsWithTheOrdinaryContentFlag) {
  CVekMachineRoot machine;
  CVekRecordingSource source;
  // The flag set here is replaced by the async check: both checks record 5, not 7.
  source.SetUpdateContentFlag(7);
  std::vector<std::thread::id> threads;
  // on_check runs under the source's mutex, which also guards this push_back from concurrent
  // workers.
  source.on_check = [&](size_t) { threads.push_back(std::this_thread::get_id()); };
  CVekFullUpdateStrategy strategy;
  CVekUpdater updater(&source, machine.Path(), &strategy, "");
  updater.CheckForUpdatesAsync();
  ASSERT_TRUE(WaitUntil([&] { return source.Checks() == 1; }));
  updater.CheckForUpdatesAsync();  // collects the first, finished worker
  updater.JoinThreads();
  ASSERT_EQ(source.Checks(), 2u);
  EXPECT_EQ(source.flags, (std::vector<uint8_t>{5, 5}));
  // Every check ran on a worker thread, never on the test thread.
  for (const auto& id : threads) EXPECT_NE(id, std::this_thread::get_id());
}

}  // namespace

// What runs is exactly what was verified.
namespace {

class VerifiedRunTest : public UpdateRunTest {
 protected:
  // The copy in the download folder, as a run that verified it left it.
  void PlaceVerified(CVekInstaller* installer) {
    vek::platform::CreateDirectories(downloads + "/Core");
    vek::platform::CopyFileTo(dist / ("Core/" + installer->GetFilename()), downloads + "/Core/" + installer->GetFilename());
    CVekUpdateUtils::WriteChecksumFile(downloads + "/Core", installer->GetFilename(), installer->GetChecksum());
  }
  // True if any reported action contains text.
  bool Reported(const std::string& text) {
    for (const std::string& action : observer.Actions()) {
      if (action.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

}  // namespace

TEST_F(VerifiedRunTest, EverythingDownloadedOrRunIsVerifiedWithoutAnAffectedList) {
  // The partial strategy fills no affected list.
  CVekScriptedAnswers answers(true);
  CVekInstaller* one = Installer("one.sh");
  // Rewriting the program after Installer took its MD5 makes the distributed file fail
  // verification.
  vek::test::WriteFile(dist / "Core/one.sh", "#!/bin/sh\necho tampered >> '" + runs + "'\n");
  record.arrDownload = record.arrInstall = {one};
  // The download is verified even though no affected list is filled.
  EXPECT_EQ(updater.Update(CVekProductUpdateArray{record}, 1) & CVekUpdater::kVerified, 0u);
  EXPECT_TRUE(Runs().empty());
  // The file that failed is not left to pass for downloaded.
  EXPECT_FALSE(vek::platform::PathExists(downloads + "/Core/one.sh"));

  // Download-only mode verifies as well and fails the same way.
  updater.SetDownloadOnly(true);
  EXPECT_EQ(updater.Update(CVekProductUpdateArray{record}, 1) & CVekUpdater::kVerified, 0u);
}

TEST_F(VerifiedRunTest, TheChecksumFileDoesNotVouchForASwappedInstaller) {
  CVekScriptedAnswers answers(true);
  CVekInstaller* one = Installer("one.sh");
  PlaceVerified(one);
  // Somebody who can write to the download folder swaps the file and leaves
  // the manifest's checksum recorded beside it.
  vek::test::WriteFile(downloads + "/Core/one.sh", "#!/bin/sh\necho swapped >> '" + runs + "'\n");
  record.arrInstall = record.arrAffected = {one};
  // Update recomputes the file's checksum instead of trusting the checksum file. The swapped file
  // is therefore not run, and its name is reported.
  EXPECT_EQ(updater.Update(CVekProductUpdateArray{record}, 1) & CVekUpdater::kInstalled, 0u);
  EXPECT_TRUE(Runs().empty());
  EXPECT_TRUE(Reported("one.sh"));
  // The next check downloads it again.
  EXPECT_FALSE(CVekUpdateUtils::ReadChecksumFile(downloads + "/Core", "one.sh", one->GetChecksum()));
}

TEST_F(VerifiedRunTest, NothingRunsFromAFolderOtherUsersCanWrite) {
  CVekScriptedAnswers answers(true);
  CVekInstaller* one = Installer("one.sh");
  PlaceVerified(one);
  record.arrInstall = record.arrAffected = {one};
  // First the Core folder, then the downloads root itself (the empty suffix), is made writable by
  // every user. Either one blocks the run with a report. Mode 0755 is restored before the next
  // round and for the final run, which succeeds.
  for (const char* folder : {"/Core", ""}) {
    SCOPED_TRACE(folder);
    ::chmod((downloads + folder).c_str(), 0777);
    EXPECT_EQ(updater.Update(CVekProductUpdateArray{record}, 1) & CVekUpdater::kInstalled, 0u);
    EXPECT_TRUE(Runs().empty());
    EXPECT_TRUE(Reported("can be written by every user"));
    ::chmod((downloads + folder).c_str(), 0755);
  }
  EXPECT_NE(updater.Update(CVekProductUpdateArray{record}, 1) & CVekUpdater::kInstalled, 0u);
  EXPECT_EQ(Runs().size(), 1u);
}

namespace {

// Installers of two update runs never run alongside: a second run waits for
// the machine-wide lock, then gives up and says why.
TEST(UpdateLock, ASecondUpdateWaitsForTheFirstThenReportsIt) {
  CVekMachineRoot machine;
  CVekFakeClock clock;
  CVekUpdater updater;
  updater.SetClock(clock);
  CVekRecordingObserver observer;
  updater.AddUpdateObserver(&observer);
  const CVekProductUpdateArray nothing;

  // This lock on the context's update lock path makes each Update find another update running.
  vek::platform::CVekInstanceLock running(vek::platform::CVekContext::Current()->GetUpdateLockPath());
  ASSERT_TRUE(running.TryLock()) << running.GetError();
  const uint64_t start = clock.NowMilliseconds();
  EXPECT_EQ(updater.Update(nothing, 1), 0u);
  // The single-record overload waits on the same lock.
  EXPECT_EQ(updater.Update(CVekProductUpdate()), 0u);
  // Each of the two calls waits at least kUpdateLockWaitMs on the fake clock before giving up.
  EXPECT_GE(clock.NowMilliseconds() - start, 2 * CVekUpdater::kUpdateLockWaitMs);
  {
    const auto actions = observer.Actions();
    const auto events = observer.Events();
    // Both calls give up with the same action text and never raise BeginUpdate.
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "another update is running"), 2);
    EXPECT_EQ(std::count(events.begin(), events.end(), "BeginUpdate"), 0);
  }

  running.Unlock();
  // Once the lock is free, an update of nothing returns every bit.
  EXPECT_EQ(updater.Update(nothing, 1), CVekUpdater::kAllBits);
  // The run released the lock again.
  EXPECT_TRUE(running.TryLock());
  // The updater was constructed before the observer and so outlives it; removing the observer
  // leaves the updater no pointer to a destroyed object.
  updater.RemoveUpdateObserver(&observer);
}

}  // namespace

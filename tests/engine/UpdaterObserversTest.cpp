// Progress records, observers and the transfer-progress adapter of the
// updater.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/VekProductUpdate.h"
#include "engine/VekUpdater.h"
#include "platform/resources.h"
#include "tests/support/FakeClock.h"
#include "tests/support/RecordingObserver.h"

namespace {

using vek::test::CVekRecordingObserver;

// Each case puts the same pair on both the current and the total counters, so one table binds both
// percentage methods. The percentage rounds half up: 1/3 is 33.3 and gives 33, 2/3 is 66.7 and
// gives 67, 1/200 is exactly 0.5 and gives 1, and 1/201 is just under 0.5 and gives 0. A zero
// maximum yields 0 whatever the progress. A result outside the int32 range saturates at INT32_MAX
// or INT32_MIN instead of wrapping.
TEST(UpdateProgressTest, PercentagesRoundHalfUpAndZeroMaximumGivesZero) {
  struct Case {
    int32_t progress, max, percent;
  };
  const Case cases[] = {{1, 3, 33}, {2, 3, 67}, {0, 3, 0}, {3, 3, 100}, {1, 200, 1}, {1, 201, 0},
                        {0, 0, 0},  {5, 0, 0},  {7, 7, 100}, {INT32_MAX, 1, INT32_MAX}, {INT32_MIN, 1, INT32_MIN}};
  for (const Case& c : cases) {
    CVekUpdateProgress progress;
    progress.SetCurrentProgress(c.progress);
    progress.SetMaxCurrentProgress(c.max);
    progress.SetTotalProgress(c.progress);
    progress.SetMaxTotalProgress(c.max);
    // The streamed operands label a failing case, because the loop by itself only reports the
    // line.
    EXPECT_EQ(progress.CalculateCurrentProgressPercentage(), c.percent) << c.progress << "/" << c.max;
    EXPECT_EQ(progress.CalculateTotalProgressPercentage(), c.percent) << c.progress << "/" << c.max;
  }
}

// The five-argument constructor takes total progress, current progress, action, maximum current
// and maximum total, in that order. The distinct values 1 to 4 expose any swapped pair. Neither
// constructor sets a status, so it stays at -1.
TEST(UpdateProgressTest, ConstructorsSetTheFieldsInTheirOrder) {
  const CVekUpdateProgress empty;
  EXPECT_EQ(empty.GetcurrentStatus(), -1);
  EXPECT_EQ(empty.GetCurrentAction(), "");
  // The OR of the four counters is zero only when every one of them is zero, so one expectation
  // covers all four defaults.
  EXPECT_EQ(empty.GetMaxTotalProgress() | empty.GetTotalProgress() | empty.GetMaxCurrentProgress() |
                empty.GetCurrentProgress(),
            0);
  const CVekUpdateProgress p(1, 2, "act", 3, 4);
  EXPECT_EQ(p.GetTotalProgress(), 1);
  EXPECT_EQ(p.GetCurrentProgress(), 2);
  EXPECT_EQ(p.GetCurrentAction(), "act");
  EXPECT_EQ(p.GetMaxCurrentProgress(), 3);
  EXPECT_EQ(p.GetMaxTotalProgress(), 4);
  EXPECT_EQ(p.GetcurrentStatus(), -1);
}

TEST(UpdaterExceptionTest, KeepsTheMessageAndCutsItToTheBuffer) {
  CVekUpdaterException e("Server said: n\xC3\xA4h", 42);
  EXPECT_EQ(e.GetErrorMessage(), "Server said: n\xC3\xA4h");
  EXPECT_STREQ(e.what(), "Server said: n\xC3\xA4h");
  char buffer[64];
  // GetErrorMessage copies into a caller buffer and returns false for a null or zero-sized buffer.
  // A 64-byte buffer takes the whole message.
  ASSERT_TRUE(e.GetErrorMessage(buffer, sizeof(buffer)));
  EXPECT_STREQ(buffer, "Server said: n\xC3\xA4h");
  // Filling the buffer with 'x' makes a missing terminator after a shorter copy show up as
  // trailing garbage.
  std::memset(buffer, 'x', sizeof(buffer));
  // Seven bytes hold six characters plus the terminator, so the copy is cut after the first word.
  ASSERT_TRUE(e.GetErrorMessage(buffer, 7));
  EXPECT_STREQ(buffer, "Server");
  // With 16 bytes, 15 characters would fit. The 15th byte would be the first half of a two-byte
  // sequence, so the cut falls back to the 14 characters before it.
  ASSERT_TRUE(e.GetErrorMessage(buffer, 16));  // the cut would split "ä": it stays whole or goes
  EXPECT_STREQ(buffer, "Server said: n");
  EXPECT_FALSE(e.GetErrorMessage(buffer, 0));
  EXPECT_FALSE(e.GetErrorMessage(nullptr, 10));
}

// With no observer registered, every Raise call and both progress-handler callbacks return without
// effect, including on a null progress record. The handled flag keeps the caller's false, and
// removing null reports that nothing was removed.
TEST(UpdaterObserversTest, AnUpdaterWithoutObserversRunsSilently) {
  CVekUpdater updater;
  CVekUpdateProgress progress;
  CVekUpdaterException error("boom", 1);
  bool handled = false;
  updater.RaiseBeginDownload(&progress);
  updater.RaiseBeginInstallation(nullptr);
  updater.RaiseEndInstallation(&progress);
  updater.RaiseUpdateAvailable(CVekProductUpdateArray(2));
  updater.RaiseBeginUpdate();
  updater.RaiseEndUpdate();
  updater.RaiseUpdateProgress(progress);
  updater.RaiseError(&error, handled);
  updater.RaiseAnalyzeManifest(1);
  updater.OnProgessUpdate(&progress);
  updater.OnProgessUpdate(nullptr);
  updater.OnError(&error, handled);
  EXPECT_FALSE(handled);
  EXPECT_FALSE(updater.RemoveUpdateObserver(nullptr));
}

// Registration keeps duplicates: each registration is called once per notification, in
// registration order. A null pointer is not added, since only three calls appear. Removal drops
// the earliest registration of an observer, so after one removal the order is B, then the second
// A. A second removal succeeds and a third finds nothing.
TEST(UpdaterObserversTest, CallsEveryRegistrationInOrderAndRemovesTheFirstOnly) {
  std::vector<std::string> log;
  CVekRecordingObserver a("A", &log), b("B", &log);
  CVekUpdater updater;
  updater.AddUpdateObserver(&a);
  updater.AddUpdateObserver(&b);
  updater.AddUpdateObserver(&a);
  updater.AddUpdateObserver(nullptr);
  updater.RaiseBeginUpdate();
  EXPECT_EQ(log, (std::vector<std::string>{"A.BeginUpdate", "B.BeginUpdate", "A.BeginUpdate"}));

  log.clear();
  EXPECT_TRUE(updater.RemoveUpdateObserver(&a));
  updater.RaiseEndUpdate();
  EXPECT_EQ(log, (std::vector<std::string>{"B.EndUpdate", "A.EndUpdate"}));

  EXPECT_TRUE(updater.RemoveUpdateObserver(&a));
  EXPECT_FALSE(updater.RemoveUpdateObserver(&a));
  log.clear();
  updater.RaiseAnalyzeManifest(0);
  EXPECT_EQ(log, (std::vector<std::string>{"B.Analyze:0"}));
}

TEST(UpdaterObserversTest, ForwardsTheFileSourceReports) {
  std::vector<std::string> log;
  CVekRecordingObserver a("A", &log), b("B", &log);
  // Only B marks errors as handled.
  b.SetHandlesErrors(true);
  CVekRecordingObserver c("C", &log);
  CVekUpdater updater;
  for (auto* o : {&a, &b, &c}) updater.AddUpdateObserver(o);
  // The updater is driven through its progress-handler base, the interface that file sources
  // report to.
  CVekUpdateProgressHandler& handler = updater;

  CVekUpdaterException error("no route", 7);
  bool handled = false;
  // The handled flag passes to each observer in turn by reference. A and B see it still open,
  // because B sets it during its own call. C sees it set, and the caller gets the final value
  // back.
  handler.OnError(&error, handled);
  EXPECT_TRUE(handled);
  EXPECT_EQ(log, (std::vector<std::string>{"A.Error:no route:open", "B.Error:no route:open", "C.Error:no route:handled"}));

  log.clear();
  CVekUpdateProgress progress(0, 5, "step", 10, 1);
  handler.OnProgessUpdate(&progress);
  // A null progress record is not forwarded, so only the first of the two calls shows in the log.
  handler.OnProgessUpdate(nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"A.Progress:step", "B.Progress:step", "C.Progress:step"}));

  log.clear();
  updater.RaiseUpdateAvailable(CVekProductUpdateArray(3));
  updater.RaiseBeginDownload(&progress);
  updater.RaiseBeginInstallation(&progress);
  updater.RaiseEndInstallation(&progress);
  // Four notifications reach three observers each, giving 12 entries, the first from A and the
  // last from C.
  EXPECT_EQ(log.size(), 12u);
  EXPECT_EQ(log[0], "A.UpdateAvailable:3");
  EXPECT_EQ(log[11], "C.EndInstallation");
}

// An observer whose progress callback runs a script of list changes.
class CVekChangingObserver final : public CVekRecordingObserver {
 public:
  using CVekRecordingObserver::CVekRecordingObserver;
  // The call is logged before the script runs, so the script's own list changes can never hide
  // this observer's entry.
  void OnUpdateProgress(CVekUpdater* updater, CVekUpdateProgress& p) override {
    Add("Progress");
    if (m_onCall) m_onCall(updater);
  }
  // Script run on each progress notification; an empty function leaves the list alone.
  std::function<void(CVekUpdater*)> m_onCall;
};

TEST(UpdaterObserversTest, ChangesDuringANotificationTakeEffectAsDocumented) {
  std::vector<std::string> log;
  CVekChangingObserver first("First", &log), later("Later", &log), added("Added", &log);
  auto* doomed = new CVekChangingObserver("Doomed", &log);
  CVekUpdater updater;
  CVekUpdateProgress progress;
  // First is called first. It adds a second registration of Added and removes Doomed before
  // Doomed's turn comes.
  first.m_onCall = [&](CVekUpdater* u) {
    u->AddUpdateObserver(&added);  // called from the next notification on
    // Removed before its turn: skipped now, so it may be deleted at once.
    EXPECT_TRUE(u->RemoveUpdateObserver(doomed));
    delete doomed;
    doomed = nullptr;
    first.m_onCall = nullptr;
  };
  // Later edits the list in the middle of the round, removing itself and the already-called First.
  later.m_onCall = [&](CVekUpdater* u) {
    EXPECT_TRUE(u->RemoveUpdateObserver(&later));  // itself: the others still run
    EXPECT_TRUE(u->RemoveUpdateObserver(&first));  // already called: no effect on this round
  };
  updater.AddUpdateObserver(&first);
  updater.AddUpdateObserver(doomed);
  updater.AddUpdateObserver(&later);
  updater.AddUpdateObserver(&added);

  // Round one: First runs and edits the list, and Doomed is skipped. Later then runs and removes
  // two entries, and the original Added runs. The Added registered during the round waits for the
  // next one.
  updater.RaiseUpdateProgress(progress);
  EXPECT_EQ(log, (std::vector<std::string>{"First.Progress", "Later.Progress", "Added.Progress"}));

  log.clear();
  // Only the two Added registrations are left, so Added is called twice.
  updater.RaiseUpdateProgress(progress);
  EXPECT_EQ(log, (std::vector<std::string>{"Added.Progress", "Added.Progress"}));
}

// A raiser thread notifies in a loop while this thread adds, then at once removes, one of seven
// other observers, 2000 times. Each removal must succeed because the observer was just added. Only
// observers[0] stays registered throughout.
TEST(UpdaterObserversTest, ObserversCanChangeTheListFromOtherThreadsWhileNotificationsRun) {
  std::atomic<int> calls{0};
  class CVekCounting final : public CVekUpdateObserver {
   public:
    explicit CVekCounting(std::atomic<int>* calls) : m_calls(calls) {}
    void OnUpdateProgress(CVekUpdater*, CVekUpdateProgress&) override { ++*m_calls; }
    std::atomic<int>* m_calls;
  };
  std::vector<std::unique_ptr<CVekCounting>> observers;
  for (int i = 0; i < 8; ++i) observers.push_back(std::make_unique<CVekCounting>(&calls));
  CVekUpdater updater;
  updater.AddUpdateObserver(observers[0].get());
  std::atomic<bool> stop{false};
  std::thread raiser([&] {
    CVekUpdateProgress progress;
    // The loop ends only once stop is set and at least 100 rounds have run, so observers[0] gets
    // at least 100 calls however fast the main loop finishes.
    for (int rounds = 0; !stop || rounds < 100; ++rounds) updater.RaiseUpdateProgress(progress);
  });
  for (int round = 0; round < 2000; ++round) {
    // Cycles through observers 1 to 7 and never touches observers[0].
    CVekCounting* o = observers[1 + round % 7].get();
    updater.AddUpdateObserver(o);
    EXPECT_TRUE(updater.RemoveUpdateObserver(o));
  }
  stop = true;
  raiser.join();
  EXPECT_GE(calls.load(), 100);  // the observer that stays registered
}

// The adapter reports transfers into the record and through the observers,
// with its time from the updater's clock.
class ProgressNotificationTest : public ::testing::Test {
 protected:
  // Each test starts with only the English resource module loaded, so texts can be compared with
  // fixed strings. TearDown clears the modules again, so later tests find none.
  void SetUp() override {
    vek::platform::ResetResourceModules();
    ASSERT_TRUE(vek::platform::LoadResourceModule("VekUpdateToolENU"));
    m_updater.SetClock(m_clock);
    m_updater.AddUpdateObserver(&m_observer);
  }
  void TearDown() override { vek::platform::ResetResourceModules(); }

  vek::test::CVekFakeClock m_clock;
  std::vector<std::string> m_log;
  CVekRecordingObserver m_observer{"O", &m_log};
  CVekUpdater m_updater;
  CVekUpdateProgress m_progress;
  // Members are built in declaration order. The observer exists before the updater that points to
  // it and outlives it. The updater and the record exist before the adapter that takes their
  // addresses.
  CVekUpdater::CVekObserverProgressNotification m_notification{&m_updater, &m_progress};
};

TEST_F(ProgressNotificationTest, DownloadReportsBytesSecondsAndRate) {
  struct Case {
    uint64_t elapsedMs;
    unsigned long bytes;
    const char* summary;
  };
  // Seconds are the elapsed milliseconds truncated, so 4999 ms counts as 4 s and the rate is 1000
  // / 4 = 250 bytes/s. At 0 s the rate is the byte count itself, so 0 ms and 999 ms divide by
  // nothing.
  const Case cases[] = {
      {0, 1000, "(1000 bytes in 0 s, 1000 bytes/s)"},
      {999, 123456, "(123456 bytes in 0 s, 123456 bytes/s)"},  // under one second: the byte count
      {1000, 5000, "(5000 bytes in 1 s, 5000 bytes/s)"},
      {4999, 1000, "(1000 bytes in 4 s, 250 bytes/s)"},
      {3000, 0, "(0 bytes in 3 s, 0 bytes/s)"},
  };
  for (const Case& c : cases) {
    m_log.clear();
    // A nonzero current progress shows that BeginDownloadFile resets it to 0 before notifying.
    m_progress.SetCurrentProgress(55);
    m_notification.BeginDownloadFile("/srv/files/setup.msi", nullptr);
    EXPECT_EQ(m_progress.GetCurrentAction(), "Downloading /srv/files/setup.msi");
    EXPECT_EQ(m_observer.LastProgress().GetCurrentProgress(), 0);
    m_clock.Advance(c.elapsedMs);
    // EndDownloadFile sets current progress to 100 and writes the summary. Begin and End each
    // notify once, hence two log entries per case.
    m_notification.EndDownloadFile("/srv/files/setup.msi", c.bytes);
    EXPECT_EQ(m_progress.GetCurrentAction(), std::string("Download finished: /srv/files/setup.msi ") + c.summary);
    EXPECT_EQ(m_progress.GetCurrentProgress(), 100);
    EXPECT_EQ(m_log.size(), 2u);
  }
}

TEST_F(ProgressNotificationTest, UploadsAndConnectionTestsUseTheirTexts) {
  m_notification.BeginUploadFile("/logs/a.log", nullptr);
  EXPECT_EQ(m_progress.GetCurrentAction(), "Uploading /logs/a.log");
  m_clock.Advance(2000);
  // Two seconds for 4096 bytes gives 4096 / 2 = 2048 bytes/s.
  m_notification.EndUploadFile("/logs/a.log", 4096);
  EXPECT_EQ(m_progress.GetCurrentAction(), "Upload finished: /logs/a.log (4096 bytes in 2 s, 2048 bytes/s)");
  m_notification.BeginTestconnection();
  EXPECT_EQ(m_progress.GetCurrentAction(), "Testing the connection...");
  EXPECT_EQ(m_progress.GetCurrentProgress(), 0);
  m_notification.EndTestconnection(true);
  EXPECT_EQ(m_progress.GetCurrentAction(), "Connection test succeeded.");
  m_notification.EndTestconnection(false);
  EXPECT_EQ(m_progress.GetCurrentAction(), "Connection test failed.");
  // Five notifications so far: upload begin, upload end, connection-test begin and both
  // connection-test ends.
  EXPECT_EQ(m_log.size(), 5u);
  // A null path reads as empty; other slots keep their empty defaults.
  m_notification.BeginDownloadFile(nullptr, nullptr);
  EXPECT_EQ(m_progress.GetCurrentAction(), "Downloading ");
  // DataPort and VerifyDeleteFile notify nothing, so the log count stays at six.
  m_notification.DataPort(2121);
  m_notification.VerifyDeleteFile("/x", nullptr);
  EXPECT_EQ(m_log.size(), 6u);
}

TEST_F(ProgressNotificationTest, PercentNotifiesBeforeTheMaximumIsSetAndHandsOverTheAbortFlag) {
  m_progress.SetMaxCurrentProgress(2);
  bool abort = true;
  // Observers get the call with current progress 40 while the maximum is still the old 2; only
  // afterwards is the record's maximum set to 100. Without an abort request, the flag is cleared.
  m_notification.PercentDone(40, &abort);
  EXPECT_FALSE(abort);
  EXPECT_EQ(m_observer.LastProgress().GetCurrentProgress(), 40);
  EXPECT_EQ(m_observer.LastProgress().GetMaxCurrentProgress(), 2);
  EXPECT_EQ(m_progress.GetMaxCurrentProgress(), 100);
  // A null abort pointer is accepted, and the record is still updated.
  m_notification.PercentDone(50, nullptr);
  EXPECT_EQ(m_progress.GetCurrentProgress(), 50);

  // After AbortCall, both PercentDone and AbortCheck report the abort through their flags.
  // AbortCheck also accepts null.
  m_updater.AbortCall();
  m_notification.PercentDone(60, &abort);
  EXPECT_TRUE(abort);
  bool check = false;
  m_notification.AbortCheck(&check);
  EXPECT_TRUE(check);
  m_notification.AbortCheck(nullptr);
}

// The German module replaces the download and download-finished prefixes. Its summary entry
// carries placeholders that don't match the expected ones, so the English summary is used while
// the translated prefixes stay.
TEST_F(ProgressNotificationTest, ATamperedSummaryTextFallsBackToEnglish) {
  vek::platform::SetCurrentResourceModule(vek::platform::CVekResourceModule::Parse(
      "VekUpdateToolGER", "", "10000=Herunterladen:\\s\n10001=Download abgeschlossen:\n10029=%s%s%s%n\n"));
  m_notification.BeginDownloadFile("/a", nullptr);
  EXPECT_EQ(m_progress.GetCurrentAction(), "Herunterladen: /a");
  m_clock.Advance(2000);
  m_notification.EndDownloadFile("/a", 800);
  EXPECT_EQ(m_progress.GetCurrentAction(), "Download abgeschlossen: /a (800 bytes in 2 s, 400 bytes/s)");
}

}  // namespace

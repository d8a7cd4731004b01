// The program around the request handling against a fake service manager:
// install and uninstall with their polling, the status reports, the stop.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <filesystem>

#include "platform/process.h"
#include "platform/service_manager.h"
#include "service/ServiceHost.h"
#include "tests/support/TestEnvironment.h"

namespace vek::service {
namespace {

namespace vp = vek::platform;

class CVekFakeManager : public vp::IVekServiceManager {
 public:
  bool open = true;
  bool exists = false;
  bool start_ok = true;
  // Answers of QueryState in turn; the last one repeats. nullopt: failure.
  std::deque<std::optional<vp::CVekServiceState>> states{vp::CVekServiceState::kRunning};
  int queries = 0;
  // Counts Sleep calls, which return at once, so polling loops finish instantly and can be
  // counted.
  int sleeps = 0;
  bool stopped = false;
  bool deleted = false;
  std::string created_path;
  std::vector<vp::CVekServiceStatus> reports;
  bool report_ok = true;
  bool started_by_manager = true;

  bool Open() override { return open; }
  bool CreateService(const std::string&, const std::string& path, const std::string& description) override {
    // Creating a service that already exists fails, as it would with a real manager.
    if (exists) return false;
    exists = true;
    created_path = path;
    EXPECT_EQ(description, "Service");
    return true;
  }
  bool StartService(const std::string&) override { return start_ok; }
  bool OpenService(const std::string&) override { return exists; }
  std::optional<vp::CVekServiceState> QueryState(const std::string&) override {
    ++queries;
    auto s = states.front();
    if (states.size() > 1) states.pop_front();
    return s;
  }
  // Records the stop and always succeeds.
  bool StopService(const std::string&) override { return stopped = true; }
  bool DeleteService(const std::string&) override {
    // Deleting a service that does not exist fails, so a second uninstall would fail.
    if (!exists) return false;
    exists = false;
    return deleted = true;
  }
  void Sleep(uint64_t) override { ++sleeps; }
  bool ReportStatus(const vp::CVekServiceStatus& status) override {
    reports.push_back(status);
    return report_ok;
  }
  bool IsStartedByManager() override { return started_by_manager; }
};

// The host's exit code and everything it printed.
struct HostRun {
  int code;
  std::string out;
};

HostRun RunHost(CVekFakeManager& manager, const std::vector<std::string>& args,
                CVekServiceHost::Worker worker = [](vp::CVekEvent&) {}) {
  // The host writes to this temporary file; it is rewound and read whole once Main has returned.
  std::FILE* out = std::tmpfile();
  CVekServiceHost host(manager, "/opt/vek/VekUpdatetoolService", std::move(worker), out);
  const int code = host.Main(args);
  std::rewind(out);
  std::string text;
  char buffer[256];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) text.append(buffer, n);
  std::fclose(out);
  return {code, text};
}

TEST(ServiceHost, ServiceNameFromTheProgramPath) {
  // The name is the last path element without its extension; the dot in "v.1" is in the folder
  // part and is ignored.
  EXPECT_EQ(CVekServiceHost::ServiceNameOf("/opt/vek/VekUpdatetoolService"), "VekUpdatetoolService");
  EXPECT_EQ(CVekServiceHost::ServiceNameOf("/opt/vek/VekUpdatetoolService.bin"), "VekUpdatetoolService");
  EXPECT_EQ(CVekServiceHost::ServiceNameOf("/opt/v.1/Srv"), "Srv");
}

TEST(ServiceHost, SwitchesAndExitCodes) {
  const std::string usage = "\n\nUnknown Switch Usage\n\nFor Install use Srv1 -i\n\nFor UnInstall use Srv1 -d\n";
  const struct {
    std::vector<std::string> args;
    bool exists;
    bool by_manager;
    int code;
    std::string out;
  } cases[] = {
      {{"p"}, false, true, 0, ""},
      {{"p"}, false, false, 1063, ""},
      {{"p", "-x"}, false, true, 2, usage},
      {{"p", "-I"}, false, true, 2, usage},
      {{"p", "-i"}, false, true, 0, "\n\nService Installed Sucessfully\n"},
      {{"p", "-i"}, false, false, 1063, "\n\nService Installed Sucessfully\n"},
      {{"p", "-i"}, true, true, 1, "\n\nError Installing Service\n"},  // exists already
      {{"p", "-d"}, true, true, 0, "\n\nService UnInstalled Sucessfully\n"},
      {{"p", "-d"}, false, true, 1, "\n\nError UnInstalling Service\n"},
      {{"p", "-i", "-d"}, false, true, 0, "\n\nService Installed Sucessfully\n"},  // only the first counts
  };
  // A new fake manager per case, so no state carries from one case into the next.
  for (const auto& c : cases) {
    CVekFakeManager manager;
    manager.exists = c.exists;
    manager.started_by_manager = c.by_manager;
    // Uninstall cases start from a stopped service, so no stop polling happens.
    if (c.args.size() > 1 && c.args[1] == "-d") manager.states = {vp::CVekServiceState::kStopped};
    const HostRun r = RunHost(manager, c.args);
    EXPECT_EQ(r.code, c.code) << (c.args.size() > 1 ? c.args[1] : "none");
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(ServiceHost, InstallPollsUpToOneHundredTimes) {
  CVekFakeManager pending;
  pending.states = {vp::CVekServiceState::kStartPending};
  EXPECT_FALSE(CVekServiceHost(pending, "/x/S", {}).Install());
  // 101 queries with 100 sleeps: the first check, then 100 rounds of sleep and query, after which
  // a service still pending fails the install.
  EXPECT_EQ(pending.queries, 101);  // the first query and 100 attempts
  EXPECT_EQ(pending.sleeps, 100);

  CVekFakeManager late;
  // Pending twice and then running: the third query ends the wait and the install succeeds.
  late.states = {vp::CVekServiceState::kStartPending, vp::CVekServiceState::kStartPending,
                 vp::CVekServiceState::kRunning};
  EXPECT_TRUE(CVekServiceHost(late, "/x/S", {}).Install());
  EXPECT_EQ(late.created_path, "/x/S");

  CVekFakeManager failing_poll;  // a failed query while polling ends the wait without failure
  failing_poll.states = {vp::CVekServiceState::kStartPending, std::nullopt};
  EXPECT_TRUE(CVekServiceHost(failing_poll, "/x/S", {}).Install());

  CVekFakeManager failing_first;
  failing_first.states = {std::nullopt};
  // Only a failed first query fails the install; compare the failing_poll case above.
  EXPECT_FALSE(CVekServiceHost(failing_first, "/x/S", {}).Install());

  CVekFakeManager no_start;
  no_start.start_ok = false;
  EXPECT_FALSE(CVekServiceHost(no_start, "/x/S", {}).Install());
}

TEST(ServiceHost, UninstallStopsARunningServiceThenDeletes) {
  CVekFakeManager running;
  running.exists = true;
  // Running on the first query, so a stop is sent; the polls then see stop pending and stopped
  // before the delete.
  running.states = {vp::CVekServiceState::kRunning, vp::CVekServiceState::kStopPending,
                    vp::CVekServiceState::kStopped};
  EXPECT_TRUE(CVekServiceHost(running, "/x/S", {}).Uninstall());
  EXPECT_TRUE(running.stopped);
  EXPECT_TRUE(running.deleted);

  CVekFakeManager stuck;  // never stops: 100 polls, then deleted anyway
  stuck.exists = true;
  stuck.states = {vp::CVekServiceState::kRunning};
  EXPECT_TRUE(CVekServiceHost(stuck, "/x/S", {}).Uninstall());
  // 101 queries as for install, and the delete still happens after the last one.
  EXPECT_EQ(stuck.queries, 101);

  CVekFakeManager stopped;
  stopped.exists = true;
  stopped.states = {vp::CVekServiceState::kStopped};
  EXPECT_TRUE(CVekServiceHost(stopped, "/x/S", {}).Uninstall());
  // A service already stopped gets no stop request.
  EXPECT_FALSE(stopped.stopped);
}

TEST(ServiceHost, StopIsReportedAtOnceWhileTheWorkerIsBusy) {
  CVekFakeManager manager;
  std::FILE* out = std::tmpfile();
  vp::CVekEvent worker_started(true, false);
  vp::CVekEvent release(true, false);
  CVekServiceHost* host_pointer = nullptr;
  // The worker announces its start, then blocks until the test releases it; by then the stop event
  // must already be set.
  CVekServiceHost host(manager, "/x/S", [&](vp::CVekEvent& stop) {
    worker_started.Set();
    release.Wait(vp::kInfiniteWait);
    EXPECT_TRUE(stop.IsSet());
  }, out);
  host_pointer = &host;
  // ServiceMain runs on its own thread because it does not return until the blocked worker ends.
  std::thread main([&] { host_pointer->ServiceMain(); });
  // Waiting here makes sure the stop arrives while the worker is busy.
  worker_started.Wait(vp::kInfiniteWait);
  host.Control(kControlStop);
  // Reported before the busy worker has ended.
  ASSERT_EQ(manager.reports.size(), 3u);
  EXPECT_EQ(manager.reports[2].state, vp::CVekServiceState::kStopped);
  // The stop report sent from Control carries check point 4, unlike the final report checked
  // below.
  EXPECT_EQ(manager.reports[2].check_point, 4u);
  host.Control(kControlStop);  // a second stop is ignored
  host.Control(99);            // so is any other control
  EXPECT_EQ(manager.reports.size(), 3u);
  release.Set();
  main.join();
  std::fclose(out);
  ASSERT_EQ(manager.reports.size(), 4u);
  EXPECT_EQ(manager.reports[0].state, vp::CVekServiceState::kStartPending);
  EXPECT_EQ(manager.reports[1].state, vp::CVekServiceState::kRunning);
  EXPECT_EQ(manager.reports[1].accepted_controls, vp::kServiceAcceptStop);
  EXPECT_EQ(manager.reports[3].state, vp::CVekServiceState::kStopped);
  // The fourth report, with check point 3, comes from ServiceMain after the worker has ended.
  EXPECT_EQ(manager.reports[3].check_point, 3u);
}

TEST(ServiceHost, UnitFilePassesSystemdVerify) {
  const std::string analyze = vp::FindOnPath("systemd-analyze");
  // Skipped, not failed, where systemd-analyze is missing.
  if (analyze.empty()) GTEST_SKIP() << "systemd-analyze is not installed";
  vek::test::CVekTempDir dir;
  const std::string unit = dir / "VekUpdatetoolService.service";
  vek::test::WriteFile(unit, vp::ServiceUnitText(std::string(VEK_BIN_DIR) + "/VekUpdatetoolService", "Service"));
  const vek::test::CVekRunResult r = vek::test::RunProgram(analyze, {"verify", unit});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Besides the exit status, no message on standard error may name the unit file, so warnings
  // about it also fail the test.
  EXPECT_EQ(r.err.find(unit), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vek::service

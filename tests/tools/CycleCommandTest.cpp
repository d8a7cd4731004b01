// vekupdate cycle: how a service manager or timer drives the background check.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "tests/support/TestEnvironment.h"

extern char** environ;

namespace {

using vek::test::RunTool;

class CycleCommand : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(vek::platform::CreateDirectories(dist + "/manifests")); }

  vek::test::CVekMachineRoot machine;
  std::string dist = machine.Path() + "/dist";
  std::string downloads = machine.Path() + "/downloads";
};

TEST_F(CycleCommand, OnceRunsOnePassAndEnds) {
  const auto r = RunTool({"cycle", "--path", dist, "--download-dir", downloads, "--interval", "once", "--now"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Cycle ended."), std::string::npos) << r.out;
  // --now starts the first pass at once without writing the tool key's
  // CheckUpdateNoDelay (another run may be reading it).
  const auto q = RunTool({"reg", "query", "HKLM\\Software\\Varnholt\\VekUpdateTool", "--value", "CheckUpdateNoDelay"});
  EXPECT_EQ(q.out.find("CheckUpdateNoDelay"), std::string::npos) << q.out;
}

TEST_F(CycleCommand, SilentEndsAfterOnePassWithTheAggregatedExitCode) {
  // A readable manifest with nothing to install: the pass checks it, so the
  // aggregated exit code 0 stands (a pass that checks nothing exits 1).
  vek::test::CVekScopedEnv key_file("VEK_CRYPT_KEY_FILE", std::nullopt);
  vek::test::WriteFile(machine.Path() + "/tool.xml",
                       "<UpdateManifest><Product Name=\"Vek Tool\"/><Components/></UpdateManifest>");
  ASSERT_EQ(RunTool({"encrypt", machine.Path() + "/tool.xml", dist + "/manifests/tool.xmc"}).status, 0);
  const auto r = RunTool({"cycle", "--path", dist, "--download-dir", downloads, "--silent", "--now"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Cycle ended."), std::string::npos) << r.out;
}

TEST_F(CycleCommand, SigtermStopsAWaitingCycleCleanly) {
  // The four-hour cycle waits after its first pass; SIGTERM, sent once the
  // cycle says it has started, must end it at once with status 0 (not by the
  // signal).
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> args{VEK_TOOL_PATH, "cycle", "--path", dist, "--download-dir", downloads, "--now"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, VEK_TOOL_PATH, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);

  std::string text;
  char buf[256];
  bool signalled = false;
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) {
    text.append(buf, static_cast<size_t>(n));
    if (!signalled && text.find("Cyclic check started") != std::string::npos) {
      ::kill(pid, SIGTERM);
      signalled = true;
    }
  }
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(signalled) << text;
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(text.find("Stopped."), std::string::npos) << text;
}

TEST_F(CycleCommand, RejectsAnUnknownInterval) {
  const auto r = RunTool({"cycle", "--path", dist, "--download-dir", downloads, "--interval", "hourly"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--interval"), std::string::npos);
}

}  // namespace

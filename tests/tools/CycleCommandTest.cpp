// vekupdate cycle: how a service manager or timer drives the background check.
#include <gtest/gtest.h>

#include "platform/files.h"
#include "tests/support/TestEnvironment.h"

namespace {

using vek::test::RunProgram;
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
  // --now asks for the immediate start through the registry; the pass resets it.
  const auto q = RunTool({"reg", "query", "HKLM\\Software\\Varnholt\\VekUpdateTool", "--value", "CheckUpdateNoDelay"});
  EXPECT_EQ(q.out, "CheckUpdateNoDelay\tREG_DWORD\t0\n");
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
  // The four-hour cycle waits after its first pass; SIGTERM after two seconds
  // must end it at once with status 0 (not by the signal).
  const auto r = RunProgram("/usr/bin/timeout", {"--preserve-status", "-s", "TERM", "2", VEK_TOOL_PATH, "cycle",
                                                 "--path", dist, "--download-dir", downloads, "--now"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Stopped."), std::string::npos) << r.out;
}

TEST_F(CycleCommand, RejectsAnUnknownInterval) {
  const auto r = RunTool({"cycle", "--path", dist, "--download-dir", downloads, "--interval", "hourly"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--interval"), std::string::npos);
}

}  // namespace

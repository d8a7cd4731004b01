// Starting installers: a script started from the file that was verified
// still knows its own name, and no program we start inherits our secrets.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/landing.h"
#include "platform/process.h"
#include "tests/support/TestEnvironment.h"

namespace {

using vek::platform::CVekPinnedFile;
using vek::test::ReadFile;
using vek::test::WriteFile;

// An installer that finds its payload beside itself and names itself in
// its log: both need "$0" to be its real path.
TEST(Process, APinnedScriptKnowsItsRealName) {
  vek::test::CVekTempDir work;
  const std::string folder = work / "Core";
  ASSERT_TRUE(vek::platform::CreateDirectories(folder));
  const struct {
    const char* what;
    mode_t script;
    mode_t folder;
    bool real_name;  // else started through its descriptor
  } cases[] = {
      {"an executable script", 0755, 0755, true},
      {"a script run through sh", 0644, 0755, true},
      // Another user could swap the name until the start: the verified
      // bytes are started through the descriptor instead.
      {"a folder others can write", 0755, 0777, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = folder + "/setup.sh";
    const std::string out = work / "out.txt";
    WriteFile(folder + "/payload.bin", "payload beside the installer");
    WriteFile(path, "#!/bin/sh\nprintf '%s\\n' \"$0\" > '" + out + "'\ncat \"$(dirname \"$0\")/payload.bin\" >> '" +
                        out + "' 2>/dev/null\nprintf '\\n%s\\n' \"$*\" >> '" + out + "'\n");
    ASSERT_EQ(::chmod(path.c_str(), c.script), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.folder), 0);
    CVekPinnedFile program;
    std::string error;
    ASSERT_TRUE(program.Open(path, error)) << error;

    const auto result = vek::platform::RunAndWait(program, {"/Q", "two words"});
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exit_code, 0);
    const std::string ran = ReadFile(out);
    if (c.real_name) {
      EXPECT_EQ(ran, path + "\npayload beside the installer\n/Q two words\n");
    } else {
      EXPECT_EQ(ran.rfind("/proc/self/fd/", 0), 0u) << ran;
      EXPECT_NE(ran.find("\n/Q two words\n"), std::string::npos) << ran;
    }
    ::chmod(folder.c_str(), 0755);
  }
}

// The tool takes server, proxy and SOCKS passwords and the storage secret
// from its environment; installers, interpreters and uninstallers it starts
// see the rest of the environment, never those.
TEST(Process, ChildrenInheritNoSecrets) {
  vek::test::CVekTempDir work;
  const char* secrets[] = {"VEK_HTTP_PASSWORD",       "VEK_FTP_PASSWORD",        "VEK_HTTP_PROXY_PASSWORD",
                           "VEK_FTP_PROXY_PASSWORD",  "VEK_HTTP_SOCKS_PASSWORD", "VEK_FTP_SOCKS_PASSWORD",
                           "VEK_STORAGE_SECRET_ACCESS_KEY"};
  // Set for this test only, and restored at its end in the reverse order.
  struct CVariables {
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    void Set(const std::string& name, const std::string& value) {
      const char* old = std::getenv(name.c_str());
      saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~CVariables() {
      for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
        if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else ::unsetenv(it->first.c_str());
      }
    }
  } variables;
  for (const char* name : secrets) variables.Set(name, std::string("secret-of-") + name);
  variables.Set("VEK_TEST_VISIBLE", "kept");

  const std::string out = work / "env.txt";
  const std::string script = work / "setup.sh";
  WriteFile(script, "#!/bin/sh\nenv > '" + out + "'\n");
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  CVekPinnedFile pinned;
  std::string error;
  ASSERT_TRUE(pinned.Open(script, error)) << error;
  const std::string sh = vek::platform::FindOnPath("sh");

  const struct {
    const char* how;
    std::function<vek::platform::CVekProcessResult()> run;
  } starts[] = {
      {"by path", [&] { return vek::platform::RunAndWait(script, {}); }},
      {"pinned", [&] { return vek::platform::RunAndWait(pinned, {}); }},
      {"pinned argument", [&] { return vek::platform::RunWithPinnedArgument(sh, {}, pinned, {}); }},
  };
  for (const auto& start : starts) {
    SCOPED_TRACE(start.how);
    WriteFile(out, "");
    const auto result = start.run();
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exit_code, 0);
    const std::string seen = ReadFile(out);
    EXPECT_NE(seen.find("VEK_TEST_VISIBLE=kept\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("PATH="), std::string::npos) << seen;
    for (const char* name : secrets) {
      EXPECT_EQ(seen.find(name), std::string::npos) << name;
      EXPECT_EQ(seen.find("secret-of-"), std::string::npos);
    }
  }
}

}  // namespace

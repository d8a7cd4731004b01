/*
 * Tests how CVekContext::Resolve builds folders, files and flags from an environment map, explicit
 * settings and built-in defaults, with settings over environment over defaults. It also checks the
 * system proxy taken from proxy variables, and how the current context behind the vek::platform
 * free functions is swapped by a scope while earlier snapshots stay valid.
 */
#include "platform/context.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/Unprivileged.h"

namespace {

using vek::platform::CVekContext;
using vek::platform::CVekContextSettings;
using vek::platform::CVekEnvironment;

TEST(ContextTest, SettingsOverrideTheEnvironmentWhichOverridesTheDefaults) {
  const CVekEnvironment env = {{"VEK_PROGRAMDATA", "/env/data/"}, {"VEK_REGISTRY", "/env/reg/HKLM.sqlite"},
                               {"TEMP", "/env/temp"},           {"VEK_CRYPT_KEY_FILE", "/env/key"},
                               {"VEK_PIPE_DIR", "/env/pipes"},  {"VEK_RESOURCES", "/env/res"},
                               {"VEK_DEBUG", "1"},              {"PATH", "/env/bin"}};
  const auto from_env = CVekContext::Resolve(env);
  // The trailing slash of VEK_PROGRAMDATA is dropped, and the machine data folder follows the same
  // variable.
  EXPECT_EQ(from_env->GetCommonAppDataFolder(), "/env/data");
  EXPECT_EQ(from_env->GetMachineDataFolder(), "/env/data");
  EXPECT_EQ(from_env->GetRegistryFile(), "/env/reg/HKLM.sqlite");
  // The per-user registry file sits beside the machine one, named with the real user id.
  EXPECT_EQ(from_env->GetRegistryUserFile(), "/env/reg/HKCU-" + std::to_string(::getuid()) + ".sqlite");
  EXPECT_EQ(from_env->GetTempBase(), "/env/temp");
  EXPECT_EQ(from_env->GetKeyFilePath(), "/env/key");
  EXPECT_EQ(from_env->GetPipeFolder(), "/env/pipes");
  EXPECT_EQ(from_env->GetResourcesFolder(), "/env/res");
  EXPECT_EQ(from_env->GetSearchPath(), "/env/bin");
  EXPECT_TRUE(from_env->IsDebugEnabled());
  // The update lock is the data folder plus "/Varnholt/update.lock".
  EXPECT_EQ(from_env->GetUpdateLockPath(), "/env/data/Varnholt/update.lock");

  CVekContextSettings settings;
  settings.common_app_data = "/opt/data";
  settings.temp = "/opt/temp";
  settings.key_file = "/opt/key";
  settings.debug = false;
  const auto explicit_settings = CVekContext::Resolve(env, settings);
  EXPECT_EQ(explicit_settings->GetCommonAppDataFolder(), "/opt/data");
  EXPECT_EQ(explicit_settings->GetTempBase(), "/opt/temp");
  EXPECT_EQ(explicit_settings->GetKeyFilePath(), "/opt/key");
  EXPECT_FALSE(explicit_settings->IsDebugEnabled());
  // Fields the settings leave unset still come from the environment.
  EXPECT_EQ(explicit_settings->GetRegistryFile(), "/env/reg/HKLM.sqlite");
}

TEST(ContextTest, SystemProxyIsHostAndPortOfTheFirstProxyVariable) {
  struct Case {
    CVekEnvironment env;
    std::string proxy;
  };
  // No variable gives ""; the scheme, trailing slash and "user:pw@" are stripped; https_proxy wins
  // over http_proxy.
  const std::vector<Case> cases = {
      {{}, ""},
      {{{"http_proxy", "http://proxy.lan:3128/"}}, "proxy.lan:3128"},
      {{{"https_proxy", "secure.lan:8443"}, {"http_proxy", "plain.lan:3128"}}, "secure.lan:8443"},
      {{{"HTTP_PROXY", "http://user:pw@proxy.lan:80"}}, "proxy.lan:80"},
  };
  for (const Case& c : cases) {
    const auto context = CVekContext::Resolve(c.env);
    EXPECT_EQ(context->GetSystemProxy(), c.proxy);
    // A clone keeps the resolved proxy.
    EXPECT_EQ(context->Clone()->GetSystemProxy(), c.proxy);
  }
}

// With only HOME given, every path falls back to its default; the data folder depends on whether
// the effective user is root, and the pipe folder is checked only for root.
TEST(ContextTest, DefaultsKeepMachineWideFilesInTheMachineFolderWhateverTheUser) {
  const CVekEnvironment env = {{"HOME", "/home/someone"}};
  const auto c = CVekContext::Resolve(env);
  // The key file and the update lock do not depend on who runs the tool.
  EXPECT_EQ(c->GetKeyFilePath(), "/var/lib/Varnholt/crypt.key");
  EXPECT_EQ(c->GetUpdateLockPath(), "/var/lib/Varnholt/update.lock");
  EXPECT_EQ(c->GetTempBase(), "/tmp");
  EXPECT_EQ(c->GetSearchPath(), "/usr/bin:/bin");
  EXPECT_FALSE(c->IsDebugEnabled());
  if (::geteuid() == 0) {
    EXPECT_EQ(c->GetCommonAppDataFolder(), "/var/lib");
    EXPECT_EQ(c->GetPipeFolder(), "/run");
  } else {
    EXPECT_EQ(c->GetCommonAppDataFolder(), "/home/someone/.local/share");
  }
  // The registry file always follows the data folder, whichever branch chose it.
  EXPECT_EQ(c->GetRegistryFile(), c->GetCommonAppDataFolder() + "/Varnholt/registry/HKLM.sqlite");
}

TEST(ContextTest, TheCurrentContextBacksTheStaticCallsAndAScopeRestoresIt) {
  vek::test::CVekTempDir dir;
  const std::string before = vek::platform::GetCommonAppDataFolder();
  {
    CVekContextSettings settings;
    settings.common_app_data = dir.Path();
    // ResolveFromProcess reads the real process environment, with the settings applied over it.
    vek::test::CVekScopedContext scope(CVekContext::ResolveFromProcess(settings));
    EXPECT_EQ(vek::platform::GetCommonAppDataFolder(), dir.Path());
    // A reader's snapshot stays valid while the context is replaced.
    const auto snapshot = CVekContext::Current();
    {
      vek::test::CVekScopedEnv other("VEK_PROGRAMDATA", "/elsewhere");
      // While the variable is set the static call reports it, yet the snapshot taken earlier still
      // gives the settings' folder.
      EXPECT_EQ(vek::platform::GetCommonAppDataFolder(), "/elsewhere");
      EXPECT_EQ(snapshot->GetCommonAppDataFolder(), dir.Path());
    }
    EXPECT_EQ(vek::platform::GetCommonAppDataFolder(), dir.Path());
  }
  // Leaving the scope restores whatever context was current before it.
  EXPECT_EQ(vek::platform::GetCommonAppDataFolder(), before);
}

}  // namespace

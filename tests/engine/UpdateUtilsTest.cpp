/*
 * Exercises the static helpers of CVekUpdateUtils and the platform command-line splitter against
 * real state. A CVekMachineRoot gives each test its own registry store, and a temporary directory
 * holds child programs and their output. WriteRecorder writes a shell script that records the
 * exact argument vector a child receives. The ExecuteSetup and UninstallProduct tests use it to
 * check parameter building, quoting and exit-status handling end to end. Registry tests write keys
 * with CVekRegistry and then read them back through the utility calls.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "engine/VekInstaller.h"
#include "engine/VekUpdateUtils.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "tests/support/TestEnvironment.h"

using vek::platform::CVekRegHive;
using vek::platform::CVekRegistry;
using vek::test::CVekMachineRoot;

namespace {

constexpr CVekRegHive kHKLM = CVekRegHive::kLocalMachine;
// Keys given to IsInstalled are relative to this root: a product key, optionally followed by a
// backslash and a version.
const std::string kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// A real child program that writes each argument it receives on a line of
// its own into `record`, then exits with `status`.
std::string WriteRecorder(const std::string& dir, const std::string& record, int status = 0) {
  // printf '%s\n' prints each argument unaltered on its own line, and the '>' redirection
  // truncates `record`, so every run leaves only its own arguments. chmod makes the script
  // directly executable.
  const std::string path = dir + "/setup-recorder";
  vek::test::WriteFile(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record +
                                 "'\nexit " + std::to_string(status) + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

TEST(CompareVersion, ComparesNumbersNotText) {
  struct Case { const char* a; const char* b; int16_t expected; } cases[] = {
      {"1.2.10.0", "1.2.9.0", 3}, {"1.2.9.0", "1.2.10.0", 2}, {"2.0.0.0", "2.0.0.0", 1},
      {"1.2", "1.2.0.0", 1},      {"1.2", "1.2.0.1", 2},      {"", "0.0.0.0", 1},
      {"3.0.0.0", "10.0.0.0", 2}, {"1.0.0.1", "1.0.0.0", 3},  {"abc", "0.0.0.1", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(CVekUpdateUtils::CompareVersion(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

TEST(IsInstalled, ReadsTheUninstallRegistry) {
  CVekMachineRoot machine;
  ASSERT_TRUE(CVekRegistry::SetString(kHKLM, kUninstall + "{PROD}", "DisplayVersion", "2.1.0.4"));
  ASSERT_TRUE(CVekRegistry::SetString(kHKLM, kUninstall + "{PROD}", "DisplayName", "Product"));
  ASSERT_TRUE(CVekRegistry::CreateKey(kHKLM, kUninstall + "NoVersion"));
  struct Case { const char* key; int16_t expected; } cases[] = {
      {"{PROD}\\2.1.0.4", 1}, {"{PROD}\\2.1.0.5", 2}, {"{PROD}\\2.1.0.3", 3},
      {"{prod}\\2.1.0.4", 1},                  // registry keys ignore letter case
      {"{PROD}", 1},                           // bare key: exists, whatever its version
      {"NoVersion", 1},                        // bare key without DisplayVersion still exists
      {"NoVersion\\1.0.0.0", 0},               // no DisplayVersion
      {"Missing", 0}, {"Missing\\1.0.0.0", 0},
      {"\\1.0.0.0", 0},                        // names the uninstall root itself
  };
  for (const auto& c : cases) EXPECT_EQ(CVekUpdateUtils::IsInstalled(c.key), c.expected) << c.key;

  // On success the output receives DisplayName, not the version, even when the version part of the
  // key does not match. On failure the output is left untouched.
  std::string name = "unchanged";
  EXPECT_TRUE(CVekUpdateUtils::GetInstalledVersion("{PROD}\\9.9.9.9", name));
  EXPECT_EQ(name, "Product");
  name = "unchanged";
  EXPECT_FALSE(CVekUpdateUtils::GetInstalledVersion("NoVersion", name));
  EXPECT_EQ(name, "unchanged");
}

TEST(ExecuteSetup, PassesLanguageSourceAndOptionsToARealChild) {
  vek::test::CVekTempDir dir;
  const std::string record = dir / "args.txt";
  WriteRecorder(dir.Path(), record);
  CVekInstaller installer;
  installer.SetPath(dir.Path());
  installer.SetFilename("setup-recorder");
  installer.SetExecute(true);
  installer.SetInstallationOptions("/qn REBOOT=\"Really Suppress\"");

  // The result has a leading space, then the language identifier, then the source only when it is
  // non-empty, then the options verbatim.
  EXPECT_EQ(CVekUpdateUtils::BuildSetupParameters(installer, "FR", "/mnt/share/src dir"),
            " /LANGUAGE=\"1036\" /INSTALLSOURCE=\"/mnt/share/src dir\" /qn REBOOT=\"Really Suppress\"");
  ASSERT_EQ(CVekUpdateUtils::ExecuteSetup(installer, "FR", "/mnt/share/src dir"), 0);
  // The child gets the quoted values with their quotes removed, and "Really Suppress" arrives as
  // one argument.
  EXPECT_EQ(vek::test::ReadFile(record),
            "/LANGUAGE=1036\n/INSTALLSOURCE=/mnt/share/src dir\n/qn\nREBOOT=Really Suppress\n");

  // A lower-case tag is not a known tag: the identifier is an empty pair of quotes.
  EXPECT_EQ(CVekUpdateUtils::BuildSetupParameters(installer, "fr", ""), " /LANGUAGE=\"\" /qn REBOOT=\"Really Suppress\"");
  ASSERT_EQ(CVekUpdateUtils::ExecuteSetup(installer, "fr", ""), 0);
  EXPECT_EQ(vek::test::ReadFile(record), "/LANGUAGE=\n/qn\nREBOOT=Really Suppress\n");

  // Manifest text never reaches a shell.
  installer.SetInstallationOptions("; touch '" + dir.Path() + "/pwned' $(id)");
  // With an empty language tag, no /LANGUAGE argument is passed at all; "fr" still yields an empty
  // /LANGUAGE= value.
  ASSERT_EQ(CVekUpdateUtils::ExecuteSetup(installer, "", ""), 0);
  EXPECT_FALSE(vek::platform::FileExists(dir / "pwned"));
  EXPECT_EQ(vek::test::ReadFile(record), ";\ntouch\n'" + dir.Path() + "/pwned'\n$(id)\n");
}

TEST(ExecuteSetup, ReportsFailures) {
  vek::test::CVekTempDir dir;
  CVekInstaller installer;
  installer.SetPath(dir.Path());
  installer.SetFilename("setup-recorder");
  WriteRecorder(dir.Path(), dir / "args.txt", 3);
  installer.SetExecute(false);
  // Every failure maps to 1, whatever the child's own exit status: a download-only installer, a
  // non-zero exit, a missing file, or a file that is neither executable nor a script.
  EXPECT_EQ(CVekUpdateUtils::ExecuteSetup(installer, "", ""), 1);  // download-only: not run
  EXPECT_FALSE(vek::platform::FileExists(dir / "args.txt"));
  installer.SetExecute(true);
  EXPECT_EQ(CVekUpdateUtils::ExecuteSetup(installer, "", ""), 1);  // exit status 3
  installer.SetFilename("missing");
  EXPECT_EQ(CVekUpdateUtils::ExecuteSetup(installer, "", ""), 1);
  // A script without execute permission runs through its interpreter.
  vek::test::WriteFile(dir / "plain.sh", "exit 0\n");
  installer.SetFilename("plain.sh");
  EXPECT_EQ(CVekUpdateUtils::ExecuteSetup(installer, "", ""), 0);
  vek::test::WriteFile(dir / "data.bin", "x");
  installer.SetFilename("data.bin");
  EXPECT_EQ(CVekUpdateUtils::ExecuteSetup(installer, "", ""), 1);
}

TEST(UninstallProduct, RefusesTheToolAndRunsOtherCommands) {
  vek::test::CVekTempDir dir;
  const std::string record = dir / "args.txt";
  const std::string program = WriteRecorder(dir.Path(), record);
  // A command naming the tool itself is skipped but reported as 0. A quoted program path keeps its
  // arguments split by the same quoting rules.
  EXPECT_EQ(CVekUpdateUtils::UninstallProduct("\"" + program + "\" VekUpdateTool /S"), 0);
  EXPECT_FALSE(vek::platform::FileExists(record));  // refused, reported as success
  EXPECT_EQ(CVekUpdateUtils::UninstallProduct("\"" + program + "\" /S \"two words\""), 0);
  EXPECT_EQ(vek::test::ReadFile(record), "/S\ntwo words\n");
  // The text splits into a program that does not exist plus "/S", so the start fails and the
  // result is 1.
  EXPECT_EQ(CVekUpdateUtils::UninstallProduct(dir / "missing /S"), 1);
  EXPECT_EQ(CVekUpdateUtils::UninstallProduct(WriteRecorder(dir.Path(), record, 1)), 1);
}

TEST(BuildSetupParameters, PassesTheIdentifierOfEachLanguage) {
  CVekInstaller installer;
  struct Case {
    const char* tag;
    const char* id;
  } cases[] = {
      {"EN", "1033"}, {"DE", "1031"}, {"IT", "1040"}, {"FR", "1036"}, {"NL", "1043"},
      {"ES", "1034"}, {"RU", "1049"}, {"PT", "2070"}, {"PL", "1045"},
      {"SV", ""},  // not one of the nine: an empty identifier
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CVekUpdateUtils::BuildSetupParameters(installer, c.tag, ""), std::string(" /LANGUAGE=\"") + c.id + "\"")
        << c.tag;
  }
}

TEST(SplitCommandLine, FollowsTheWindowsRules) {
  using V = std::vector<std::string>;
  // The backslash rules only act in front of a quote; elsewhere backslashes are copied as they
  // are. An empty quoted pair still produces an argument.
  struct Case { const char* text; V expected; } cases[] = {
      {"", V{}},
      {"  a  b\tc ", V{"a", "b", "c"}},
      {"\"a b\" c", V{"a b", "c"}},
      {"a\\\\b", V{"a\\\\b"}},             // backslashes not before a quote stay
      {"\"a\\\\\" b", V{"a\\", "b"}},      // 2n backslashes + quote: n backslashes, quote toggles
      {"a\\\"b", V{"a\"b"}},               // 2n+1: literal quote
      {"\"a\"\"b\"", V{"a\"b"}},           // "" inside quotes
      {"/X=\"\"", V{"/X="}},
      {"/TARGETDIR \"\" /Q", V{"/TARGETDIR", "", "/Q"}},  // an empty quoted argument is kept
      {"\"\"", V{""}},
      {"a \"\"", V{"a", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(vek::platform::SplitCommandLine(c.text), c.expected) << c.text;
}

TEST(ToolKey, UsesTheLauncherNameAndStripsSeparators) {
  CVekMachineRoot machine;
  std::string name = "unchanged", path = "unchanged";
  CVekUpdateUtils::GetToolName(name);
  CVekUpdateUtils::GetRegPathOfTool(path);
  // The name comes from the launcher program beside the tests, and the key path is built from it.
  ASSERT_EQ(name, "VekUpdateTool");  // the launcher beside the test programs
  EXPECT_EQ(path, "Software\\Varnholt\\VekUpdateTool");

  std::string dir = "unchanged";
  CVekUpdateUtils::GetDownloadDirFromRegistry(dir);
  EXPECT_EQ(dir, "unchanged");  // missing value: output unchanged
  // Trailing slashes and backslashes, repeated or not, are removed, so all three stored forms read
  // back as the same folder.
  for (const char* stored : {"/srv/downloads//", "/srv/downloads\\\\", "/srv/downloads"}) {
    CVekUpdateUtils::SetDownloadDirToRegistry(stored);
    CVekUpdateUtils::GetDownloadDirFromRegistry(dir);
    EXPECT_EQ(dir, "/srv/downloads") << stored;
  }
  // An empty stored value reads back as empty, unlike a missing value, which leaves the output as
  // it was.
  CVekUpdateUtils::SetDownloadDirToRegistry("");
  CVekUpdateUtils::GetDownloadDirFromRegistry(dir);
  EXPECT_EQ(dir, "");

  CVekUpdateUtils::SetDefaultLangToRegistry("DE");
  std::string lang;
  CVekUpdateUtils::GetDefaultLangFromRegistry(lang);
  EXPECT_EQ(lang, "DE");

  // Each tag becomes a value under the Lang subkey, named after the tag. A tag present in both
  // lists ends up OPTIONAL, as FR shows. Reading clears both outputs first, so "stale" disappears,
  // and the selected order EN, DE is preserved.
  CVekUpdateUtils::SetLangToRegistry({"EN", "DE", "FR"}, {"FR", "IT"});
  CVekRegistry::SetString(kHKLM, path + "\\Lang", "XX", "selected");  // not exactly SELECTED: ignored
  CVekStringArray selected{"stale"}, optional{"stale"};
  CVekUpdateUtils::GetLangFromRegistry(selected, optional);
  EXPECT_EQ(selected, (CVekStringArray{"EN", "DE"}));
  EXPECT_EQ(optional, (CVekStringArray{"FR", "IT"}));  // in both lists: OPTIONAL
}

TEST(SortStringArray, SortsWithoutCaseAndKeepsEqualOrder) {
  CSortStringArray a;
  // Ordering ignores case and is stable: "A.xmc" precedes "a.XMC" and "b.xmc" precedes "B.xmc"
  // because that is their input order.
  a.assign({"b.xmc", "A.xmc", "c.xmc", "a.XMC", "B.xmc"});
  a.Sort();
  EXPECT_EQ(a, (CSortStringArray{"A.xmc", "a.XMC", "b.xmc", "B.xmc", "c.xmc"}));
}

TEST(Machine, DiskSpaceAndAddress) {
  vek::test::CVekTempDir dir;
  EXPECT_GE(CVekUpdateUtils::GetFreeDiskSpace(dir.Path()), 0);
  // A path that does not exist gives -1 rather than zero free space. The MAC comes as upper-case
  // hex pairs joined by hyphens, and any existing file counts as downloaded, even an empty one.
  EXPECT_EQ(CVekUpdateUtils::GetFreeDiskSpace(dir / "does/not/exist"), -1);
  std::string mac;
  CVekUpdateUtils::GetMAC(mac);
  EXPECT_TRUE(std::regex_match(mac, std::regex("([0-9A-F]{2}-){5}[0-9A-F]{2}"))) << mac;
  EXPECT_EQ(CVekUpdateUtils::IsInstallerDownloaded(dir / "none"), 0);
  vek::test::WriteFile(dir / "file", "");
  EXPECT_NE(CVekUpdateUtils::IsInstallerDownloaded(dir / "file"), 0);
}

}  // namespace

TEST(IsInstalled, AStoreThatCannotBeReadIsAnErrorNotNotInstalled) {
  CVekMachineRoot machine;
  // Filler bytes that are not a valid store replace the registry database of this machine root.
  vek::test::WriteFile(machine.Registry(), std::string(4096, '\x5a'));
  for (const std::string key : {"{PROD}\\2.1.0.4", "{PROD}"}) {
    std::string error;
    // Both the versioned and the bare key report kStoreError instead of 0. The error text names
    // the store file, and the one-argument overload returns the same code.
    EXPECT_EQ(CVekUpdateUtils::IsInstalled(key, error), CVekUpdateUtils::kStoreError) << key;
    EXPECT_NE(error.find(machine.Registry()), std::string::npos) << error;
    EXPECT_EQ(CVekUpdateUtils::IsInstalled(key), CVekUpdateUtils::kStoreError) << key;
  }
}

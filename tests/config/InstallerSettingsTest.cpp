// Overwrite flags and the tool options file of the installer settings.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config/VekPropInstallerSettings.h"
#include "platform/files.h"
#include "tests/support/TestEnvironment.h"

namespace {

using Settings = CVekPropInstallerSettings;
using FlagGetter = unsigned int (Settings::*)() const;

// One row: a trace name, a lambda calling one flagged setter with a given flag value, and a
// pointer to the getter of the flag that setter controls.
struct FlagCase {
  const char* name;
  std::function<void(Settings&, unsigned int)> set;
  FlagGetter flag;
};

// Every flagged setter and the flag it sets; several setters share a flag.
const FlagCase kFlagCases[] = {
    {"UpdateCheckInterval", [](Settings& s, unsigned f) { s.SetUpdateCheckInterval(240, f); },
     &Settings::GetUpdateCheckInterval_OverwriteFlag},
    {"UpdateCheckIntervalManifestFolder",
     [](Settings& s, unsigned f) { s.SetUpdateCheckIntervalManifestFolder(30, f); },
     &Settings::GetUpdateCheckIntervalManifestFolder_OverwriteFlag},
    {"DefaultDirectory", [](Settings& s, unsigned f) { s.SetDefaultDirectory("/d", f); },
     &Settings::GetDefaultDirectory_OverwriteFlag},
    {"DefaultLanguage", [](Settings& s, unsigned f) { s.SetDefaultLanguage("de", f); },
     &Settings::GetDefaultLanguage_OverwriteFlag},
    {"SelectedLanguages", [](Settings& s, unsigned f) { s.SetSelectedLanguages({"de"}, f); },
     &Settings::GetSelectedLangs_OverwriteFlag},
    {"OptionalLanguages", [](Settings& s, unsigned f) { s.SetOptionalLanguages({"fr"}, f); },
     &Settings::GetOptimalLangs_OverwriteFlag},
    {"Distribution", [](Settings& s, unsigned f) { s.SetDistribution("HTTP", f); },
     &Settings::GetDistribution_OverwriteFlag},
    {"DistributionPath", [](Settings& s, unsigned f) { s.SetDistributionPath("/media/x", f); },
     &Settings::GetDistributionPaths_OverwriteFlag},
    {"DistributionPathArray", [](Settings& s, unsigned f) { s.SetDistributionPathArray({"/a"}, f); },
     &Settings::GetDistributionPaths_OverwriteFlag},
    {"DistributionPathArrayObjects",
     [](Settings& s, unsigned f) { s.SetDistributionPathArrayObjects({{"/a", true}}, f); },
     &Settings::GetDistributionPaths_OverwriteFlag},
    {"AddDistributionPathArrayObjects",
     [](Settings& s, unsigned f) { s.AddDistributionPathArrayObjects({"/a", true}, f); },
     &Settings::GetDistributionPaths_OverwriteFlag},
    {"AddDistributionPathArrayObjectsNoDuplicate",
     [](Settings& s, unsigned f) { s.AddDistributionPathArrayObjectsNoDuplicate({"/a", true}, f); },
     &Settings::GetDistributionPaths_OverwriteFlag},
    {"DownloadOnly", [](Settings& s, unsigned f) { s.SetDownloadOnly(1, f); },
     &Settings::GetInstallerStettings_OverwriteFlag},
    {"AUTOInstallation", [](Settings& s, unsigned f) { s.SetAUTOInstallation(1, f); },
     &Settings::GetInstallerStettings_OverwriteFlag},
    {"SyncActive", [](Settings& s, unsigned f) { s.SetSyncActive(1, f); },
     &Settings::GetSyncActive_OverwriteFlag},
};

// The ten distinct overwrite flags. The "only its own flag" check reads every one of them, so a
// flag missing here would go unchecked.
const FlagGetter kAllFlags[] = {
    &Settings::GetUpdateCheckInterval_OverwriteFlag,
    &Settings::GetUpdateCheckIntervalManifestFolder_OverwriteFlag,
    &Settings::GetDefaultDirectory_OverwriteFlag,
    &Settings::GetDefaultLanguage_OverwriteFlag,
    &Settings::GetDistributionPaths_OverwriteFlag,
    &Settings::GetSelectedLangs_OverwriteFlag,
    &Settings::GetOptimalLangs_OverwriteFlag,
    &Settings::GetDistribution_OverwriteFlag,
    &Settings::GetInstallerStettings_OverwriteFlag,
    &Settings::GetSyncActive_OverwriteFlag,
};

// For each setter, flag 1 locks, 2 keeps whatever the flag already is, and 0 unlocks. For example,
// DownloadOnly goes 1, then 1 after passing 2, then 0, then 0 after passing 2.
TEST(InstallerSettingsFlags, EachSetterSetsOnlyItsOwnFlagAndTwoKeepsIt) {
  for (const FlagCase& c : kFlagCases) {
    SCOPED_TRACE(c.name);
    Settings s;
    c.set(s, 1);
    for (FlagGetter other : kAllFlags)
      EXPECT_EQ((s.*other)(), other == c.flag ? 1u : 0u);
    c.set(s, 2);  // keeps the lock
    EXPECT_EQ((s.*c.flag)(), 1u);
    c.set(s, 0);  // unlocks
    EXPECT_EQ((s.*c.flag)(), 0u);
    c.set(s, 2);  // keeps the unlock
    EXPECT_EQ((s.*c.flag)(), 0u);
  }
}

// The flag value 2 only decides the lock: "HTTP" is still stored, and the lock from the first call
// stays at 1.
TEST(InstallerSettingsFlags, ValueIsStoredWhateverTheFlag) {
  Settings s;
  s.SetDistribution("WEB", 1);
  s.SetDistribution("HTTP", 2);
  EXPECT_EQ(s.GetDistribution(), "HTTP");
  EXPECT_EQ(s.GetDistribution_OverwriteFlag(), 1u);
}

// DownloadOnly and AUTOInstallation share a single flag. Locking through one of them therefore
// shows as locked after a later flag-2 call on the other.
TEST(InstallerSettingsFlags, DownloadOnlyLocksAutoInstallationToo) {
  Settings s;
  s.SetDownloadOnly(1, 1);
  EXPECT_EQ(s.GetInstallerStettings_OverwriteFlag(), 1u);
  s.SetAUTOInstallation(1, 2);
  EXPECT_EQ(s.GetAUTOInstallation(), 1);
  EXPECT_EQ(s.GetInstallerStettings_OverwriteFlag(), 1u);
}

// The duplicate check compares path text. The existing "/srv/a" entry keeps its true status, yet
// the passed flag 1 is still applied. "/srv/A" differs only by case and is appended, while flag 2
// keeps the lock at 1.
TEST(InstallerSettingsPaths, NoDuplicateKeepsListButAppliesFlag) {
  Settings s;
  s.AddDistributionPathArrayObjects({"/srv/a", true}, 0);
  s.AddDistributionPathArrayObjectsNoDuplicate({"/srv/a", false}, 1);
  ASSERT_EQ(s.GetDistributionPathArrayObjects().size(), 1u);
  EXPECT_TRUE(s.GetDistributionPathArrayObjects()[0].getStatus());
  EXPECT_EQ(s.GetDistributionPaths_OverwriteFlag(), 1u);
  s.AddDistributionPathArrayObjectsNoDuplicate({"/srv/A", false}, 2);  // case counts
  EXPECT_EQ(s.GetDistributionPathArrayObjects().size(), 2u);
}

TEST(InstallerSettingsPaths, RemoveClosesGapAndClearKeepsFlag) {
  Settings s;
  s.SetDistributionPathArrayObjects({{"/a", true}, {"/b", true}, {"/c", false}}, 1);
  // Removing index 1 ("/b") shifts "/c" down to index 1.
  s.RemoveDistributionPathArrayObjectsByIndex(1);
  ASSERT_EQ(s.GetDistributionPathArrayObjects().size(), 2u);
  EXPECT_EQ(s.GetDistributionPathArrayObjects()[1].getDistributionPath(), "/c");
  s.RemoveDistributionPathArrayObjectsByIndex(2);   // outside: ignored
  s.RemoveDistributionPathArrayObjectsByIndex(-1);  // outside: ignored
  EXPECT_EQ(s.GetDistributionPathArrayObjects().size(), 2u);
  // Clearing empties the list but leaves the distribution-path flag untouched.
  s.ClearDistributionPathArrayObjects();
  EXPECT_TRUE(s.GetDistributionPathArrayObjects().empty());
  EXPECT_EQ(s.GetDistributionPaths_OverwriteFlag(), 1u);
}

// A default-constructed object has all three page switches on, the install modes off and every
// flag unlocked.
TEST(InstallerSettingsDefaults, PageSwitchesOnAndEverythingUnlocked) {
  Settings s;
  EXPECT_EQ(s.GetInstallerSettingsEdit(), 1);
  EXPECT_EQ(s.GetManifestfilesVisible(), 1);
  EXPECT_EQ(s.GetDistributionEnabled(), 1);
  EXPECT_EQ(s.GetDownloadOnly(), 0);
  EXPECT_EQ(s.GetAUTOInstallation(), 0);
  EXPECT_EQ(s.GetSyncActive(), 0);
  for (FlagGetter flag : kAllFlags) EXPECT_EQ((s.*flag)(), 0u);
}

// The tool options file: file text and the three switches afterwards
// (starting from 1, 1, 1).
struct OptionsCase {
  const char* name;
  const char* text;
  int edit, manifests, distribution;
};

// Switches start at 1, 1, 1. Within one file, only the last line containing a key counts, and the
// key may sit anywhere in the line, case-sensitively. The value must be exactly "0" or "1", with a
// trailing \r tolerated but not spaces; any other value leaves the switch as it was.
const OptionsCase kOptionsCases[] = {
    {"all off", "ConfigurationEnabled=0\nManifestfilesVisible=0\nDistributionEnabled=0\n", 0, 0, 0},
    {"explicit on", "ConfigurationEnabled=1\nManifestfilesVisible=1\nDistributionEnabled=1\n", 1, 1, 1},
    {"later line overrides", "ConfigurationEnabled=1\nConfigurationEnabled=0\n", 0, 1, 1},
    {"later bad line overrides an earlier good one", "ConfigurationEnabled=0\nConfigurationEnabled=x\n",
     1, 1, 1},
    {"leading space ignored", "ConfigurationEnabled= 0\n", 1, 1, 1},
    {"trailing space ignored", "ManifestfilesVisible=0 \n", 1, 1, 1},
    {"other digit ignored", "DistributionEnabled=2\n", 1, 1, 1},
    {"empty value ignored", "DistributionEnabled=\n", 1, 1, 1},
    {"key anywhere in the line", "[Options] ManifestfilesVisible=0\n", 1, 0, 1},
    {"key case-sensitive", "configurationenabled=0\n", 1, 1, 1},
    {"windows line ends", "ConfigurationEnabled=0\r\nDistributionEnabled=0\r\n", 0, 1, 0},
    {"no final line end", "DistributionEnabled=0", 1, 1, 0},
    {"empty file", "", 1, 1, 1},
};

TEST(InstallerSettingsOptionsFile, Cases) {
  vek::test::CVekTempDir dir;
  // All cases rewrite the same config.ini, but each one reads it into a fresh Settings object.
  for (const OptionsCase& c : kOptionsCases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir / "config.ini";
    ASSERT_TRUE(vek::platform::WriteFileAtomically(file, c.text));
    Settings s;
    s.CheckInstallerSettings(file);
    EXPECT_EQ(s.GetInstallerSettingsEdit(), c.edit);
    EXPECT_EQ(s.GetManifestfilesVisible(), c.manifests);
    EXPECT_EQ(s.GetDistributionEnabled(), c.distribution);
  }
}

TEST(InstallerSettingsOptionsFile, ZeroLeavesSwitchesAsTheyWereBefore) {
  vek::test::CVekTempDir dir;
  const std::string file = dir / "config.ini";
  ASSERT_TRUE(vek::platform::WriteFileAtomically(file, "ConfigurationEnabled=0\n"));
  Settings s;
  s.CheckInstallerSettings(file);
  ASSERT_TRUE(vek::platform::WriteFileAtomically(file, "ConfigurationEnabled=yes\n"));
  // "yes" is not a valid value, so this second call keeps the 0 set by the first call instead of
  // resetting the switch to 1.
  s.CheckInstallerSettings(file);
  EXPECT_EQ(s.GetInstallerSettingsEdit(), 0);
}

TEST(InstallerSettingsOptionsFile, MissingFileChangesNothing) {
  vek::test::CVekTempDir dir;
  Settings s;
  s.CheckInstallerSettings(dir / "config.ini");
  EXPECT_EQ(s.GetInstallerSettingsEdit(), 1);
  EXPECT_EQ(s.GetManifestfilesVisible(), 1);
  EXPECT_EQ(s.GetDistributionEnabled(), 1);
}

// Disabling editing makes every flag getter report 1, including Distribution, whose stored flag is
// 0. The stored flags themselves are not overwritten.
TEST(InstallerSettingsOptionsFile, EditingDisabledLocksEveryFlag) {
  vek::test::CVekTempDir dir;
  const std::string file = dir / "config.ini";
  ASSERT_TRUE(vek::platform::WriteFileAtomically(file, "ConfigurationEnabled=0\n"));
  Settings s;
  s.SetDistribution("HTTP", 0);
  s.CheckInstallerSettings(file);
  for (FlagGetter flag : kAllFlags) EXPECT_EQ((s.*flag)(), 1u);
  // The stored flags are kept: editing enabled again shows them as they were.
  ASSERT_TRUE(vek::platform::WriteFileAtomically(file, "ConfigurationEnabled=1\n"));
  s.CheckInstallerSettings(file);
  EXPECT_EQ(s.GetDistribution_OverwriteFlag(), 0u);
}

}  // namespace

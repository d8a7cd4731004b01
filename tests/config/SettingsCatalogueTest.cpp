// The catalogue the command line and the settings pages edit through: each
// setting takes what it names and refuses the rest without changing
// anything, and a setting the administrator imposed is locked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/VekPropUpdateTool.h"
#include "config/VekSettingsCatalogue.h"

namespace {

// One accepted edit: the setting's name, the values passed to set, and the JSON text that get must
// print afterwards.
struct Taken {
  const char* name;
  std::vector<std::string> values;
  const char* shown;  // the value afterwards, as JSON
};

// Each case starts from a fresh Bare root so no earlier case can affect a later one; the table
// shows the normalizing: "http" comes back as "HTTP", "de" as "DE", comma lists are split and
// joined with later values, "daily" maps to 2, each path becomes an enabled object, and a single
// empty path clears the list.
TEST(SettingsCatalogue, EachSettingTakesWhatItNames) {
  const Taken cases[] = {
      {"Toolname", {"Plant Tool"}, R"("Plant Tool")"},
      {"distribution", {"http"}, R"("HTTP")"},  // names and kinds in any letter case
      {"DistributionPaths", {"/srv/a", "/srv/b"},
       R"([{"path":"/srv/a","enabled":true},{"path":"/srv/b","enabled":true}])"},
      {"DistributionPaths", {""}, "[]"},
      {"DefaultLanguage", {"de"}, R"("DE")"},
      {"SelectedLanguages", {"EN,DE", "FR"}, R"(["EN","DE","FR"])"},
      {"UpdateInterval", {"daily"}, "2"},
      {"UpdateInterval", {"0"}, "0"},
      {"InstallationOptions", {"2"}, "2"},
      {"SyncActive", {"1"}, "1"},
      {"SelectedHTTPServer", {"0"}, "0"},  // the list is empty: only 0
  };
  for (const Taken& c : cases) {
    SCOPED_TRACE(c.name);
    CVekPropUpdateTool root(CVekPropUpdateTool::Bare());
    const CVekSettingEntry* entry = FindVekSetting(c.name);
    ASSERT_NE(entry, nullptr);
    std::string error;
    // The error text is streamed only when set fails, to show why a case that should pass was
    // refused.
    EXPECT_TRUE(entry->set(root, c.values, error)) << error;
    EXPECT_EQ(entry->get(root).dump(), c.shown);
  }
}

// For each refused edit, set must return false, put the expected phrase into the error text, and
// leave get's JSON exactly as before; an empty why matches any error text, because find of an
// empty string returns 0.
TEST(SettingsCatalogue, WhatASettingDoesNotTakeChangesNothing) {
  const struct {
    const char* name;
    std::vector<std::string> values;
    const char* why;
  } cases[] = {
      {"Distribution", {"CLOUD"}, "takes FOLDER"},
      {"Distribution", {"FOLDER", "HTTP"}, "takes one value"},
      {"DistributionPaths", {"<auto>"}, "takes folders"},
      {"DefaultLanguage", {"XX"}, ""},
      {"SelectedLanguages", {"E N"}, "language tags"},
      {"UpdateInterval", {"3"}, "from 0 to 2"},
      {"SyncActive", {"-1"}, "from 0 to 1"},
      {"SelectedServer", {"1"}, "can only be 0"},
  };
  for (const auto& c : cases) {
    // Every case has at least one value, so values[0] exists for the trace label.
    SCOPED_TRACE(c.name + std::string(" ") + c.values[0]);
    CVekPropUpdateTool root(CVekPropUpdateTool::Bare());
    const CVekSettingEntry* entry = FindVekSetting(c.name);
    ASSERT_NE(entry, nullptr);
    const std::string before = entry->get(root).dump();
    std::string error;
    EXPECT_FALSE(entry->set(root, c.values, error));
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
    EXPECT_EQ(entry->get(root).dump(), before);
  }
  // An unknown name yields nullptr, and VekSettingNames joins the names with ", " in an order
  // where Distribution is directly followed by DistributionPaths.
  EXPECT_EQ(FindVekSetting("NoSuchSetting"), nullptr);
  EXPECT_NE(VekSettingNames().find("Distribution, DistributionPaths"), std::string::npos);
}

// A setting counts as locked once its value was set with overwrite flag 1; a Bare root has it
// unlocked, and locking Distribution leaves SyncActive editable.
TEST(SettingsCatalogue, AnImposedSettingIsLocked) {
  CVekPropUpdateTool root(CVekPropUpdateTool::Bare());
  const CVekSettingEntry& distribution = *FindVekSetting("Distribution");
  EXPECT_FALSE(distribution.locked(root));
  root.GetPropInstallerSettings()->SetDistribution("HTTP", 1);  // what the overwrite file does
  EXPECT_TRUE(distribution.locked(root));
  EXPECT_FALSE(FindVekSetting("SyncActive")->locked(root));
}

}  // namespace

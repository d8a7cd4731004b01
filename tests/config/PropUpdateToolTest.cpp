// The settings root: what a new root holds and the change flag's rules.
#include <gtest/gtest.h>

#include "config/VekPropUpdateTool.h"

namespace {

// Checks what a root built with Bare() holds: both connection groups exist as separate objects,
// the FTP group starts with no servers and the HTTP group with selection 0, the remaining groups
// exist, the two repository paths have fixed values, and no MD5 or change flag is set.
TEST(PropUpdateTool, NewRootHasEmptyGroupsAndServerFolders) {
  CVekPropUpdateTool root(CVekPropUpdateTool::Bare());
  ASSERT_NE(root.GetPropConnectionSettings(), nullptr);
  ASSERT_NE(root.GetPropConnectionSettingsHTTP(), nullptr);
  EXPECT_NE(root.GetPropConnectionSettings(), root.GetPropConnectionSettingsHTTP());
  EXPECT_TRUE(root.GetPropConnectionSettings()->GetServer().empty());
  EXPECT_EQ(root.GetPropConnectionSettingsHTTP()->GetServerSelection(), 0);
  ASSERT_NE(root.GetPropInstallerSettings(), nullptr);
  ASSERT_NE(root.GetPropInstallations(), nullptr);
  ASSERT_NE(root.GetPropStatus(), nullptr);
  EXPECT_EQ(root.GetManifestRepositoryPath(), "/Manifestfiles/");
  EXPECT_EQ(root.GetProductsRepositoryPath(), "/Downloadfiles/");
  // A bare root stores nothing when destroyed.
  EXPECT_FALSE(root.GetWriteConfig());
  EXPECT_TRUE(root.GetLocalConfigMD5().empty());
  EXPECT_EQ(root.GetConfigFilesChangedSinzeLastRead(), 0);
}

// The flag behaves as a sticky OR over the files read: setting 0 on a clear flag keeps 0, setting
// 1 raises it, a later 0 leaves it at 1, and only Reset brings it back to 0.
TEST(PropUpdateTool, ChangeFlagRisesOnlyOnNonZeroAndFallsOnlyOnReset) {
  CVekPropUpdateTool root(CVekPropUpdateTool::Bare());
  root.SetConfigFilesChangedSinceLastRead(0);
  EXPECT_EQ(root.GetConfigFilesChangedSinzeLastRead(), 0);
  root.SetConfigFilesChangedSinceLastRead(1);
  root.SetConfigFilesChangedSinceLastRead(0);  // a later unchanged file keeps it
  EXPECT_EQ(root.GetConfigFilesChangedSinzeLastRead(), 1);
  root.ResetConfigFilesChangedSinceLastRead();
  EXPECT_EQ(root.GetConfigFilesChangedSinzeLastRead(), 0);
}

// The setter takes the new group without freeing the old pointer, so reading the old group's
// distribution after the swap proves it is still alive, and the test deletes it itself.
TEST(PropUpdateTool, SetterDoesNotDeleteThePreviousGroup) {
  CVekPropUpdateTool root(CVekPropUpdateTool::Bare());
  CVekPropInstallerSettings* previous = root.GetPropInstallerSettings();
  previous->SetDistribution("FOLDER", 0);
  root.SetPropInstallerSettings(new CVekPropInstallerSettings);
  // Still alive: the caller owns it now.
  EXPECT_EQ(previous->GetDistribution(), "FOLDER");
  delete previous;
}

}  // namespace

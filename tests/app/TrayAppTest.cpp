#include <gtest/gtest.h>

#include "app/VekUpdateToolDlg.h"

TEST(TrayApp, BannerFolderSpellsOutUmlautsAndDropsBlanks) {
  EXPECT_EQ(VekBannerFolderName("Prüf Tool Ä"), "PruefToolAE");
}

// Facts about the machine: the free space a process may fill.
#include <gtest/gtest.h>

#include "platform/system.h"

namespace {

TEST(FreeSpace, ASuperuserProcessMayFillTheReservedBlocks) {
  // A volume with 1000 free blocks, 50 of them kept for the superuser.
  struct Case {
    uint64_t free_blocks, available_blocks;
    bool privileged;
    uint64_t usable;
  } cases[] = {
      {1000, 950, true, 1000},
      {1000, 950, false, 950},
      {50, 0, true, 50},  // only the reserve is left: root may still install
      {50, 0, false, 0},
      {0, 0, true, 0},
      {700, 700, false, 700},  // a volume without a reserve
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vek::platform::UsableFreeBlocks(c.free_blocks, c.available_blocks, c.privileged), c.usable)
        << c.free_blocks << " free, " << c.available_blocks << " available, privileged " << c.privileged;
  }
  EXPECT_EQ(vek::platform::GetFreeBytes("/nonexistent/vek/folder"), std::nullopt);
}

}  // namespace

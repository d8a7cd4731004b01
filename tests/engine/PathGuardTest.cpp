// Names from manifests: which are refused, and the local path the others
// are given.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/VekPathGuard.h"

namespace {

TEST(ManifestRelativePath, EitherSeparatorNestsAComponentFolderAndUnsafeNamesAreRefused) {
  struct Case {
    std::string component, file;
    std::optional<std::string> path;
  } cases[] = {
      {"Core", "core.msi", "Core/core.msi"},
      {"Suite\\Viewer", "viewer.msi", "Suite/Viewer/viewer.msi"},
      {"Suite/Viewer", "viewer.msi", "Suite/Viewer/viewer.msi"},
      {"Suite\\\\Viewer\\", "viewer.msi", "Suite/Viewer/viewer.msi"},  // empty segments dropped
      {"Suite\\Viewer", "", "Suite/Viewer"},                          // the folder alone
      {"", "prerequisite.msi", "prerequisite.msi"},                   // no component
      {"Core", "sub/core.msi", std::nullopt},
      {"Core", "sub\\core.msi", std::nullopt},
      {"Core", "..", std::nullopt},
      {"..", "core.msi", std::nullopt},
      {"Suite\\..\\..", "core.msi", std::nullopt},
      {"\\Suite", "core.msi", std::nullopt},
      {"/etc", "core.msi", std::nullopt},
      {std::string("Co\0re", 5), "core.msi", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ManifestRelativePath(c.component, c.file), c.path) << c.component << " | " << c.file;
  }
}

}  // namespace

// Names from manifests: which are refused, and the local path the others
// are given.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/VekComponent.h"
#include "engine/VekInstaller.h"
#include "engine/VekPart.h"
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

TEST(InstallerFileName, NamesTheDownloadFolderCannotHoldAreRefused) {
  struct Case {
    std::string name;
    bool safe;
  } cases[] = {
      {"setup.msi", true},
      {"setup 1.2 (x64).msi", true},
      {"a;b[c].msi", true},   // ";" and "[" only matter at the start
      {"setup.lock.msi", true},
      {"Checksum.md5.txt", true},
      {"a=b.msi", false},      // the checksum file's key would end at "="
      {";setup.msi", false},   // a comment line of the checksum file
      {"[setup].msi", false},  // a section line
      {" setup.msi", false},   // blanks around a key are not kept
      {"setup.msi ", false},
      {"setup.msi	", false},
      {"Checksum.md5", false},  // the checksum file itself
      {"CHECKSUM.MD5", false},
      {"checksum.Md5", false},
      {"setup.msi.lock", false},  // the name of a copy in progress
      {"setup.LOCK", false},
      {".lock", false},
      {"", false},
      {"..", false},
      {"sub/setup.msi", false},
      {"line\nbreak", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSafeInstallerFileName(c.name), c.safe) << "[" << c.name << "]";
    CVekComponent component;
    component.SetName("Core");
    CVekInstaller installer;
    installer.SetParentComponent(&component);
    installer.SetFilename(c.name);
    EXPECT_EQ(HasSafeNames(installer), c.safe) << "[" << c.name << "]";
    if (!c.name.empty()) {  // an empty file name asks for the folder alone
      EXPECT_EQ(ManifestRelativePath("Core", c.name).has_value(), c.safe) << "[" << c.name << "]";
    }
  }

  // A part's file name lands beside the installer and follows the same rule.
  CVekInstaller installer;
  installer.SetFilename("setup.msi");
  CVekPart part;
  part.SetFileName("checksum.md5");
  installer.GetParts().push_back(&part);
  EXPECT_FALSE(HasSafeNames(installer));
  installer.GetParts().clear();
}

}  // namespace

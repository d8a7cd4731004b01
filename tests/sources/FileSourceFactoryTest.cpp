// CVekFileSourceFactory: the source of each distribution kind, configured as
// every front end needs it.
#include <gtest/gtest.h>

#include <filesystem>

#include "sources/VekFileSourceFactory.h"
#include "sources/VekFileSourceFtp.h"
#include "sources/VekFileSourceHTTP.h"
#include "sources/VekFileSourceRemovable.h"
#include "tests/support/TestEnvironment.h"

namespace {

// Each name uses a different letter case, so the loop also checks that ParseDistributionKind
// accepts a kind name in any case; removable says whether the built source must be a
// CVekFileSourceRemovable.
TEST(FileSourceFactory, BuildsTheSourceOfEachKind) {
  const struct {
    const char* name;
    CVekDistributionKind kind;
    bool removable;
  } kinds[] = {{"FOLDER", CVekDistributionKind::kFolder, false},
               {"networkdrive", CVekDistributionKind::kNetworkDrive, false},
               {"Removable", CVekDistributionKind::kRemovable, true}};
  for (const auto& k : kinds) {
    // The trace tags every failure inside the loop with the case name, so a failing kind can be
    // told apart.
    SCOPED_TRACE(k.name);
    const auto kind = ParseDistributionKind(k.name);
    ASSERT_TRUE(kind.has_value());
    EXPECT_EQ(*kind, k.kind);
    CVekFileSourceSettings settings;
    settings.eKind = *kind;
    settings.arrPaths = {"/srv/a", "/srv/b"};
    settings.strDownloadDir = "/var/cache/dl";
    const auto source = CVekFileSourceFactory::Create(settings);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(dynamic_cast<CVekFileSourceRemovable*>(source.get()) != nullptr, k.removable);
    EXPECT_NE(dynamic_cast<CVekFileSourceFolder*>(source.get()), nullptr);
    const auto& paths = source->GetDistributionPath_ArrayObjects();
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0].getDistributionPath(), "/srv/a");
    EXPECT_EQ(paths[1].getDistributionPath(), "/srv/b");
    // Both configured paths must come back in their order, each with a true status.
    EXPECT_TRUE(paths[0].getStatus() && paths[1].getStatus());
    // For these local kinds the source and target manifest folders are both "/manifests/" and logs
    // go to "/logs/", while the download folder is passed through unchanged.
    EXPECT_EQ(source->GetSourceManifest(), "/manifests/");
    EXPECT_EQ(source->GetTargetManifest(), "/manifests/");
    EXPECT_EQ(source->GetTargetLog(), "/logs/");
    EXPECT_EQ(source->getDestination(), "/var/cache/dl");
  }
  // "FTP" is refused as a name; the FTP source is reached through "WEB", the last of the five
  // names listed.
  EXPECT_FALSE(ParseDistributionKind("FTP").has_value());
  EXPECT_EQ(DistributionKindNames(), (std::vector<std::string>{"FOLDER", "NETWORKDRIVE", "REMOVABLE", "HTTP", "WEB"}));
}

TEST(FileSourceFactory, NetworkSourcesListServerFoldersAndTheManifestRepository) {
  const auto kind = ParseDistributionKind("http");
  ASSERT_TRUE(kind.has_value());
  CVekFileSourceSettings settings;
  settings.eKind = *kind;
  settings.arrPaths = {"/Extra/"};
  settings.strDownloadDir = "/var/cache/dl";
  settings.httpConfig.SetDomain("updates.example");
  const auto source = CVekFileSourceFactory::Create(settings);
  ASSERT_NE(dynamic_cast<CVekFileSourceHTTP*>(source.get()), nullptr);
  const auto& paths = source->GetDistributionPath_ArrayObjects();
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0].getDistributionPath(), "/Extra/");
  // With the single path "/Extra/", the factory appends the manifest folder, so two entries come
  // back, the configured one first.
  EXPECT_EQ(paths[1].getDistributionPath(), "/Manifestfiles/") << "added when missing";
  EXPECT_EQ(source->GetSourceManifest(), "/Manifestfiles/");
  EXPECT_EQ(source->GetSourceInstaller(), "/Downloadfiles/");
  EXPECT_EQ(source->GetTargetManifest(), "/manifests/");
  EXPECT_EQ(source->GetTargetLog(), "/logs/");
  EXPECT_EQ(source->getDestination(), "/var/cache/dl");

  // A path list that already holds "/Manifestfiles/" gets nothing appended, so the count stays 1.
  settings.arrPaths = {"/Manifestfiles/"};
  EXPECT_EQ(CVekFileSourceFactory::Create(settings)->GetDistributionPath_ArrayObjects().size(), 1u);

  // An FTP distribution ("WEB") follows the same rules.
  settings.eKind = *ParseDistributionKind("web");
  settings.arrPaths = {"/Extra/"};
  const auto ftp = CVekFileSourceFactory::Create(settings);
  ASSERT_NE(dynamic_cast<CVekFileSourceFtp*>(ftp.get()), nullptr);
  ASSERT_EQ(ftp->GetDistributionPath_ArrayObjects().size(), 2u);
  EXPECT_EQ(ftp->GetDistributionPath_ArrayObjects()[1].getDistributionPath(), "/Manifestfiles/");
  EXPECT_EQ(ftp->GetSourceInstaller(), "/Downloadfiles/");
  EXPECT_EQ(ftp->getDestination(), "/var/cache/dl");
}

TEST(FileSourceFactory, ARemovableSourceNamesItsDriveWhenItCarriesNoManifests) {
  vek::test::CVekTempDir dir;
  CVekFileSourceSettings settings;
  settings.eKind = CVekDistributionKind::kRemovable;
  // The drive and the only distribution path are the same freshly made empty folder.
  settings.strDrive = dir / "usb";
  settings.arrPaths = {dir / "usb"};
  settings.strDownloadDir = dir / "dl";
  std::filesystem::create_directories(dir / "usb");
  const auto source = CVekFileSourceFactory::Create(settings);
  CVekStringArray manifests;
  // DownloadUpdateManifest fails for the empty drive, and the description then names the drive and
  // both places searched: its root and its manifests subfolder.
  EXPECT_FALSE(source->DownloadUpdateManifest(manifests, nullptr, nullptr, nullptr));
  EXPECT_EQ(source->DescribeMissingManifests().Render(), "no manifest found: the drive " + dir / "usb" +
                                                    " carries no manifests (" + dir / "usb" + "/*.xmc or " +
                                                    dir / "usb" + "/manifests/*.xmc)");
}

}  // namespace

// The administrator's overwrite file: imposed values and their locks.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "config/VekConfigurationReader.h"
#include "config/VekPropUpdateTool.h"
#include "platform/files.h"
#include "tests/support/TestEnvironment.h"

namespace {

class OverwriteReader : public ::testing::Test {
 protected:
  // Every value here is set with flag 0, so any lock seen after a read comes from the overwrite
  // file.
  OverwriteReader() {
    // What the local file gave: a user's folder distribution with two paths.
    S().SetDistribution("FOLDER", 0);
    S().AddDistributionPathArrayObjects({"/user/a", true}, 0);
    S().AddDistributionPathArrayObjects({"/user/b", false}, 0);
    S().SetUpdateCheckInterval(4, 0);
    S().SetDefaultLanguage("en", 0);
    S().SetSelectedLanguages({"en"}, 0);
  }
  // The overwrite file has no XML declaration. ReadandCompare applies it on top of the fixture's
  // root.
  int Read(const std::string& body) {
    const std::string file = dir_ / "local.overwrite.config.xml";
    EXPECT_TRUE(vek::platform::WriteFileAtomically(file, "<UpdateConfiguration>" + body +
                                                              "</UpdateConfiguration>"));
    CVekXmlConfigurationReader reader(file);
    reader.SetOptionsFile(dir_ / "config.ini");
    return reader.ReadandCompare(root_);
  }
  CVekPropInstallerSettings& S() { return *root_.GetPropInstallerSettings(); }
  // Pairs each path with its editable state, not its enabled status.
  std::vector<std::pair<std::string, bool>> Paths() {
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& p : S().GetDistributionPathArrayObjects())
      out.emplace_back(p.getDistributionPath(), p.getEditable());
    return out;
  }

  vek::test::CVekTempDir dir_;
  CVekPropUpdateTool root_{CVekPropUpdateTool::Bare()};
};

TEST_F(OverwriteReader, EmptyValuesChangeAndLockNothing) {
  // Empty elements neither change nor lock anything. The DistributionPaths list with "/x" is
  // ignored because the Distribution element is empty.
  ASSERT_EQ(Read("<UpdateInterval/><Distribution/><DefaultLanguage></DefaultLanguage>"
                 "<SelectedLanguages/><DistributionPaths><DistributionPath>/x</DistributionPath>"
                 "</DistributionPaths>"),
            CVekConfigurationReader::kReadOk);
  EXPECT_EQ(S().GetUpdateCheckInterval(), 4u);
  EXPECT_EQ(S().GetDistribution(), "FOLDER");
  EXPECT_EQ(S().GetDefaultLanguage(), "en");
  EXPECT_EQ(S().GetSelectedLanguages(), (CVekStringArray{"en"}));
  EXPECT_EQ(Paths().size(), 2u);  // an empty Distribution leaves the path list alone
  EXPECT_EQ(S().GetUpdateCheckInterval_OverwriteFlag(), 0u);
  EXPECT_EQ(S().GetDistributionPaths_OverwriteFlag(), 0u);
}

TEST_F(OverwriteReader, ImposedValuesAreLocked) {
  // Each imposed value is both set and locked. OptionalLanguages is absent from the file, so its
  // flag stays 0. SelectedHTTPConfiguration 1 is applied to the HTTP group.
  ASSERT_EQ(Read("<UpdateInterval>24</UpdateInterval><UpdateManifestInterval>2</UpdateManifestInterval>"
                 "<DefaultLanguage>de</DefaultLanguage><DefaultDirectory>/dl</DefaultDirectory>"
                 "<SelectedLanguages><Language>de</Language></SelectedLanguages>"
                 "<SyncActive>1</SyncActive><SelectedHTTPConfiguration>1</SelectedHTTPConfiguration>"
                 "<SelectedServer>5</SelectedServer><Toolname>Imposed</Toolname>"),
            CVekConfigurationReader::kReadOk);
  EXPECT_EQ(S().GetUpdateCheckInterval(), 24u);
  EXPECT_EQ(S().GetUpdateCheckInterval_OverwriteFlag(), 1u);
  EXPECT_EQ(S().GetUpdateCheckIntervalManifestFolder_OverwriteFlag(), 1u);
  EXPECT_EQ(S().GetDefaultLanguage_OverwriteFlag(), 1u);
  EXPECT_EQ(S().GetDefaultDirectory(), "/dl");
  EXPECT_EQ(S().GetDefaultDirectory_OverwriteFlag(), 1u);
  EXPECT_EQ(S().GetSelectedLanguages(), (CVekStringArray{"de"}));
  EXPECT_EQ(S().GetSelectedLangs_OverwriteFlag(), 1u);
  EXPECT_EQ(S().GetOptimalLangs_OverwriteFlag(), 0u);
  EXPECT_EQ(S().GetSyncActive_OverwriteFlag(), 1u);
  EXPECT_EQ(root_.GetPropConnectionSettingsHTTP()->GetConfigurationSelection(), 1);
  EXPECT_EQ(root_.GetPropConnectionSettings()->GetServerSelection(), 0);  // not read here
  EXPECT_EQ(root_.GetToolname(), "Imposed");
}

struct PathCase {
  const char* name;
  const char* body;
  std::vector<std::pair<std::string, bool>> paths;  // text, editable
  unsigned int flag;
};

// Without a DistributionPaths element, the list is cleared and stays unlocked. Otherwise the
// file's paths replace the list and lock it, and editable="false" marks an entry not editable.
// append="true" keeps the user's entries, skips the duplicate "/user/a" and appends new paths;
// usercontrol="true" leaves the flag at 0. append="TRUE" counts as replace, and "<auto>" is
// skipped.
const PathCase kPathCases[] = {
    {"no DistributionPaths element clears",
     "<Distribution>FOLDER</Distribution>", {}, 0},
    {"replace and lock",
     "<Distribution>FOLDER</Distribution><DistributionPaths><DistributionPath editable=\"false\">/srv/x"
     "</DistributionPath><DistributionPath>/user/a</DistributionPath></DistributionPaths>",
     {{"/srv/x", false}, {"/user/a", true}}, 1},
    {"append with user control",
     "<Distribution>FOLDER</Distribution><DistributionPaths append=\"true\" usercontrol=\"true\">"
     "<DistributionPath>/user/a</DistributionPath><DistributionPath>/srv/y</DistributionPath>"
     "</DistributionPaths>",
     {{"/user/a", true}, {"/user/b", true}, {"/srv/y", true}}, 0},
    {"append must be exactly true",
     "<Distribution>FOLDER</Distribution><DistributionPaths append=\"TRUE\">"
     "<DistributionPath>&lt;auto&gt;</DistributionPath><DistributionPath>/srv/z</DistributionPath>"
     "</DistributionPaths>",
     {{"/srv/z", true}}, 1},
    {"WEB gets the manifest folder",
     "<Distribution>WEB</Distribution><DistributionPaths><DistributionPath>/srv/w</DistributionPath>"
     "</DistributionPaths>",
     {{"/srv/w", true}, {"/Manifestfiles/", true}}, 1},
};

TEST_F(OverwriteReader, DistributionPathCases) {
  for (const PathCase& c : kPathCases) {
    SCOPED_TRACE(c.name);
    // Because the reader changes the shared root, each case resets the settings to the same two
    // user paths before reading.
    S() = CVekPropInstallerSettings();
    S().SetDistribution("FOLDER", 0);
    S().AddDistributionPathArrayObjects({"/user/a", true}, 0);
    S().AddDistributionPathArrayObjects({"/user/b", false}, 0);
    ASSERT_EQ(Read(c.body), CVekConfigurationReader::kReadOk);
    EXPECT_EQ(Paths(), c.paths);
    EXPECT_EQ(S().GetDistributionPaths_OverwriteFlag(), c.flag);
    // Every case contains a Distribution element, so the distribution is always locked.
    EXPECT_EQ(S().GetDistribution_OverwriteFlag(), 1u);
  }
}

TEST_F(OverwriteReader, RemovableTakesTheFirstPathAndLocksIt) {
  ASSERT_EQ(Read("<Distribution>REMOVABLE</Distribution><DistributionPaths>"
                 "<DistributionPath>/media/usb</DistributionPath></DistributionPaths>"),
            CVekConfigurationReader::kReadOk);
  // REMOVABLE takes the first file path as the distribution path and locks the path flag.
  EXPECT_EQ(S().GetDistributionPath(), "/media/usb");
  EXPECT_EQ(S().GetDistributionPaths_OverwriteFlag(), 1u);
  EXPECT_EQ(Paths().size(), 2u);  // the list is left as it was
}

struct OptionsCase {
  const char* body;
  int downloadOnly, autoInstallation;
  unsigned int flag;
};

TEST_F(OverwriteReader, InstallationOptionsCases) {
  const OptionsCase cases[] = {
      {"<InstallationOptions>0</InstallationOptions>", 0, 0, 1},
      {"<InstallationOptions>1</InstallationOptions>", 1, 0, 1},
      {"<InstallationOptions>2</InstallationOptions>", 0, 1, 1},
      {"<InstallationOptions>3</InstallationOptions>", 0, 1, 0},
      {"<DownloadOnly>1</DownloadOnly>", 1, 0, 1},
      {"<DownloadOnly>1</DownloadOnly><InstallationOptions>3</InstallationOptions>", 0, 1, 0},
      {"<InstallationOptions>9</InstallationOptions>", 0, 0, 0},
  };
  for (const OptionsCase& c : cases) {
    SCOPED_TRACE(c.body);
    // A fresh root per case keeps results from carrying over; the reader reads o.xml only when
    // ReadandCompare is called.
    CVekPropUpdateTool root(CVekPropUpdateTool::Bare());
    CVekXmlConfigurationReader reader(dir_ / "o.xml");
    ASSERT_TRUE(vek::platform::WriteFileAtomically(
        dir_ / "o.xml", std::string("<UpdateConfiguration>") + c.body + "</UpdateConfiguration>"));
    // InstallationOptions 0, 1 or 2, or a DownloadOnly element alone, sets the mode and locks it.
    // 3 turns on automatic installation without locking and also overrides DownloadOnly 1. 9 sets
    // nothing and locks nothing.
    ASSERT_EQ(reader.ReadandCompare(root), CVekConfigurationReader::kReadOk);
    EXPECT_EQ(root.GetPropInstallerSettings()->GetDownloadOnly(), c.downloadOnly);
    EXPECT_EQ(root.GetPropInstallerSettings()->GetAUTOInstallation(), c.autoInstallation);
    EXPECT_EQ(root.GetPropInstallerSettings()->GetInstallerStettings_OverwriteFlag(), c.flag);
  }
}

}  // namespace

// Reading the user's local configuration file into the settings root.
#include <gtest/gtest.h>

#include <string>

#include "config/VekConfigurationReader.h"
#include "config/VekPropUpdateTool.h"
#include "platform/files.h"
#include "tests/support/TestEnvironment.h"

namespace {

// A complete profile named "Office" with every proxy and SOCKS field, used for both FTP and HTTP
// profiles.
const char kProfile[] =
    "<Configurationname>Office</Configurationname><UseProxy>yes</UseProxy>"
    "<ProxyHost>proxy</ProxyHost><ProxyUsername>pu</ProxyUsername>"
    "<ProxyPassword>pp</ProxyPassword><ProxyPort>3128</ProxyPort><ProxyType>1</ProxyType>"
    "<SocksVersion>5</SocksVersion><SocksHost>socks</SocksHost><SocksUsername>su</SocksUsername>"
    "<SocksPassword>sp</SocksPassword><SocksPort>1080</SocksPort>";

class LocalReader : public ::testing::Test {
 protected:
  // Reads `body` (inside UpdateConfiguration) as the local file.
  int ReadBody(const std::string& body) {
    // Each call overwrites the same local file, and results accumulate in the fixture's shared
    // root.
    const std::string file = dir_ / "local.config.xml";
    EXPECT_TRUE(vek::platform::WriteFileAtomically(
        file, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<UpdateConfiguration>" + body +
                  "</UpdateConfiguration>"));
    CVekXmlConfigurationReader reader(file);
    reader.SetOptionsFile(dir_ / "config.ini");  // absent unless a test writes it
    return reader.Read(root_);
  }
  // Returns a reference into the root, so values read from it reflect the latest read.
  CVekPropInstallerSettings& Installer() { return *root_.GetPropInstallerSettings(); }

  vek::test::CVekTempDir dir_;
  CVekPropUpdateTool root_{CVekPropUpdateTool::Bare()};
};

// With no interval elements, the update interval becomes 1 and the manifest-folder interval 0.
TEST_F(LocalReader, MissingIntervalsDefaultToOneAndZero) {
  ASSERT_EQ(ReadBody("<InstallerSettings/>"), CVekConfigurationReader::kReadOk);
  EXPECT_EQ(Installer().GetUpdateCheckInterval(), 1u);
  EXPECT_EQ(Installer().GetUpdateCheckIntervalManifestFolder(), 0u);
}

// Numbers take their leading digits: "24h" gives 24 and "x" gives 0. SelectedHTTPServer 2 is
// stored even though no HTTP servers exist.
TEST_F(LocalReader, NumbersReadTheirLeadingDigits) {
  ASSERT_EQ(ReadBody("<UpdateInterval>24h</UpdateInterval><UpdateManifestInterval>x</UpdateManifestInterval>"
                     "<SelectedHTTPServer>2</SelectedHTTPServer><SyncActive>1</SyncActive>"),
            CVekConfigurationReader::kReadOk);
  EXPECT_EQ(Installer().GetUpdateCheckInterval(), 24u);
  EXPECT_EQ(Installer().GetUpdateCheckIntervalManifestFolder(), 0u);
  EXPECT_EQ(root_.GetPropConnectionSettingsHTTP()->GetServerSelection(), 2);
  EXPECT_EQ(Installer().GetSyncActive(), 1);
}

// The same profile, with UseProxy yes, goes to both groups. In the FTP copy, UseIEProxy yes forces
// UseProxy to 0. The HTTP copy has no UseIEProxy element and is still accepted, with UseIEProxy 0
// and UseProxy 1.
TEST_F(LocalReader, SystemProxyWinsAndUseIEProxyIsOptional) {
  ASSERT_EQ(ReadBody(std::string("<Configurations><Configuration>") + kProfile +
                     "<UseIEProxy>yes</UseIEProxy></Configuration><HTTP-Configuration>" + kProfile +
                     "</HTTP-Configuration></Configurations>"),
            CVekConfigurationReader::kReadOk);
  const auto& ftp = root_.GetPropConnectionSettings()->GetConfigurations();
  const auto& http = root_.GetPropConnectionSettingsHTTP()->GetConfigurations();
  ASSERT_EQ(ftp.size(), 1u);
  ASSERT_EQ(http.size(), 1u);
  EXPECT_EQ(ftp[0].GetUseIEProxy(), 1);
  EXPECT_EQ(ftp[0].GetUseProxy(), 0);
  EXPECT_EQ(http[0].GetUseIEProxy(), 0);
  EXPECT_EQ(http[0].GetUseProxy(), 1);
  EXPECT_EQ(http[0].GetSocksVersion(), 5);
  EXPECT_EQ(http[0].GetSocksPort(), 1080u);
}

TEST_F(LocalReader, ProfileWithoutProxyPortLeavesRootUntouched) {
  root_.GetPropInstallerSettings()->SetDistribution("FOLDER", 0);
  std::string profile = kProfile;
  // Erases exactly the ProxyPort element's text, so the profile lacks only that field.
  profile.erase(profile.find("<ProxyPort>"), std::string("<ProxyPort>3128</ProxyPort>").size());
  // The missing port rejects the whole file. Distribution "HTTP" from the same file is therefore
  // not applied, and no profile is added.
  EXPECT_EQ(ReadBody("<Distribution>HTTP</Distribution><Configurations><Configuration>" + profile +
                     "</Configuration></Configurations>"),
            CVekConfigurationReader::kReadIncomplete);
  EXPECT_EQ(Installer().GetDistribution(), "FOLDER");
  EXPECT_TRUE(root_.GetPropConnectionSettings()->GetConfigurations().empty());
}

TEST_F(LocalReader, MissingAndMalformedFiles) {
  CVekXmlConfigurationReader missing(dir_ / "none.xml");
  root_.SetToolname("Kept");
  // A missing file is reported as kReadNoFile. A file that fails to load gives kReadLoadFailed and
  // is deleted. Neither case touches the root.
  EXPECT_EQ(missing.Read(root_), CVekConfigurationReader::kReadNoFile);
  const std::string bad = dir_ / "bad.xml";
  ASSERT_TRUE(vek::platform::WriteFileAtomically(bad, "<UpdateConfiguration><Toolname>x"));
  CVekXmlConfigurationReader reader(bad);
  EXPECT_EQ(reader.Read(root_), CVekConfigurationReader::kReadLoadFailed);
  EXPECT_FALSE(vek::platform::FileExists(bad));  // the unloadable file is deleted
  EXPECT_EQ(root_.GetToolname(), "Kept");
}

struct PathCase {
  const char* name;
  const char* body;
  std::vector<std::pair<std::string, bool>> paths;  // text, enabled
};

// Paths of "<auto>", whitespace or empty text are skipped. A path without a status attribute is
// enabled, while status "false" and status "TRUE" both disable it. WEB appends an enabled
// "/Manifestfiles/", HTTP keeps an existing one without adding another, and REMOVABLE keeps no
// list.
const PathCase kPathCases[] = {
    {"placeholders skipped, status rules",
     "<Distribution>FOLDER</Distribution><DistributionPaths><DistributionPath>&lt;auto&gt;</DistributionPath>"
     "<DistributionPath> </DistributionPath><DistributionPath></DistributionPath>"
     "<DistributionPath>/a</DistributionPath><DistributionPath status=\"false\">/b</DistributionPath>"
     "<DistributionPath status=\"TRUE\">/c</DistributionPath></DistributionPaths>",
     {{"/a", true}, {"/b", false}, {"/c", false}}},
    {"WEB adds the manifest folder",
     "<Distribution>WEB</Distribution><DistributionPaths><DistributionPath>/x</DistributionPath></DistributionPaths>",
     {{"/x", true}, {"/Manifestfiles/", true}}},
    {"HTTP keeps a present manifest folder",
     "<Distribution>HTTP</Distribution><DistributionPaths><DistributionPath status=\"false\">/Manifestfiles/"
     "</DistributionPath></DistributionPaths>",
     {{"/Manifestfiles/", false}}},
    {"FOLDER adds none", "<Distribution>FOLDER</Distribution>", {}},
    {"REMOVABLE keeps no list",
     "<Distribution>REMOVABLE</Distribution><DistributionPaths><DistributionPath>/media/usb</DistributionPath>"
     "</DistributionPaths>",
     {}},
};

TEST_F(LocalReader, DistributionPathCases) {
  // All cases share one root, yet every list matches exactly, so each read replaces the path list
  // rather than appending to it. The flag stays 0 because the local file never locks.
  for (const PathCase& c : kPathCases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(ReadBody(c.body), CVekConfigurationReader::kReadOk);
    const auto& list = Installer().GetDistributionPathArrayObjects();
    ASSERT_EQ(list.size(), c.paths.size());
    for (size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i].getDistributionPath(), c.paths[i].first);
      EXPECT_EQ(list[i].getStatus(), c.paths[i].second);
    }
    EXPECT_EQ(Installer().GetDistributionPaths_OverwriteFlag(), 0u);
  }
  // The last case, REMOVABLE, stored its single path as the distribution path instead of keeping
  // it in the list.
  EXPECT_EQ(Installer().GetDistributionPath(), "/media/usb");
}

struct OptionsCase {
  const char* body;
  int downloadOnly, autoInstallation;
};

TEST_F(LocalReader, InstallationOptionsCases) {
  // The cases run in order on the same root. InstallationOptions overrides the DownloadOnly
  // element: 0 turns both off, 1 means download only and 2 means automatic installation. With 3,
  // the DownloadOnly element's 1 stands and automatic installation ends off; 7 leaves both off.
  // The flag stays 0 throughout.
  const OptionsCase cases[] = {
      {"<DownloadOnly>1</DownloadOnly>", 1, 0},
      {"<DownloadOnly>1</DownloadOnly><InstallationOptions>0</InstallationOptions>", 0, 0},
      {"<InstallationOptions>1</InstallationOptions>", 1, 0},
      {"<InstallationOptions>2</InstallationOptions>", 0, 1},
      {"<DownloadOnly>1</DownloadOnly><InstallationOptions>3</InstallationOptions>", 1, 0},
      {"<InstallationOptions>7</InstallationOptions>", 0, 0},
  };
  for (const OptionsCase& c : cases) {
    SCOPED_TRACE(c.body);
    ASSERT_EQ(ReadBody(c.body), CVekConfigurationReader::kReadOk);
    EXPECT_EQ(Installer().GetDownloadOnly(), c.downloadOnly);
    EXPECT_EQ(Installer().GetAUTOInstallation(), c.autoInstallation);
    EXPECT_EQ(Installer().GetInstallerStettings_OverwriteFlag(), 0u);
  }
}

TEST_F(LocalReader, LanguagesToolnameAndOptionsFile) {
  // The options file is written before the read, so the reader applies its ManifestfilesVisible=0
  // as part of Read.
  ASSERT_TRUE(vek::platform::WriteFileAtomically(dir_ / "config.ini", "ManifestfilesVisible=0\n"));
  ASSERT_EQ(ReadBody("<Toolname>VekUpdateTool</Toolname><InstallerSettings><SelectedLanguages>"
                     "<Language>en</Language><Language></Language><Language>de</Language>"
                     "</SelectedLanguages><OptionalLanguages><Language>fr</Language></OptionalLanguages>"
                     "<DefaultLanguage>en</DefaultLanguage><DefaultDirectory>/dl</DefaultDirectory>"
                     "</InstallerSettings>"),
            CVekConfigurationReader::kReadOk);
  EXPECT_EQ(root_.GetToolname(), "VekUpdateTool");
  // An empty Language element is kept as an empty string in its position.
  EXPECT_EQ(Installer().GetSelectedLanguages(), (CVekStringArray{"en", "", "de"}));
  EXPECT_EQ(Installer().GetOptionalLanguages(), (CVekStringArray{"fr"}));
  EXPECT_EQ(Installer().GetDefaultLanguage(), "en");
  EXPECT_EQ(Installer().GetDefaultDirectory(), "/dl");
  EXPECT_EQ(Installer().GetManifestfilesVisible(), 0);
}

}  // namespace

// Reading the configuration folder: local, then global, then overwrite, and
// storing what the overwrite file imposed.
#include <gtest/gtest.h>

#include <string>

#include "config/VekConfigurationReader.h"
#include "config/VekConfigurationWriter.h"
#include "config/VekPropUpdateTool.h"
#include "engine/VekUpdateUtils.h"
#include "platform/files.h"
#include "tests/support/TestEnvironment.h"

namespace {

const char kProfile[] =
    "<UseProxy>no</UseProxy><ProxyHost/><ProxyUsername/><ProxyPassword/><ProxyPort>0</ProxyPort>"
    "<ProxyType>0</ProxyType><SocksVersion>0</SocksVersion><SocksHost/><SocksUsername/>"
    "<SocksPassword/><SocksPort>0</SocksPort>";

class Layering : public ::testing::Test {
 protected:
  // Writes the plain XML atomically, then encrypts that file in place, with a return of 0 counting
  // as success. A failed ASSERT here only returns from this helper, so the test body carries on
  // after it.
  void WriteEncrypted(const std::string& name, const std::string& xml) {
    const std::string path = dir_ / name;
    ASSERT_TRUE(vek::platform::WriteFileAtomically(path, xml));
    ASSERT_EQ(CVekUpdateUtils::EncryptFileW(path), 0);
  }
  // Builds a minimal user model and stores it encrypted as local.config.xmc: one profile "Mine" in
  // both profile lists, FOLDER distribution, English, and the single path "/user". These are the
  // values the global and overwrite files are later expected to extend or replace.
  void WriteLocal() {
    CVekPropUpdateTool user(CVekPropUpdateTool::Bare());
    CVekConfiguration profile;
    profile.SetConfigurationname("Mine");
    user.GetPropConnectionSettings()->SetConfigurations({profile});
    user.GetPropConnectionSettingsHTTP()->SetConfigurations({profile});
    user.GetPropInstallerSettings()->SetDistribution("FOLDER", 0);
    user.GetPropInstallerSettings()->SetDefaultLanguage("en", 0);
    user.GetPropInstallerSettings()->AddDistributionPathArrayObjects({"/user", true}, 0);
    ASSERT_TRUE(CVekXmlConfigurationWriter(dir_ / "local.config.xmc").WriteEnc(user));
  }

  vek::test::CVekMachineRoot machine_;
  vek::test::CVekTempDir dir_;
};

// The global file adds a server and a second profile, "Global". The overwrite file imposes German,
// FOLDER and a single distribution path.
TEST_F(Layering, GlobalAppendsOverwriteLocksAndIsStored) {
  WriteLocal();
  WriteEncrypted("global.config.xmc",
                 std::string("<UpdateConfiguration><Servers><HTTP-Server><Servername>H</Servername>"
                             "</HTTP-Server></Servers><Configurations><Configuration>"
                             "<Configurationname>Global</Configurationname>") +
                     kProfile + "</Configuration></Configurations></UpdateConfiguration>");
  WriteEncrypted("local.overwrite.config.xmc",
                 "<UpdateConfiguration><DefaultLanguage>de</DefaultLanguage>"
                 "<Distribution>FOLDER</Distribution><DistributionPaths>"
                 "<DistributionPath>/srv/imposed</DistributionPath></DistributionPaths></UpdateConfiguration>");
  const std::string globalBytes = vek::platform::ReadWholeFile(dir_ / "global.config.xmc").value();

  // Nothing read at construction, but allowed to store what is imposed.
  CVekPropUpdateTool root(CVekPropStartup{false, true, false});
  root.SetWriteConfig(false);
  root.GetAppDataPath() = dir_.Path();
  // The returned list holds one entry per file that failed to read, so empty means every present
  // file was read.
  EXPECT_TRUE(root.fn_ReadConfigFiles(dir_.Path()).empty());
  const auto& profiles = root.GetPropConnectionSettingsHTTP()->GetConfigurations();
  // Order matters: the local profile comes first and the global one is appended after it.
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_EQ(profiles[0].GetConfigurationname(), "Mine");
  EXPECT_EQ(profiles[1].GetConfigurationname(), "Global");
  EXPECT_EQ(root.GetPropConnectionSettingsHTTP()->GetServer().size(), 1u);
  const CVekPropInstallerSettings& s = *root.GetPropInstallerSettings();
  EXPECT_EQ(s.GetDefaultLanguage(), "de");
  // Flag 1 marks the default language as imposed by the overwrite file, not chosen by the user.
  EXPECT_EQ(s.GetDefaultLanguage_OverwriteFlag(), 1u);
  // The imposed path replaces the local "/user" entry rather than joining it, so exactly one path
  // remains.
  ASSERT_EQ(s.GetDistributionPathArrayObjects().size(), 1u);
  EXPECT_EQ(s.GetDistributionPathArrayObjects()[0].getDistributionPath(), "/srv/imposed");

  // Stored at once: the local file and the registry hold the imposed values,
  // only the first (local) profile went into the local file, and the global
  // file is untouched.
  std::string language;
  CVekUpdateUtils::GetDefaultLangFromRegistry(language);
  EXPECT_EQ(language, "de");
  EXPECT_EQ(vek::platform::ReadWholeFile(dir_ / "global.config.xmc").value(), globalBytes);
  CVekPropUpdateTool fresh(CVekPropUpdateTool::Bare());
  CVekXmlConfigurationReader reader(dir_ / "local.config.xmc");
  ASSERT_EQ(reader.ReadEnc(fresh), CVekConfigurationReader::kReadOk);
  EXPECT_EQ(fresh.GetPropInstallerSettings()->GetDefaultLanguage(), "de");
  ASSERT_EQ(fresh.GetPropConnectionSettingsHTTP()->GetConfigurations().size(), 1u);
  EXPECT_EQ(fresh.GetPropConnectionSettingsHTTP()->GetConfigurations()[0].GetConfigurationname(), "Mine");

  // The store rewrote the local file, so the next pass parses it again; the
  // global entries must then be appended again, not lost.
  EXPECT_TRUE(root.fn_ReadConfigFiles(dir_.Path()).empty());
  // Still one server after the second pass, so the global entries were appended again without
  // being doubled.
  EXPECT_EQ(root.GetPropConnectionSettingsHTTP()->GetServer().size(), 1u);
  EXPECT_EQ(root.GetPropConnectionSettingsHTTP()->GetConfigurations().size(), 2u);
  EXPECT_EQ(root.GetPropInstallerSettings()->GetDefaultLanguage(), "de");
  EXPECT_EQ(root.GetPropInstallerSettings()->GetDefaultLanguage_OverwriteFlag(), 1u);
  // Nothing changed since: the next pass parses nothing.
  root.ResetConfigFilesChangedSinceLastRead();
  EXPECT_TRUE(root.fn_ReadConfigFiles(dir_.Path()).empty());
  // With the change counter reset and no file touched, the counter stays at 0 and the server count
  // is unchanged.
  EXPECT_EQ(root.GetConfigFilesChangedSinzeLastRead(), 0);
  EXPECT_EQ(root.GetPropConnectionSettingsHTTP()->GetServer().size(), 1u);
}

TEST_F(Layering, UnreadableLocalFileIsSkippedAndTheOthersAreRead) {
  // Truncated XML with no closing tags: the file decrypts but cannot be loaded as XML.
  WriteEncrypted("local.config.xmc", "<UpdateConfiguration><Toolname>x");  // not well-formed
  WriteEncrypted("global.config.xmc",
                 "<UpdateConfiguration><Servers><HTTP-Server><Servername>H</Servername>"
                 "</HTTP-Server></Servers></UpdateConfiguration>");
  CVekPropUpdateTool root(CVekPropUpdateTool::Bare());
  // Each failure pairs the file's path with the reader's result code.
  const auto failures = root.fn_ReadConfigFiles(dir_.Path());
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].first, dir_ / "local.config.xmc");
  EXPECT_EQ(failures[0].second, CVekConfigurationReader::kReadLoadFailed);
  // A file that fails to load is left in place, not deleted.
  EXPECT_TRUE(vek::platform::FileExists(dir_ / "local.config.xmc"));
  // The global server is still read, so one bad file does not stop the pass.
  EXPECT_EQ(root.GetPropConnectionSettingsHTTP()->GetServer().size(), 1u);
}

}  // namespace

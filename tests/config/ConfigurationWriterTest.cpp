// The local configuration file as written: exact bytes, escapes, and the
// round trip through the readers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/VekConfigurationReader.h"
#include "config/VekConfigurationWriter.h"
#include "config/VekPropUpdateTool.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tests/support/TestEnvironment.h"

namespace {

CVekConfiguration Profile(const std::string& name) {
  CVekConfiguration p;
  p.SetConfigurationname(name);
  p.SetUseProxy(5);  // any non-zero value is "yes"
  p.SetUseIEProxy(0);
  p.SetProxyHost("proxy");
  p.SetProxyPassword("pw");
  p.SetProxyPort("3128");
  p.SetProxyType(1);
  p.SetSocksVersion(5);
  p.SetSocksPort(static_cast<unsigned int>(-1));
  return p;
}

void Fill(CVekPropUpdateTool& root) {
  root.SetToolname("VekUpdateTool");
  root.GetPropConnectionSettings()->SetConfigurations({Profile("Office"), Profile("Global1"), Profile("Global2")});
  root.GetPropConnectionSettingsHTTP()->SetConfigurations({Profile("Web")});
  root.GetPropConnectionSettingsHTTP()->SetServerSelection(1);
  CVekPropInstallerSettings& s = *root.GetPropInstallerSettings();
  s.SetUpdateCheckInterval(4, 0);
  s.SetUpdateCheckIntervalManifestFolder(1, 0);
  s.SetDefaultLanguage("en", 0);
  s.SetSelectedLanguages({"en", "de"}, 0);
  s.SetDefaultDirectory("/dl", 0);
  s.SetDistribution("WEB", 0);
  s.SetDistributionPathArrayObjects({{"/srv/a", true, true}, {"/Manifestfiles/", false, false}}, 0);
  s.SetDownloadOnly(1, 0);
  s.SetSyncActive(1, 0);
}

const char kProfileOffice[] =
    "\r\n        <Configuration>"
    "\r\n            <Configurationname>Office</Configurationname>"
    "\r\n            <UseProxy>yes</UseProxy>"
    "\r\n            <UseIEProxy>no</UseIEProxy>"
    "\r\n            <ProxyHost>proxy</ProxyHost>"
    "\r\n            <ProxyUsername></ProxyUsername>"
    "\r\n            <ProxyPassword>pw</ProxyPassword>"
    "\r\n            <ProxyPort>3128</ProxyPort>"
    "\r\n            <ProxyType>1</ProxyType>"
    "\r\n            <SocksVersion>5</SocksVersion>"
    "\r\n            <SocksHost></SocksHost>"
    "\r\n            <SocksUsername></SocksUsername>"
    "\r\n            <SocksPassword></SocksPassword>"
    "\r\n            <SocksPort>-1</SocksPort>"
    "\r\n        </Configuration>";

TEST(ConfigurationWriter, ExactBytesOfAFullModel) {
  CVekPropUpdateTool root(CVekPropUpdateTool::Bare());
  Fill(root);
  std::string http = kProfileOffice;
  http.replace(http.find("Office"), 6, "Web");
  http.replace(http.find("<Configuration>"), 15, "<HTTP-Configuration>");
  http.replace(http.find("</Configuration>"), 16, "</HTTP-Configuration>");
  const std::string expected =
      std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<UpdateConfiguration>"
                  "\r\n    <Toolname>VekUpdateTool</Toolname>"
                  "\r\n    <Configurations>") +
      kProfileOffice + http +
      "\r\n    </Configurations>"
      "\r\n    <SelectedConfiguration>0</SelectedConfiguration>"
      "\r\n    <SelectedServer>0</SelectedServer>"
      "\r\n    <SelectedHTTPConfiguration>0</SelectedHTTPConfiguration>"
      "\r\n    <SelectedHTTPServer>1</SelectedHTTPServer>"
      "\r\n    <InstallerSettings>"
      "\r\n        <UpdateInterval>4</UpdateInterval>"
      "\r\n        <UpdateManifestInterval>1</UpdateManifestInterval>"
      "\r\n        <DefaultLanguage>en</DefaultLanguage>"
      "\r\n        <SelectedLanguages>\r\n            <Language>en</Language>\r\n            <Language>de</Language>"
      "\r\n        </SelectedLanguages>"
      "\r\n        <OptionalLanguages>\r\n            \r\n        </OptionalLanguages>"
      "\r\n        <DefaultDirectory>/dl</DefaultDirectory>"
      "\r\n        <Distribution>WEB</Distribution>"
      "\r\n        <DistributionPaths>\r\n        "
      "<DistributionPath status=\"true\" editable=\"true\">/srv/a</DistributionPath>"
      "<DistributionPath status=\"false\" editable=\"false\">/Manifestfiles/</DistributionPath>"
      "</DistributionPaths>"
      "\r\n        <InstallationOptions>1</InstallationOptions><SyncActive>1</SyncActive>"
      "\r\n    </InstallerSettings>"
      "\r\n</UpdateConfiguration>";
  EXPECT_EQ(CVekXmlConfigurationWriter("unused").BuildXml(root), expected);
}

TEST(ConfigurationWriter, EscapesAndLineEnds) {
  const std::pair<std::string, std::string> cases[] = {
      {"a<b & 'c'", "a&lt;b &amp; &apos;c&apos;"},
      {"x\"y>z", "x&quot;y&gt;z"},
      {"one\r\ntwo\nthree", "one two three"},
      {"&amp;", "&amp;amp;"},
  };
  for (const auto& [in, out] : cases) {
    CVekXmlFileBuilder b;
    b.WriteText(in);
    EXPECT_EQ(b.GetXmlFile(), out) << in;
  }
  std::string kept = "a\nb";
  CVekXmlFileBuilder::XmlEscape(kept, false);
  EXPECT_EQ(kept, "a\nb");
}

struct ModeCase {
  const char* distribution;
  int downloadOnly, autoInstallation;
  const char* paths;
  const char* options;
};

TEST(ConfigurationWriter, DistributionAndInstallationOptionCases) {
  const ModeCase cases[] = {
      {"REMOVABLE", 0, 0, "<DistributionPath>/media/usb</DistributionPath></DistributionPaths>",
       "<InstallationOptions>0</InstallationOptions>"},
      {"NETWORKDRIVE", 1, 1, "<DistributionPath>/media/usb</DistributionPath></DistributionPaths>",
       "<InstallationOptions>0</InstallationOptions>"},
      {"FOLDER", 0, 1, "<DistributionPath status=\"true\" editable=\"true\">/a</DistributionPath></DistributionPaths>",
       "<InstallationOptions>2</InstallationOptions>"},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.distribution);
    CVekPropUpdateTool root(CVekPropUpdateTool::Bare());
    CVekPropInstallerSettings& s = *root.GetPropInstallerSettings();
    s.SetDistribution(c.distribution, 0);
    s.SetDistributionPath("/media/usb", 0);
    s.AddDistributionPathArrayObjects({"/a", true}, 0);
    s.SetDownloadOnly(c.downloadOnly, 0);
    s.SetAUTOInstallation(c.autoInstallation, 0);
    const std::string xml = CVekXmlConfigurationWriter("unused").BuildXml(root);
    EXPECT_NE(xml.find(std::string("<DistributionPaths>\r\n        ") + c.paths), std::string::npos) << xml;
    EXPECT_NE(xml.find(c.options), std::string::npos) << xml;
  }
}

TEST(ConfigurationWriter, WriteThenReadGivesTheSameSettings) {
  vek::test::CVekMachineRoot machine;
  vek::test::CVekTempDir dir;
  const std::string local = dir / "local.config.xmc";
  const std::string global = dir / "global.config.xmc";
  ASSERT_TRUE(vek::platform::WriteFileAtomically(global, "global bytes"));

  const size_t tempEntries = vek::platform::ListDirectory(vek::platform::GetTempFolder()).size();
  CVekPropUpdateTool written(CVekPropUpdateTool::Bare());
  Fill(written);
  ASSERT_TRUE(CVekXmlConfigurationWriter(local).WriteEnc(written));
  // The profiles hold a proxy password: owner only.
  EXPECT_EQ(std::filesystem::status(local).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_TRUE(CVekXmlConfigurationWriterGlobal(global).WriteEnc(written));
  EXPECT_EQ(vek::platform::ReadWholeFile(global).value_or(""), "global bytes");
  EXPECT_EQ(vek::platform::ListDirectory(vek::platform::GetTempFolder()).size(), tempEntries);

  CVekPropUpdateTool read(CVekPropUpdateTool::Bare());
  CVekXmlConfigurationReader reader(local);
  reader.SetOptionsFile(dir / "config.ini");
  ASSERT_EQ(reader.ReadEnc(read), CVekConfigurationReader::kReadOk);
  EXPECT_EQ(read.GetToolname(), "VekUpdateTool");
  EXPECT_TRUE(read.GetPropInstallerSettings()->Compare(written.GetPropInstallerSettings()));
  EXPECT_TRUE(read.GetPropConnectionSettingsHTTP()->Compare(written.GetPropConnectionSettingsHTTP()) ==
              false);  // UseProxy 5 reads back as 1
  const auto& ftp = read.GetPropConnectionSettings()->GetConfigurations();
  ASSERT_EQ(ftp.size(), 1u);  // only the first profile is the user's
  EXPECT_EQ(ftp[0].GetConfigurationname(), "Office");
  EXPECT_EQ(ftp[0].GetUseProxy(), 1);
  EXPECT_EQ(ftp[0].GetSocksPort(), static_cast<unsigned int>(-1));
  EXPECT_EQ(read.GetPropConnectionSettingsHTTP()->GetServerSelection(), 1);
}

}  // namespace

namespace {

TEST(ConfigurationWriter, FileWithoutPasswordStaysReadable) {
  vek::test::CVekMachineRoot machine;
  vek::test::CVekTempDir dir;
  const std::string local = dir / "local.config.xmc";
  CVekPropUpdateTool root(CVekPropUpdateTool::Bare());
  CVekConfiguration direct;
  direct.SetConfigurationname("Direct");
  root.GetPropConnectionSettings()->SetConfigurations({direct});
  ASSERT_TRUE(CVekXmlConfigurationWriter(local).WriteEnc(root));
  EXPECT_EQ(std::filesystem::status(local).permissions() & std::filesystem::perms::group_read,
            std::filesystem::perms::group_read);
  // A password set later takes the file to its owner.
  root.GetPropConnectionSettings()->GetConfigurations()[0].SetSocksPassword("s");
  ASSERT_TRUE(CVekXmlConfigurationWriter(local).WriteEnc(root));
  EXPECT_EQ(std::filesystem::status(local).permissions() & std::filesystem::perms::group_read,
            std::filesystem::perms::none);
}

}  // namespace

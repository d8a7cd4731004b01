// The local configuration file as written: exact bytes, escapes, and the
// round trip through the readers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/VekConfigurationReader.h"
#include "config/VekConfigurationWriter.h"
#include "config/VekPropUpdateTool.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tests/support/TestEnvironment.h"

namespace {

// Builds a profile with proxy fields that test the writer's conversions. UseProxy 5 must come out
// as "yes". SocksPort is -1 cast to unsigned, the largest unsigned value, which kProfileOffice
// expects written as "-1".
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

// Fills every section of the model with non-default values. Of the three FTP-side profiles, only
// "Office" appears in the expected bytes, and HTTP server selection 1 becomes SelectedHTTPServer
// 1.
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

// Exact bytes of the "Office" profile as written: CRLF line ends, four spaces per nesting level,
// and empty strings as an open/close tag pair with nothing between them.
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
  // Derives the HTTP profile from the Office bytes. The first "Office" (6 characters) is the name.
  // find("<Configuration>") (15 characters) needs the '>' straight after, so it skips
  // "<Configurationname>" and hits the opening tag. Likewise "</Configuration>" (16 characters)
  // skips "</Configurationname>".
  http.replace(http.find("Office"), 6, "Web");
  http.replace(http.find("<Configuration>"), 15, "<HTTP-Configuration>");
  http.replace(http.find("</Configuration>"), 16, "</HTTP-Configuration>");
  // The HTTP profile sits inside the same Configurations element, after the FTP one. DownloadOnly
  // 1 without AUTOInstallation gives InstallationOptions 1. OptionalLanguages, though empty, still
  // gets an indented blank line. The DistributionPaths entries stay on one line.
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
  // No file is written here; only the string returned by BuildXml is compared, so the path passed
  // to the writer does not matter.
  EXPECT_EQ(CVekXmlConfigurationWriter("unused").BuildXml(root), expected);
}

TEST(ConfigurationWriter, EscapesAndLineEnds) {
  // The five XML special characters become entities. A CRLF pair and a lone LF each become one
  // space, so "one\r\ntwo\nthree" gives "one two three". An existing entity is escaped again, so
  // "&amp;" becomes "&amp;amp;".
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
  // XmlEscape works in place, and with false as its second argument a newline is kept as is.
  CVekXmlFileBuilder::XmlEscape(kept, false);
  EXPECT_EQ(kept, "a\nb");
}

// The whole file as written, from tests/config/golden/<name>.
std::string Golden(const std::string& name) {
  return vek::platform::ReadWholeFile(std::string(VEK_SOURCE_DIR) + "/tests/config/golden/" + name).value_or("");
}

// One golden file per case: the distribution decides between the removable
// drive's path and the path list (a network drive keeps its list, which the
// reader takes from it), and DownloadOnly and AUTOInstallation become one
// InstallationOptions value (both set reads as 0).
TEST(ConfigurationWriter, DistributionAndInstallationOptionCases) {
  const struct {
    const char* golden;
    const char* distribution;
    int downloadOnly, autoInstallation;
  } cases[] = {
      {"removable-ask.xml", "REMOVABLE", 0, 0},
      {"networkdrive-both-modes.xml", "NETWORKDRIVE", 1, 1},
      {"folder-automatic.xml", "FOLDER", 0, 1},
      {"http-download-only.xml", "HTTP", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    CVekPropUpdateTool root(CVekPropUpdateTool::Bare());
    CVekPropInstallerSettings& s = *root.GetPropInstallerSettings();
    s.SetDistribution(c.distribution, 0);
    // Every case sets both the removable path and a two-entry list, so each golden file shows
    // which of the two its distribution chose. "/b & c" also checks the ampersand escape.
    s.SetDistributionPath("/media/usb", 0);
    s.AddDistributionPathArrayObjects({"/a", true}, 0);
    s.AddDistributionPathArrayObjects({"/b & c", false}, 0);
    s.SetDownloadOnly(c.downloadOnly, 0);
    s.SetAUTOInstallation(c.autoInstallation, 0);
    const std::string expected = Golden(c.golden);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(CVekXmlConfigurationWriter("unused").BuildXml(root), expected);

    // Read back, each distribution keeps its paths.
    vek::test::CVekTempDir dir;
    // The golden bytes are stored unencrypted, so they are read back with Read rather than
    // ReadEnc.
    ASSERT_TRUE(vek::platform::WriteFileAtomically(dir / "local.xml", expected));
    CVekPropUpdateTool read(CVekPropUpdateTool::Bare());
    CVekXmlConfigurationReader reader(dir / "local.xml");
    reader.SetOptionsFile(dir / "config.ini");
    ASSERT_EQ(reader.Read(read), CVekConfigurationReader::kReadOk);
    const CVekPropInstallerSettings& back = *read.GetPropInstallerSettings();
    // A removable drive keeps only its single path, so the path list is not checked in that case.
    if (std::string(c.distribution) == "REMOVABLE") {
      EXPECT_EQ(back.GetDistributionPath(), "/media/usb");
      continue;
    }
    std::vector<std::string> paths;
    for (const CVekDistributionPath& p : back.GetDistributionPathArrayObjects())
      paths.push_back(p.getDistributionPath() + (p.getStatus() ? "" : " off"));
    std::vector<std::string> written{"/a", "/b & c off"};
    if (std::string(c.distribution) == "HTTP") written.push_back("/Manifestfiles/");  // added by the reader
    EXPECT_EQ(paths, written);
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
  // Compare must fail here: UseProxy was set to 5 but reads back as 1, so the HTTP profiles
  // differ.
  EXPECT_TRUE(read.GetPropConnectionSettingsHTTP()->Compare(written.GetPropConnectionSettingsHTTP()) ==
              false);  // UseProxy 5 reads back as 1
  const auto& ftp = read.GetPropConnectionSettings()->GetConfigurations();
  ASSERT_EQ(ftp.size(), 1u);  // only the first profile is the user's
  EXPECT_EQ(ftp[0].GetConfigurationname(), "Office");
  EXPECT_EQ(ftp[0].GetUseProxy(), 1);
  // The unsigned -1 survives writing as "-1" and reading back.
  EXPECT_EQ(ftp[0].GetSocksPort(), static_cast<unsigned int>(-1));
  EXPECT_EQ(read.GetPropConnectionSettingsHTTP()->GetServerSelection(), 1);
}

}  // namespace

namespace {

// Every user of the machine shares the key: the stored file is its owner's
// alone, with or without a password in it, also when it replaces a file
// that was readable by others.
TEST(ConfigurationWriter, StoredFileIsKeptToItsOwner) {
  vek::test::CVekMachineRoot machine;
  vek::test::CVekTempDir dir;
  const std::string local = dir / "local.config.xmc";
  // A pre-existing world-readable file (0644), so the test shows a replacing write narrows the
  // permissions instead of inheriting them.
  vek::test::WriteFile(local, "an older file, readable by all");
  std::filesystem::permissions(local, std::filesystem::perms(0644));
  CVekPropUpdateTool root(CVekPropUpdateTool::Bare());
  CVekConfiguration direct;
  direct.SetConfigurationname("Direct");
  root.GetPropConnectionSettings()->SetConfigurations({direct});
  const std::string plain = dir / "plain.xml";
  const auto ownerOnly = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
  // Runs once with an empty and once with a non-empty SOCKS password. Both the encrypted WriteEnc
  // and the plain Write must leave the file readable and writable by its owner only.
  for (const char* password : {"", "s"}) {
    SCOPED_TRACE(password);
    root.GetPropConnectionSettings()->GetConfigurations()[0].SetSocksPassword(password);
    ASSERT_TRUE(CVekXmlConfigurationWriter(local).WriteEnc(root));
    EXPECT_EQ(std::filesystem::status(local).permissions(), ownerOnly);
    ASSERT_TRUE(CVekXmlConfigurationWriter(plain).Write(root));
    EXPECT_EQ(std::filesystem::status(plain).permissions(), ownerOnly);
  }
}

}  // namespace

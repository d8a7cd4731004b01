// Reading the administrator's global configuration file after the local one.
#include <gtest/gtest.h>

#include <string>

#include "config/VekConfigurationReader.h"
#include "config/VekPropUpdateTool.h"
#include "platform/files.h"
#include "tests/support/TestEnvironment.h"

namespace {

// Proxy fields of a profile, deliberately without a Configurationname. Tests prepend the name
// where they need a complete profile, and leave it out to build an incomplete one.
const char kProfile[] =
    "<UseProxy>no</UseProxy><ProxyHost>p</ProxyHost><ProxyUsername/><ProxyPassword/>"
    "<ProxyPort>8080</ProxyPort><ProxyType>0</ProxyType><SocksVersion>4</SocksVersion><SocksHost/>"
    "<SocksUsername/><SocksPassword/><SocksPort>0</SocksPort>";

class GlobalReader : public ::testing::Test {
 protected:
  // Seeds the root the way a local read would leave it: one "Local" profile in both the FTP and
  // HTTP groups, and one FTP server selected at index 0. Global entries must land after these.
  GlobalReader() {
    CVekConfiguration local;
    local.SetConfigurationname("Local");
    root_.GetPropConnectionSettings()->SetConfigurations({local});
    root_.GetPropConnectionSettingsHTTP()->SetConfigurations({local});
    CVekServer server;
    server.SetServername("LocalFtp");
    root_.GetPropConnectionSettings()->SetServer({server});
    root_.GetPropConnectionSettings()->SetServerSelection(0);
  }
  // Wraps `body` in UpdateConfiguration behind an XML declaration and writes it as the global
  // file. It then runs a fresh global reader's plain Read (not ReadEnc) on the shared root and
  // returns its status.
  int Read(const std::string& body) {
    const std::string file = dir_ / "global.config.xml";
    EXPECT_TRUE(vek::platform::WriteFileAtomically(
        file, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<UpdateConfiguration>" + body +
                  "</UpdateConfiguration>"));
    return CVekXmlConfigurationReaderGlobal(file).Read(root_);
  }
  vek::test::CVekTempDir dir_;
  CVekPropUpdateTool root_{CVekPropUpdateTool::Bare()};
};

TEST_F(GlobalReader, EntriesComeAfterTheLocalOnesAndProfilesGoToBothLists) {
  // The body holds one FTP server, two HTTP servers and one profile. The second HTTP server has
  // only isAmazonS3 "YES", with no Servername and no Domain.
  ASSERT_EQ(Read(std::string("<Servers><Server><Servername>G</Servername><FTPHost>ftp.example</FTPHost>"
                             "<FTPUsername>u</FTPUsername><FTPPassword>pw</FTPPassword><FTPPort>21</FTPPort>"
                             "</Server><HTTP-Server><Servername>S3</Servername><Domain>s3.example</Domain>"
                             "<isAmazonS3>yes</isAmazonS3><DefaultNameSpace>ns</DefaultNameSpace>"
                             "</HTTP-Server><HTTP-Server><isAmazonS3>YES</isAmazonS3></HTTP-Server></Servers>"
                             "<Configurations><Configuration><Configurationname>Global</Configurationname>") +
                 kProfile + "</Configuration></Configurations>"),
            CVekConfigurationReader::kReadOk);
  const auto* ftp = root_.GetPropConnectionSettings();
  const auto* http = root_.GetPropConnectionSettingsHTTP();
  ASSERT_EQ(ftp->GetServer().size(), 2u);
  EXPECT_EQ(ftp->GetServer()[0].GetServername(), "LocalFtp");
  EXPECT_EQ(ftp->GetServer()[1].GetHostname(), "ftp.example");
  EXPECT_EQ(ftp->GetServer()[1].GetPort(), "21");
  // The root had no HTTP servers, so both global ones sit at indices 0 and 1. The second is
  // accepted even without a Servername.
  ASSERT_EQ(http->GetServer().size(), 2u);
  EXPECT_TRUE(http->GetServer()[0].GetIsAmazonS3());
  EXPECT_EQ(http->GetServer()[0].GetDefaultNamespace(), "ns");
  EXPECT_FALSE(http->GetServer()[1].GetIsAmazonS3());  // only exactly "yes"
  // With no Domain element, the hostname stays empty.
  EXPECT_EQ(http->GetServer()[1].GetHostname(), "");
  // The single global Configuration element is appended to both the FTP and the HTTP profile
  // lists.
  for (const auto* group : {ftp, http}) {
    ASSERT_EQ(group->GetConfigurations().size(), 2u);
    EXPECT_EQ(group->GetConfigurations()[0].GetConfigurationname(), "Local");
    EXPECT_EQ(group->GetConfigurations()[1].GetConfigurationname(), "Global");
  }
  // Appending global servers does not move the FTP selection; index 0 still points at "LocalFtp".
  EXPECT_EQ(ftp->GetServerSelection(), 0);
}

TEST_F(GlobalReader, IncompleteEntryLeavesTheRootAsItWas) {
  const std::string cases[] = {
      // An FTP server without FTPPort.
      "<Servers><Server><Servername>G</Servername><FTPHost>h</FTPHost><FTPUsername/><FTPPassword/>"
      "</Server></Servers>",
      // A profile without Configurationname, after a complete server.
      std::string("<Servers><HTTP-Server><Servername>H</Servername></HTTP-Server></Servers>"
                  "<Configurations><Configuration>") +
          kProfile + "</Configuration></Configurations>",
  };
  // Both bodies are read into the same root. The second case's expectations therefore also prove
  // that the first failed read left nothing behind.
  for (const std::string& body : cases) {
    SCOPED_TRACE(body);
    EXPECT_EQ(Read(body), CVekConfigurationReader::kReadIncomplete);
    // The one FTP server is the constructor's "LocalFtp". In the second case the complete HTTP
    // server "H" is dropped too, because the incomplete profile rejects the whole file.
    EXPECT_EQ(root_.GetPropConnectionSettings()->GetServer().size(), 1u);
    EXPECT_TRUE(root_.GetPropConnectionSettingsHTTP()->GetServer().empty());
    EXPECT_EQ(root_.GetPropConnectionSettingsHTTP()->GetConfigurations().size(), 1u);
  }
}

}  // namespace

// The transfer holders: the FTP and HTTP configurations built from the
// selected server and proxy profile, the wrapper kinds, and the log header.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "config/VekFTP.h"
#include "config/VekHTTP.h"
#include "config/VekPropUpdateTool.h"
#include "ftp/VekFTPConfiguration.h"
#include "ftp/VekFTPWrapper.h"
#include "http/VekHTTPConfiguration.h"
#include "http/VekHTTPS3Wrapper.h"
#include "http/VekHTTPWrapper.h"
#include "tests/support/TestEnvironment.h"

namespace {

// A server whose text fields carry the tag, so a value seen in a configuration shows which server
// and field it came from; the port is always "2121".
CVekServer Server(const std::string& tag, bool storage = false) {
  CVekServer s;
  s.SetServername("name-" + tag);
  s.SetHostname("host-" + tag);
  s.SetUsername("user-" + tag);
  s.SetPassword("serverpw-" + tag);
  s.SetPort("2121");
  s.SetRootVz("root-" + tag + "/");
  s.SetDefaultNamespace("ns-" + tag);
  s.SetHostPath("path-" + tag);
  s.SetAccessKeyID("key-" + tag);
  s.SetSecretAccessKey("secret-" + tag);
  s.SetBucket("bucket-" + tag);
  s.SetFolder("folder-" + tag);
  s.SetIsAmazonS3(storage);
  return s;
}

// A profile tagged the same way, with UseIEProxy 1 so the FTP and HTTP mappings of it can differ.
CVekConfiguration Profile(const std::string& tag) {
  CVekConfiguration p;
  p.SetConfigurationname("profile-" + tag);
  p.SetUseIEProxy(1);
  p.SetUseProxy(1);
  p.SetProxyHost("proxy-" + tag);
  p.SetProxyUsername("proxyuser-" + tag);
  p.SetProxyPassword("proxypw-" + tag);
  p.SetProxyPort("8080");
  p.SetProxyType(3);
  p.SetSocksVersion(5);
  p.SetSocksHost("socks-" + tag);
  p.SetSocksUsername("socksuser-" + tag);
  p.SetSocksPassword("sockspw-" + tag);
  p.SetSocksPort(1080);
  return p;
}

// Both connection groups get servers a and b and profiles a and b with index 1 selected, so every
// expected value ends in "-b" and a mapping from index 0 would show.
class Holders : public ::testing::Test {
 protected:
  // Two servers and two profiles in each group; the second of each selected.
  void SetUp() override {
    for (CVekPropConnectionSettings* group :
         {root_.GetPropConnectionSettings(), root_.GetPropConnectionSettingsHTTP()}) {
      group->SetServer({Server("a"), Server("b")});
      group->SetConfigurations({Profile("a"), Profile("b")});
      group->SetServerSelection(1);
      group->SetConfigurationSelection(1);
    }
  }

  // Declared before root_, so members initialize in this order: the machine root exists before the
  // settings root and outlives it.
  vek::test::CVekMachineRoot machine_;
  CVekPropUpdateTool root_{CVekPropUpdateTool::Bare()};
};

// The proxy fields both kinds take from profile "b".
void ExpectProxyOfB(const CVekConnectionConfiguration& c) {
  EXPECT_EQ(c.GetProxyHostname(), "proxy-b");
  EXPECT_EQ(c.GetProxyUsername(), "proxyuser-b");
  EXPECT_EQ(c.GetProxyPassword(), "proxypw-b");
  // The port text "8080" arrives as the number 8080, and the profile's proxy type is read back as
  // the proxy mode.
  EXPECT_EQ(c.GetProxyPort(), 8080);
  EXPECT_EQ(c.GetProxyMode(), 3);
  EXPECT_EQ(c.GetUseProxy(), 1);
  EXPECT_EQ(c.GetSocksHostname(), "socks-b");
  EXPECT_EQ(c.GetSocksUsername(), "socksuser-b");
  EXPECT_EQ(c.GetSocksPassword(), "sockspw-b");
  EXPECT_EQ(c.GetSocksPort(), 1080);
  EXPECT_EQ(c.GetSocksVersion(), 5);
}

// Before SetFTPConfiguration there is neither holder nor configuration; afterwards the root's
// configuration is the very object the holder holds, filled from server b and profile b with the
// port text parsed to a number.
TEST_F(Holders, FtpMapsTheSelectedServerAndProfileWithoutTheSystemProxy) {
  EXPECT_EQ(root_.GetFTP(), nullptr);
  EXPECT_EQ(root_.GetFTPConfiguration(), nullptr);
  ASSERT_TRUE(root_.SetFTPConfiguration());
  ASSERT_NE(root_.GetFTP(), nullptr);
  ASSERT_NE(root_.GetFTP()->GetFTPWrapper(), nullptr);
  const CVekFTPConfiguration* c = root_.GetFTPConfiguration();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c, root_.GetFTP()->GetConfiguration());
  EXPECT_EQ(c->GetFTPHostname(), "host-b");
  EXPECT_EQ(c->GetFTPUsername(), "user-b");
  EXPECT_EQ(c->GetFTPPassword(), "serverpw-b");
  EXPECT_EQ(c->GetFTPPort(), 2121);
  ExpectProxyOfB(*c);
  EXPECT_FALSE(c->GetUseIEProxy());  // the profile says 1
  // The wrapper was handed the same settings.
  EXPECT_EQ(root_.GetFTP()->GetFTPWrapper()->GetConfig().GetFTPHostname(), "host-b");
  EXPECT_EQ(root_.GetFTP()->GetFTPWrapper()->GetConfig().GetProxyHostname(), "proxy-b");
}

// HTTP keeps the port as text, maps every server field including the storage fields, and, unlike
// FTP, passes the profile's UseIEProxy through.
TEST_F(Holders, HttpMapsEveryServerFieldAndTheSystemProxy) {
  ASSERT_TRUE(root_.SetHTTPConfiguration());
  const CVekHTTPConfiguration* c = root_.GetHTTPConfiguration();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c, root_.GetHTTP()->GetHTTPConfiguration());
  EXPECT_EQ(c->GetDomain(), "host-b");
  EXPECT_EQ(c->GetLogin(), "user-b");
  EXPECT_EQ(c->GetPW(), "serverpw-b");
  EXPECT_EQ(c->GetPort(), "2121");
  EXPECT_EQ(c->GetRootVz(), "root-b/");
  EXPECT_EQ(c->GetDefaultNamespace(), "ns-b");
  EXPECT_EQ(c->GetHostPath(), "path-b");
  EXPECT_EQ(c->GetAccessKeyID(), "key-b");
  EXPECT_EQ(c->GetSecretAccessKey(), "secret-b");
  EXPECT_EQ(c->GetBucket(), "bucket-b");
  EXPECT_EQ(c->GetFolder(), "folder-b");
  EXPECT_FALSE(c->GetIsAmazonS3());
  ExpectProxyOfB(*c);
  EXPECT_TRUE(c->GetUseIEProxy());
  // The HTTP wrapper's accessor is spelled getConfig, unlike GetConfig on the FTP wrapper.
  EXPECT_EQ(root_.GetHTTP()->GetHTTPWrapper()->getConfig().GetDomain(), "host-b");
}

// Each rebuild of the HTTP holder picks the wrapper kind anew from the selected server's flag; a
// CVekHTTP built directly takes the kind from its constructor argument.
TEST_F(Holders, StorageServiceGetsTheStorageWrapper) {
  for (const bool storage : {true, false}) {
    SCOPED_TRACE(storage);
    root_.GetPropConnectionSettingsHTTP()->GetServer()[1].SetIsAmazonS3(storage);
    ASSERT_TRUE(root_.SetHTTPConfiguration());
    CVekHTTPWrapper* wrapper = root_.GetHTTP()->GetHTTPWrapper();
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(dynamic_cast<CVekHTTPS3Wrapper*>(wrapper) != nullptr, storage);
    EXPECT_EQ(root_.GetHTTPConfiguration()->GetIsAmazonS3(), storage);
  }
  CVekHTTP plain(false);
  EXPECT_EQ(dynamic_cast<CVekHTTPS3Wrapper*>(plain.GetHTTPWrapper()), nullptr);
  CVekHTTP storage(true);
  EXPECT_NE(dynamic_cast<CVekHTTPS3Wrapper*>(storage.GetHTTPWrapper()), nullptr);
}

// Only whole decimal numbers up to 65535 give a port, with surrounding spaces allowed; empty text,
// letters, trailing characters, a sign, 65536 and a value too large for int all give 0, and the
// same rule serves the server port and the proxy port.
TEST_F(Holders, PortTextsThatAreNoPortGiveZero) {
  const struct {
    const char* text;
    int port;
  } cases[] = {{"21", 21}, {" 2121 ", 2121}, {"65535", 65535}, {"", 0},      {"ftp", 0},
               {"80x", 0}, {"-21", 0},       {"65536", 0},    {"99999999999", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    root_.GetPropConnectionSettings()->GetServer()[1].SetPort(c.text);
    root_.GetPropConnectionSettings()->GetConfigurations()[1].SetProxyPort(c.text);
    ASSERT_TRUE(root_.SetFTPConfiguration());
    EXPECT_EQ(root_.GetFTPConfiguration()->GetFTPPort(), c.port);
    EXPECT_EQ(root_.GetFTPConfiguration()->GetProxyPort(), c.port);
  }
}

// Each case fills a fresh root's groups with copies of one server and one profile; a build
// succeeds only when the server selection lies inside a non-empty server list and, if there are
// profiles, the profile selection lies inside that list, while an empty profile list ignores its
// selection and builds without a proxy.
TEST_F(Holders, SelectionsOutsideTheirListsCreateNothing) {
  const struct {
    const char* name;
    size_t servers;
    size_t profiles;
    short serverSelection;
    short profileSelection;
    bool built;
  } cases[] = {
      {"no server at all", 0, 2, 0, 0, false},
      {"server selection past the end", 2, 2, 2, 0, false},
      {"negative server selection", 2, 2, -1, 0, false},
      {"profile selection past the end", 2, 2, 0, 2, false},
      {"negative profile selection", 2, 2, 0, -1, false},
      {"no profile list: the server without a proxy", 2, 0, 1, 5, true},
      {"both in range", 2, 2, 1, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CVekPropUpdateTool root(CVekPropUpdateTool::Bare());
    for (CVekPropConnectionSettings* group :
         {root.GetPropConnectionSettings(), root.GetPropConnectionSettingsHTTP()}) {
      group->SetServer(std::vector<CVekServer>(c.servers, Server("s")));
      group->SetConfigurations(std::vector<CVekConfiguration>(c.profiles, Profile("p")));
      group->SetServerSelection(c.serverSelection);
      group->SetConfigurationSelection(c.profileSelection);
    }
    EXPECT_EQ(root.SetFTPConfiguration(), c.built);
    EXPECT_EQ(root.SetHTTPConfiguration(), c.built);
    EXPECT_EQ(root.GetFTP() != nullptr, c.built);
    EXPECT_EQ(root.GetHTTP() != nullptr, c.built);
    EXPECT_EQ(root.GetFTPConfiguration() != nullptr, c.built);
    EXPECT_EQ(root.GetHTTPConfiguration() != nullptr, c.built);
    // Without profiles the configuration keeps the server's fields but has no proxy host, UseProxy
    // 0 and no system proxy.
    if (c.built && c.profiles == 0) {
      EXPECT_EQ(root.GetFTPConfiguration()->GetFTPHostname(), "host-s");
      EXPECT_EQ(root.GetFTPConfiguration()->GetUseProxy(), 0);
      EXPECT_EQ(root.GetHTTPConfiguration()->GetProxyHostname(), "");
      EXPECT_FALSE(root.GetHTTPConfiguration()->GetUseIEProxy());
    }
    // The header says what it can and never raises.
    root.GetPropInstallerSettings()->SetDistribution("WEB", 0);
    // rfind with position 0 checks that the header begins with the selection line, even for a
    // negative or out-of-range selection.
    EXPECT_EQ(root.BuildLogHeader().rfind("Server-Selection " + std::to_string(c.serverSelection) + "\n", 0), 0u);
  }
  // A failed rebuild keeps the holder there is.
  ASSERT_TRUE(root_.SetFTPConfiguration());
  CVekFTP* held = root_.GetFTP();
  // Selection 7 lies past the two-server list, so the rebuild fails.
  root_.GetPropConnectionSettings()->SetServerSelection(7);
  EXPECT_FALSE(root_.SetFTPConfiguration());
  EXPECT_EQ(root_.GetFTP(), held);
}

// Replacing a holder's configuration hands the new one to the wrapper, and the root's getter
// returns whatever the holder holds now.
TEST_F(Holders, NewConfigurationReplacesTheHeldOneAndTheRootFollows) {
  ASSERT_TRUE(root_.SetFTPConfiguration());
  ASSERT_TRUE(root_.SetHTTPConfiguration());

  auto* ftp = new CVekFTPConfiguration;
  ftp->SetFTPHostname("replaced.ftp");
  root_.GetFTP()->SetConfiguration(ftp);
  EXPECT_EQ(root_.GetFTP()->GetConfiguration(), ftp);
  EXPECT_EQ(root_.GetFTPConfiguration(), ftp);  // never the deleted one
  EXPECT_EQ(root_.GetFTP()->GetFTPWrapper()->GetConfig().GetFTPHostname(), "replaced.ftp");
  // Passing the held pointer again keeps it, and nullptr is ignored, so the held configuration is
  // still readable afterwards.
  root_.GetFTP()->SetConfiguration(ftp);  // the one held: kept, not deleted
  root_.GetFTP()->SetConfiguration(nullptr);
  EXPECT_EQ(root_.GetFTPConfiguration()->GetFTPHostname(), "replaced.ftp");

  auto* http = new CVekHTTPConfiguration;
  http->SetDomain("replaced.http");
  root_.GetHTTP()->SetConfiguration(http);
  EXPECT_EQ(root_.GetHTTPConfiguration(), http);
  EXPECT_EQ(root_.GetHTTP()->GetHTTPWrapper()->getConfig().GetDomain(), "replaced.http");

  // A new wrapper replaces the held one and gets the held configuration.
  auto* wrapper = new CVekHTTPS3Wrapper;
  // The HTTP holder's wrapper setter keeps the FTP name; the test does not delete the wrapper
  // afterwards and leaves it to the holder.
  root_.GetHTTP()->SetFTPWrapper(wrapper);
  EXPECT_EQ(root_.GetHTTP()->GetHTTPWrapper(), wrapper);
  EXPECT_EQ(wrapper->getConfig().GetDomain(), "replaced.http");
}

TEST(TransferHolderTypes, HoldersAreNotCopyable) {
  // A copy would share the owned configuration and wrapper, and both
  // destructors would delete them.
  static_assert(!std::is_copy_constructible_v<CVekFTP> && !std::is_copy_assignable_v<CVekFTP>);
  static_assert(!std::is_copy_constructible_v<CVekHTTP> && !std::is_copy_assignable_v<CVekHTTP>);
  // A default-constructed FTP holder already has a configuration and a wrapper.
  CVekFTP ftp;
  EXPECT_NE(ftp.GetConfiguration(), nullptr);
  EXPECT_NE(ftp.GetFTPWrapper(), nullptr);
}

// One header case: the distribution kind, the SOCKS version and the proxy type set on profile b,
// and the exact header expected.
struct HeaderCase {
  const char* name;
  const char* distribution;
  unsigned short socks;
  unsigned int proxyType;
  std::string header;
};

// As the cases show, for WEB and HTTP the header starts with the server selection and the SOCKS
// version; versions 4 and 5 add the proxy host and port, version 0 adds them and the method only
// when the method is not 0, and other versions add nothing; REMOVABLE, FOLDER and an empty
// distribution give an empty header.
TEST_F(Holders, LogHeaderNamesTheSelectionAndTheProxyButNoPassword) {
  const std::vector<HeaderCase> cases = {
      {"SOCKS 5: the proxy fields, not the SOCKS host", "WEB", 5, 0,
       "Server-Selection 1\nSocks-Version 5\nProxy-Host: proxy-b\nProxy-Port: 8080\n"},
      {"SOCKS 4", "HTTP", 4, 2, "Server-Selection 1\nSocks-Version 4\nProxy-Host: proxy-b\nProxy-Port: 8080\n"},
      {"no SOCKS, no proxy method: two lines", "WEB", 0, 0, "Server-Selection 1\nSocks-Version 0\n"},
      {"no SOCKS, a proxy method", "HTTP", 0, 3,
       "Server-Selection 1\nSocks-Version 0\nProxy-Host: proxy-b\nProxy-Port: 8080\nProxy-Method: 3\n"},
      {"another SOCKS version", "WEB", 3, 3, "Server-Selection 1\nSocks-Version 3\n"},
      {"removable medium", "REMOVABLE", 5, 3, ""},
      {"folder", "FOLDER", 5, 3, ""},
      {"no distribution", "", 5, 3, ""},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (CVekPropConnectionSettings* group :
         {root_.GetPropConnectionSettings(), root_.GetPropConnectionSettingsHTTP()}) {
      group->GetConfigurations()[1].SetSocksVersion(c.socks);
      group->GetConfigurations()[1].SetProxyType(c.proxyType);
    }
    root_.GetPropInstallerSettings()->SetDistribution(c.distribution, 0);
    const std::string header = root_.BuildLogHeader();
    EXPECT_EQ(header, c.header);
    // Every password the helpers set contains "pw-", so this catches any password that reached the
    // header.
    EXPECT_EQ(header.find("pw-"), std::string::npos);
  }
}

// A login before the @ in the proxy host is left out, and the newline in the port text comes out
// as "?", so it cannot start a line of its own.
TEST_F(Holders, LogHeaderLeavesOutALoginInTheProxyHostAndCannotBeForged) {
  CVekConfiguration& p = root_.GetPropConnectionSettings()->GetConfigurations()[1];
  p.SetProxyHost("clerk:proxypw-x@proxy.example");
  p.SetProxyPort("8080\nServer-Selection 9");
  root_.GetPropInstallerSettings()->SetDistribution("WEB", 0);
  EXPECT_EQ(root_.BuildLogHeader(),
            "Server-Selection 1\nSocks-Version 5\nProxy-Host: proxy.example\nProxy-Port: 8080?Server-Selection 9\n");
  // The selection only, when the profile selection is outside its list.
  root_.GetPropConnectionSettings()->SetConfigurationSelection(2);
  // Profile selection 2 lies past the two profiles, so only the server line remains.
  EXPECT_EQ(root_.BuildLogHeader(), "Server-Selection 1\n");
}

}  // namespace

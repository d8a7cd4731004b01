// The Connection settings page on real widgets over a real settings model:
// edits go into the first proxy profile, saving and the change check, the
// system proxy, the login method of FTP proxies, and the connection test
// against local servers and proxies.
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/VekConnectionSettingsDlg.h"
#include "config/VekPropUpdateTool.h"
#include "engine/VekLogger.h"
#include "resources/VekResourceIds.h"
#include "app/VekAppText.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/FtpTestServer.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/ProxyTestServers.h"
#include "tests/support/TestEnvironment.h"

namespace {

using Page = CVekConnectionSettingsDlg;
using vek::test::CVekScriptedBoxes;

constexpr int kClosedPort = 1;  // privileged and unused on test machines: refused at once
// Both secrets are only prefixes: Profile appends the profile number, so searching the log for the
// bare prefix catches the password of any of the three profiles.
constexpr char kProxySecret[] = "pr0xy-secret";
constexpr char kSocksSecret[] = "s0cks-secret";

// Profile i: every field distinct; profile 0 a proxy server, 1 SOCKS4, 2 SOCKS5.
CVekConfiguration Profile(int i) {
  // Every field carries the profile number, so a value shown on the page or saved into the model
  // tells which profile it came from; for example, Profile(1) has proxy port "311", SOCKS port
  // 1081, SOCKS version 4 and UseProxy 0.
  const std::string n = std::to_string(i);
  CVekConfiguration c;
  c.SetConfigurationname("Profile " + n);
  c.SetProxyHost("proxy" + n + ".test");
  c.SetProxyPort("31" + n);
  c.SetProxyUsername("puser" + n);
  // The char array decays to a pointer and is concatenated with the std::string, so profile 0's
  // proxy password is kProxySecret followed by "0".
  c.SetProxyPassword(kProxySecret + n);
  c.SetProxyType(2);
  c.SetSocksHost("socks" + n + ".test");
  c.SetSocksPort(1080 + i);
  c.SetSocksUsername("suser" + n);
  c.SetSocksPassword(kSocksSecret + n);
  // Only profile 0 sets UseProxy, which is why it loads as a proxy server while profiles 1 and 2
  // load as SOCKS4 and SOCKS5 through their SOCKS version.
  c.SetUseProxy(i == 0 ? 1 : 0);
  c.SetSocksVersion(i == 1 ? 4 : (i == 2 ? 5 : 0));
  return c;
}

// The "update/" root matches the rootPath the local HTTP test servers are started with, so a
// connection test through them finds the folder it asks for.
CVekServer Server(const std::string& name, const std::string& host, const std::string& port) {
  CVekServer s;
  s.SetServername(name);
  s.SetHostname(host);
  s.SetPort(port);
  s.SetRootVz("update/");
  return s;
}

template <typename Widget>
Widget* Find(QWidget& page, const char* name) {
  // A missing child records a non-fatal failure naming the object and still returns the null
  // pointer to the caller.
  Widget* widget = page.findChild<Widget*>(name);
  EXPECT_NE(widget, nullptr) << name;
  return widget;
}

// sendEvent delivers the FocusOut synchronously, so the page's focus handler has run before this
// returns, without real keyboard focus having to move.
void LoseFocus(QWidget* widget) {
  QFocusEvent event(QEvent::FocusOut);
  QApplication::sendEvent(widget, &event);
}

// Members are built in declaration order, machine_ before the model and the page, and torn down in
// reverse, so the page is destroyed before the model it was loaded from.
class ConnectionSettingsPage : public ::testing::Test {
 protected:
  // The model holds two servers and three profiles in both groups.
  void Configure(const std::string& distribution, std::vector<CVekServer> servers = {}) {
    // Without explicit servers the model gets two, so the server combo has an index 1 to select.
    if (servers.empty()) servers = {Server("Main", "main.test", "21"), Server("Backup", "backup.test", "2121")};
    model_.GetPropInstallerSettings()->SetDistribution(distribution, 0);
    // Both groups receive the same servers and profiles, so a test sees the same data whichever
    // group the distribution picks.
    for (CVekPropConnectionSettings* group : {model_.GetPropConnectionSettings(),
                                              model_.GetPropConnectionSettingsHTTP()}) {
      group->SetServer(servers);
      group->SetConfigurations({Profile(0), Profile(1), Profile(2)});
    }
  }
  // "WEB" selects the plain connection group, which the page titles "FTP - Config"; any other
  // distribution selects the HTTP group.
  CVekPropConnectionSettings& Group() {
    return model_.GetPropInstallerSettings()->GetDistribution() == "WEB" ? *model_.GetPropConnectionSettings()
                                                                          : *model_.GetPropConnectionSettingsHTTP();
  }
  QComboBox* Combo(const char* name) { return Find<QComboBox>(page_, name); }
  QLineEdit* Edit(const char* name) { return Find<QLineEdit>(page_, name); }

  vek::test::CVekMachineRoot machine_;
  CVekPropUpdateTool model_{CVekPropUpdateTool::Bare()};
  Page page_;
};

// Each edit is made while profile 2 is selected and must move the configuration combo to profile
// 0, and saving must store selection 0.
TEST_F(ConnectionSettingsPage, EveryEditOnAnotherConfigurationSwitchesToTheFirstOne) {
  struct Case {
    const char* name;
    std::function<void(Page&)> edit;
  };
  const std::vector<Case> cases = {
      {"connection type", [](Page& p) { Find<QComboBox>(p, "connectionType")->setCurrentIndex(Page::kProxyServer); }},
      {"login method", [](Page& p) { Find<QComboBox>(p, "loginMethod")->setCurrentIndex(4); }},
      {"spinner", [](Page& p) { Find<QSpinBox>(p, "portSpin")->stepUp(); }},
      {"host loses focus", [](Page& p) { LoseFocus(Find<QLineEdit>(p, "host")); }},
      {"port loses focus", [](Page& p) { LoseFocus(Find<QLineEdit>(p, "port")); }},
  };
  Configure("WEB");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case saved selection 0, so each case first puts profile 2 back into the model
    // and reloads before asserting that the page starts on SOCKS5.
    Group().SetConfigurationSelection(2);
    page_.LoadSettings(&model_);
    ASSERT_EQ(Combo("configuration")->currentIndex(), 2);
    ASSERT_EQ(page_.GetConnectionType(), Page::kSocks5);
    c.edit(page_);
    EXPECT_EQ(Combo("configuration")->currentIndex(), 0);
    page_.SaveSettings();
    EXPECT_EQ(Group().GetConfigurationSelection(), 0);
  }
  // The type change took the first profile's proxy server.
  Group().SetConfigurationSelection(2);
  page_.LoadSettings(&model_);
  Combo("connectionType")->setCurrentIndex(Page::kProxyServer);
  EXPECT_EQ(Edit("host")->text(), "proxy0.test");
  EXPECT_EQ(Edit("port")->text(), "310");
  EXPECT_EQ(Edit("userName")->text(), "puser0");
}

TEST_F(ConnectionSettingsPage, SavingOnAnotherConfigurationWritesOnlyTheSelections) {
  Configure("HTTP");
  page_.LoadSettings(&model_);
  EXPECT_EQ(Find<QGroupBox>(page_, "title")->title(), "HTTP - Config");
  EXPECT_EQ(page_.GetConnectionType(), Page::kProxyServer);
  EXPECT_FALSE(page_.IsChanged());

  // Switching only the combos must not write the typed host: after saving, all three profiles
  // still equal their originals and only the two selections changed.
  Combo("server")->setCurrentIndex(1);
  Combo("configuration")->setCurrentIndex(1);
  EXPECT_EQ(page_.GetConnectionType(), Page::kSocks4);
  EXPECT_EQ(Edit("host")->text(), "socks1.test");
  Edit("host")->setText("typed.test");  // no edit event yet: still profile 1
  EXPECT_TRUE(page_.IsChanged());
  ASSERT_EQ(page_.SaveSettings(), &model_);
  EXPECT_EQ(Group().GetServerSelection(), 1);
  EXPECT_EQ(Group().GetConfigurationSelection(), 1);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const CVekConfiguration expected = Profile(i);
    EXPECT_TRUE(Group().GetConfigurations()[i].Compare(&expected));
  }
  // A save makes the loaded state equal the model again, so the change check is false until the
  // next edit.
  EXPECT_FALSE(page_.IsChanged());
}

TEST_F(ConnectionSettingsPage, AnEditIsAChangeUntilTheModelIsLoadedAgain) {
  Configure("WEB");
  page_.LoadSettings(&model_);
  EXPECT_EQ(Find<QGroupBox>(page_, "title")->title(), "FTP - Config");
  EXPECT_EQ(Edit("password")->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(page_.IsChanged());
  Combo("connectionType")->setCurrentIndex(Page::kSystemProxy);
  EXPECT_TRUE(page_.IsChanged());
  // Reloading discards the unsaved type change; profile 0 has UseProxy set, so the type is back to
  // proxy server.
  page_.LoadSettings(&model_);
  EXPECT_FALSE(page_.IsChanged());
  EXPECT_EQ(page_.GetConnectionType(), Page::kProxyServer);

  Edit("password")->setText("changed");
  EXPECT_TRUE(page_.IsChanged());
  page_.SaveSettings();
  EXPECT_EQ(Group().GetConfigurations()[0].GetProxyPassword(), "changed");
  EXPECT_FALSE(page_.IsChanged());
}

TEST_F(ConnectionSettingsPage, TheSystemProxyFillsHostAndPortOfAProxyServer) {
  struct Case {
    const char* value;
    const char* host;
    const char* port;
  };
  // The second value has no scheme and no colon; the page puts all of it into the port and leaves
  // the host empty, and the test expects exactly that.
  const std::vector<Case> cases = {
      {"http://host:8080/", "host", "8080"},
      {"proxyhost", "", "proxyhost"},
  };
  Configure("HTTP");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // The variable is set only for this case's scope, so each case loads the page with its own
    // value.
    vek::test::CVekScopedEnv proxy("https_proxy", c.value);
    page_.LoadSettings(&model_);
    ASSERT_EQ(page_.GetConnectionType(), Page::kProxyServer);
    ASSERT_FALSE(Find<QPushButton>(page_, "takeSystemProxy")->isHidden());
    Find<QPushButton>(page_, "takeSystemProxy")->click();
    EXPECT_EQ(Edit("host")->text(), c.host);
    EXPECT_EQ(Edit("port")->text(), c.port);
    // Taking the system proxy clears any stored user name and password; the save below shows they
    // are also cleared in the model, with UseProxy 1.
    EXPECT_EQ(Edit("userName")->text(), "");
    EXPECT_EQ(Edit("password")->text(), "");
    page_.SaveSettings();
    const CVekConfiguration& saved = Group().GetConfigurations()[0];
    EXPECT_EQ(saved.GetProxyHost(), c.host);
    EXPECT_EQ(saved.GetProxyPort(), c.port);
    EXPECT_EQ(saved.GetProxyUsername(), "");
    EXPECT_EQ(saved.GetProxyPassword(), "");
    EXPECT_EQ(saved.GetUseProxy(), 1);
  }
}

TEST_F(ConnectionSettingsPage, TheLoginMethodIsOfferedOnlyForFtpProxies) {
  struct Case {
    const char* distribution;
    int type;
    bool loginMethod;
    bool takeSystemProxy;
  };
  // The login method is enabled only for a proxy server in the FTP ("WEB") distribution; the
  // system proxy button and the host field follow the same rule in every case: proxy server and
  // SOCKS5 yes, direct and system proxy no.
  const std::vector<Case> cases = {
      {"WEB", Page::kProxyServer, true, true},   {"HTTP", Page::kProxyServer, false, true},
      {"WEB", Page::kSocks5, false, true},       {"WEB", Page::kDirect, false, false},
      {"HTTP", Page::kSystemProxy, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.distribution) + " " + std::to_string(c.type));
    Configure(c.distribution);
    page_.LoadSettings(&model_);
    Combo("connectionType")->setCurrentIndex(c.type);
    EXPECT_EQ(Combo("loginMethod")->isEnabled(), c.loginMethod);
    EXPECT_EQ(Find<QWidget>(page_, "loginMethodLabel")->isEnabled(), c.loginMethod);
    EXPECT_EQ(Find<QPushButton>(page_, "takeSystemProxy")->isHidden(), !c.takeSystemProxy);
    EXPECT_EQ(Edit("host")->isEnabled(), c.takeSystemProxy);
    // Among these cases the password field is enabled only for SOCKS5 and a proxy server.
    EXPECT_EQ(Edit("password")->isEnabled(), c.type == Page::kSocks5 || c.type == Page::kProxyServer);
  }
  // Read after the loop, so it checks the combo as the last case left it.
  EXPECT_EQ(Combo("loginMethod")->itemText(5), "firewallId@site");
  // The page's own texts come from the language module.
  EXPECT_EQ(Combo("connectionType")->itemText(Page::kSystemProxy), VekText(kIdsConnTypeSystemProxy));
  EXPECT_EQ(Find<QPushButton>(page_, "testConnection")->text(), VekText(kIdsConnTestButton));
  EXPECT_FALSE(VekText(kIdsConnTestButton).isEmpty());
}

TEST_F(ConnectionSettingsPage, TheTestConnectsToLocalServersAndLogsFailuresWithoutPasswords) {
  vek::test::CVekTempDir root;
  vek::test::CVekFtpTestServer ftp({.root = root.Path()});
  ASSERT_GT(ftp.Port(), 0) << ftp.Error();
  vek::test::CVekHttpTestServer http({.root = root.Path(), .rootPath = "update/"});
  ASSERT_GT(http.Port(), 0) << http.Error();
  // The proxy is built from the HTTP server's port and two empty strings.
  vek::test::CVekHttpProxyTestServer proxy({http.Port(), "", ""});
  ASSERT_GT(proxy.Port(), 0) << proxy.Error();

  struct Case {
    const char* name;
    const char* distribution;
    std::string serverPort;  // FTP: the server's; HTTP: always 80
    int type;
    std::string proxyPort;  // the proxy server's (type 3)
    bool succeeds;
  };
  const std::vector<Case> cases = {
      {"FTP direct", "WEB", std::to_string(ftp.Port()), Page::kDirect, "", true},
      {"FTP closed port", "WEB", std::to_string(kClosedPort), Page::kDirect, "", false},
      {"HTTP through a proxy", "HTTP", "80", Page::kProxyServer, std::to_string(proxy.Port()), true},
      {"HTTP closed proxy", "HTTP", "80", Page::kProxyServer, std::to_string(kClosedPort), false},
  };
  auto* logger = new CVekLogger();  // the model's, deleted with it
  // The log is read back from its file after each case, so the test needs the file at GetFilename.
  logger->SetKeep(true);
  model_.SetLogger(logger);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool web = std::string(c.distribution) == "WEB";
    // The FTP case connects to the loopback address directly; the HTTP case names a host under
    // .test and, in its succeeding case, reaches the HTTP server only through the local proxy.
    Configure(c.distribution, {Server("Local", web ? "127.0.0.1" : "updates.vek.test", c.serverPort)});
    ASSERT_TRUE(model_.SetHTTPConfiguration());  // the root folder of the scripts
    page_.LoadSettings(&model_);
    Combo("connectionType")->setCurrentIndex(c.type);
    if (c.type == Page::kProxyServer) {
      Edit("host")->setText("127.0.0.1");
      Edit("port")->setText(QString::fromStdString(c.proxyPort));
    }
    // Installed per case and restored when the iteration ends, so shown counts only this case's
    // boxes.
    CVekScriptedBoxes boxes;
    Find<QPushButton>(page_, "testConnection")->click();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, VekText(c.succeeds ? kIdsConnectionSucceeded : kIdsConnectionFailed));
    EXPECT_EQ(boxes.shown[0].caption, VekText(c.succeeds ? kIdsConnectionEstablished : kIdsConnectionFailedCaption));
    EXPECT_EQ(boxes.shown[0].icon, c.succeeds ? CVekBoxIcon::kInformation : CVekBoxIcon::kError);
    // Passing false repeats the same test without a box, as the unchanged count of one box shows.
    EXPECT_EQ(page_.TestConnection(false), c.succeeds);
    EXPECT_EQ(boxes.shown.size(), 1u);

    const std::string log = vek::test::ReadFile(logger->GetFilename());
    // Keeps the text after the last ";CVekConnectionSettingsDlg;"; the +1 drops the leading
    // semicolon. If the marker were absent, npos + 1 wraps to 0 and the whole log is compared,
    // which fails the check.
    const std::string last = log.substr(log.rfind(";CVekConnectionSettingsDlg;") + 1);
    if (c.succeeds) {
      EXPECT_EQ(last, "CVekConnectionSettingsDlg;Connection established!\r\n");
    } else {
      // A failure logs profile 0's settings with both passwords written as "***".
      EXPECT_NE(last.find("Cannot establish a connection with the current settings! Selection: 0; Proxymode: 2; "
                          "ProxyUsername: puser0; ProxyPassword: ***; ProxyPort: "),
                std::string::npos)
          << last;
      EXPECT_NE(last.find("; SocksUsername: suser0; SocksPassword: ***; SocksPort: 1080; SocksHost: socks0.test;"),
                std::string::npos)
          << last;
    }
    // Searched in the whole log, not only the last entry, so no earlier line may hold either
    // password.
    EXPECT_EQ(log.find(kProxySecret), std::string::npos);
    EXPECT_EQ(log.find(kSocksSecret), std::string::npos);
  }
}

TEST_F(ConnectionSettingsPage, ALostConnectionIsRetriedThroughTheSystemProxyOnYes) {
  vek::test::CVekTempDir root;
  vek::test::CVekHttpTestServer http({.root = root.Path(), .rootPath = "update/"});
  ASSERT_GT(http.Port(), 0) << http.Error();
  vek::test::CVekHttpProxyTestServer proxy({http.Port(), "", ""});
  ASSERT_GT(proxy.Port(), 0) << proxy.Error();
  vek::test::CVekScopedEnv env("https_proxy", "127.0.0.1:" + std::to_string(proxy.Port()));
  Configure("HTTP", {Server("Local", "updates.vek.test", "80")});
  // Selection 1 is the SOCKS4 profile; the retry must still end on profile 0 as a proxy server.
  Group().SetConfigurationSelection(1);
  ASSERT_TRUE(model_.SetHTTPConfiguration());
  page_.LoadSettings(&model_);

  {
    // The block ends before the second scripted answers are installed, so the second object's
    // shown holds only the prompt and its result.
    CVekScriptedBoxes boxes({CVekBoxAnswer::kNo});
    page_.NoConnectionPrompt();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].caption, "No Connection ");
    EXPECT_EQ(boxes.shown[0].buttons, CVekBoxButtons::kYesNo);
    // Answering No sends nothing to the proxy and leaves the page unchanged.
    EXPECT_EQ(proxy.RequestCount(), 0);
    EXPECT_FALSE(page_.IsChanged());
  }
  CVekScriptedBoxes boxes({CVekBoxAnswer::kYes});
  page_.NoConnectionPrompt();
  // Yes leads to a second box: the result of the test through the system proxy, which the proxy's
  // request count confirms.
  ASSERT_EQ(boxes.shown.size(), 2u);
  EXPECT_EQ(boxes.shown[1].text, VekText(kIdsConnectionSucceeded));
  EXPECT_GE(proxy.RequestCount(), 1);
  EXPECT_EQ(Combo("configuration")->currentIndex(), 0);
  EXPECT_EQ(page_.GetConnectionType(), Page::kProxyServer);
  EXPECT_EQ(Edit("host")->text(), "127.0.0.1");
  EXPECT_EQ(Edit("port")->text(), QString::number(proxy.Port()));
  EXPECT_EQ(Edit("password")->text(), "");
  // Not stored yet: leaving the page asks.
  EXPECT_TRUE(page_.IsChanged());
  // The model still holds profile 0's original host until the page is saved.
  EXPECT_EQ(Group().GetConfigurations()[0].GetProxyHost(), "proxy0.test");
}

// A SOCKS system proxy that speaks only version 5: the page's SOCKS4 test
// fails, the retry with SOCKS5 keeps the system proxy's address and
// succeeds.
TEST_F(ConnectionSettingsPage, TheSystemProxyIsRetriedWithTheOtherSocksVersion) {
  vek::test::CVekTempDir root;
  vek::test::CVekFtpTestServer ftp({.root = root.Path()});
  ASSERT_GT(ftp.Port(), 0) << ftp.Error();
  vek::test::CVekSocks5TestServer socks({});
  ASSERT_GT(socks.Port(), 0) << socks.Error();
  vek::test::CVekScopedEnv env("https_proxy", "127.0.0.1:" + std::to_string(socks.Port()));
  Configure("WEB", {Server("Local", "127.0.0.1", std::to_string(ftp.Port()))});
  page_.LoadSettings(&model_);
  // Starts from SOCKS4 so that the first attempt against the SOCKS5-only server fails and the page
  // has to try the other version.
  Combo("connectionType")->setCurrentIndex(Page::kSocks4);

  CVekScriptedBoxes boxes;
  Find<QPushButton>(page_, "takeSystemProxy")->click();
  ASSERT_EQ(boxes.shown.size(), 1u);
  // One box for the whole button press, even though two versions were tried.
  EXPECT_EQ(boxes.shown[0].text, VekText(kIdsConnectionEstablished));
  EXPECT_EQ(boxes.shown[0].caption, VekText(kIdsSystemProxyCaption));
  EXPECT_GE(socks.ConnectCount(), 1);
  EXPECT_EQ(page_.GetConnectionType(), Page::kSocks5);
  EXPECT_EQ(Edit("host")->text(), "127.0.0.1");
  EXPECT_EQ(Edit("port")->text(), QString::number(socks.Port()));
  page_.SaveSettings();
  const CVekConfiguration& saved = Group().GetConfigurations()[0];
  EXPECT_EQ(saved.GetSocksVersion(), 5);
  EXPECT_EQ(saved.GetSocksHost(), "127.0.0.1");
  // The port is compared as unsigned because that is the type GetSocksPort is compared against
  // here.
  EXPECT_EQ(saved.GetSocksPort(), static_cast<unsigned int>(socks.Port()));

  // Nothing listens at the system proxy: both versions fail.
  vek::test::CVekScopedEnv dead("https_proxy", "127.0.0.1:" + std::to_string(kClosedPort));
  Find<QPushButton>(page_, "takeSystemProxy")->click();
  ASSERT_EQ(boxes.shown.size(), 2u);
  EXPECT_EQ(boxes.shown[1].text, VekText(kIdsSystemProxyFailed));
  EXPECT_EQ(boxes.shown[1].icon, CVekBoxIcon::kError);
  // After both versions fail, the page shows SOCKS4, not the SOCKS5 that the previous success had
  // set.
  EXPECT_EQ(page_.GetConnectionType(), Page::kSocks4);
}

}  // namespace

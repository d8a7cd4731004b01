// Downloads through real proxies started by the tests: tinyproxy as the HTTP
// proxy (with and without BasicAuth) and a SOCKS5 proxy (with and without a
// login), each between the wrapper and the reference server. Each proxy's
// own log tells whether a request really went through it.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "http/VekHTTPWrapper.h"
#include "platform/files.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/ProxyTestServers.h"
#include "tests/support/TestEnvironment.h"

namespace {

namespace fs = std::filesystem;
using vek::test::CVekHttpProxyTestOptions;
using vek::test::CVekHttpProxyTestServer;
using vek::test::CVekHttpTestServer;
using vek::test::CVekHttpTestServerOptions;
using vek::test::CVekScopedEnv;
using vek::test::CVekSocks5TestOptions;
using vek::test::CVekSocks5TestServer;

constexpr const char* kDomain = "updates.vek.test";
constexpr const char* kRemote = "data/big.bin";

std::string Content(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 37 + i / 509) & 0xFF);
  return s;
}

class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_ / "root";
    fs::create_directories(root_ + "/data");
    ASSERT_TRUE(vek::platform::WriteFileAtomically(root_ + "/" + kRemote, content_));
    CVekHttpTestServerOptions options;
    options.root = root_;
    options.rootPath = "update/";
    server_.emplace(options);
    ASSERT_GT(server_->Port(), 0) << server_->Error();
  }

  // A configuration for the reference server by name, port 80.
  static CVekHTTPConfiguration Server() {
    CVekHTTPConfiguration config;
    config.SetDomain(kDomain);
    config.SetPort("80");
    config.SetRootVz("update/");
    return config;
  }

  // Downloads kRemote with `config`. Where the wrapper connects itself
  // (directly or through SOCKS), `redirect` leads port 80 of the server's
  // name to the reference server. Through an HTTP proxy it must stay off:
  // libcurl would then tunnel to the redirected address instead of sending
  // the plain request for the server's name that users' proxies see, and
  // the test proxy forwards that request to the reference server itself.
  // True when the status was 200 and the file is whole.
  bool Download(const CVekHTTPConfiguration& config, long* status = nullptr, bool redirect = true) {
    CVekHTTPWrapper wrapper;
    if (redirect) {
      wrapper.SetConnectTo({std::string(kDomain) + ":80:127.0.0.1:" + std::to_string(server_->Port())});
    }
    wrapper.SetConfig(config);
    const std::string local = dir_ / ("dl/" + std::to_string(++downloads_) + ".bin");
    const long result = wrapper.Downloadfile(kRemote, local, true, nullptr, false);
    if (status) *status = result;
    return result == 200 && vek::platform::ReadWholeFile(local).value_or("") == content_;
  }

  const std::string content_ = Content(300000);
  vek::test::CVekTempDir dir_;
  std::string root_;
  std::optional<CVekHttpTestServer> server_;
  int downloads_ = 0;
};

}  // namespace

TEST_F(ProxyTest, HttpProxyWithAndWithoutBasicAuth) {
  struct Case {
    const char* name;
    const char* proxyUser;  // "" : the proxy asks for no login
    const char* user;
    const char* password;
    bool succeeds;
  };
  const std::vector<Case> cases = {
      {"open proxy", "", "", "", true},
      {"right login", "alice", "alice", "pr0xy-pass", true},
      {"wrong password", "alice", "alice", "wrong", false},
      {"unknown user", "alice", "mallory", "pr0xy-pass", false},
      {"no login", "alice", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CVekHttpProxyTestServer proxy({server_->Port(), c.proxyUser, "pr0xy-pass"});
    ASSERT_GT(proxy.Port(), 0) << proxy.Error();
    CVekHTTPConfiguration config = Server();
    config.SetUseProxy(1);
    config.SetProxyHostname("127.0.0.1");
    config.SetProxyPort(proxy.Port());
    config.SetProxyUsername(c.user);
    config.SetProxyPassword(c.password);
    long status = 0;
    EXPECT_EQ(Download(config, &status, false), c.succeeds) << "status " << status;
    if (!c.succeeds) EXPECT_NE(status, 200);
    // Every attempt, refused ones included, reached the proxy with the
    // server's own address: nothing went around it.
    EXPECT_GE(proxy.RequestCount(), 1);
    EXPECT_NE(proxy.Requests().find(std::string("GET http://") + kDomain + "/update/" + kRemote),
              std::string::npos)
        << proxy.Requests();
  }
}

TEST_F(ProxyTest, ProxySettingsCountOnlyWhenTheProxyIsSwitchedOn) {
  CVekHttpProxyTestServer proxy({server_->Port(), "", ""});
  ASSERT_GT(proxy.Port(), 0) << proxy.Error();
  CVekHTTPConfiguration config = Server();
  config.SetUseProxy(0);
  config.SetProxyHostname("127.0.0.1");
  config.SetProxyPort(proxy.Port());
  EXPECT_TRUE(Download(config));
  EXPECT_EQ(proxy.RequestCount(), 0) << proxy.Requests();
}

TEST_F(ProxyTest, SocksWithAndWithoutLogin) {
  struct Case {
    const char* name;
    int version;
    const char* proxyUser;  // "" : the proxy asks for no login
    const char* user;
    const char* password;
    bool succeeds;
    int tunnels;  // tunnels the proxy opened
    int refused;  // logins the proxy refused
  };
  const std::vector<Case> cases = {
      {"version 5, open proxy", 5, "", "", "", true, 1, 0},
      {"version 5, right login", 5, "bob", "bob", "s0cks-pass", true, 1, 0},
      {"version 5, wrong password", 5, "bob", "bob", "wrong", false, 0, 1},
      // Version 3 is no SOCKS version: the wrapper goes to the server
      // directly, past a proxy that would have let it through.
      {"version 3 goes direct", 3, "", "", "", true, 0, 0},
      {"version 3 goes direct past a login", 3, "bob", "bob", "wrong", true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CVekSocks5TestServer proxy({c.proxyUser, "s0cks-pass"});
    ASSERT_GT(proxy.Port(), 0) << proxy.Error();
    CVekHTTPConfiguration config = Server();
    config.SetUseProxy(1);
    config.SetSocksVersion(c.version);
    config.SetSocksHostname("127.0.0.1");
    config.SetSocksPort(proxy.Port());
    config.SetSocksUsername(c.user);
    config.SetSocksPassword(c.password);
    long status = 0;
    EXPECT_EQ(Download(config, &status), c.succeeds) << "status " << status;
    // A refused login is tried again by every further attempt.
    if (c.refused == 0) {
      EXPECT_EQ(proxy.RefusedCount(), 0);
    } else {
      EXPECT_GE(proxy.RefusedCount(), c.refused);
    }
    EXPECT_EQ(proxy.ConnectCount(), c.tunnels);
  }
}

TEST_F(ProxyTest, SystemProxyComesFromTheEnvironment) {
  CVekHttpProxyTestServer proxy({server_->Port(), "", ""});
  ASSERT_GT(proxy.Port(), 0) << proxy.Error();
  // Only http_proxy set; the variables that take precedence are unset.
  CVekScopedEnv httpsLower("https_proxy", std::nullopt);
  CVekScopedEnv httpsUpper("HTTPS_PROXY", std::nullopt);
  CVekScopedEnv httpUpper("HTTP_PROXY", std::nullopt);
  CVekScopedEnv http("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.Port()) + "/");

  CVekHTTPConfiguration config = Server();
  config.SetUseIEProxy(false);
  EXPECT_TRUE(Download(config));
  // libcurl would take http_proxy by itself; the wrapper must not let it.
  EXPECT_EQ(proxy.RequestCount(), 0) << proxy.Requests();

  config.SetUseIEProxy(true);
  EXPECT_TRUE(Download(config, nullptr, false));
  EXPECT_EQ(proxy.RequestCount(), 1) << proxy.Requests();
}

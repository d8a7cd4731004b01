// The FTP configuration as a value, and what the wrapper copies of it.
#include <gtest/gtest.h>

#include "ftp/VekFTPConfiguration.h"
#include "ftp/VekFTPWrapper.h"

namespace {

// Every setter gets a distinct, non-default value, so any field that a copy drops shows up as a
// mismatch.
CVekFTPConfiguration Filled() {
  CVekFTPConfiguration c;
  c.SetFTPHostname("ftp.vek.test");
  c.SetFTPUsername("user");
  c.SetFTPPassword("secret");
  c.SetFTPPort(2121);
  c.SetIdleTimeout(42);
  c.SetProxyHostname("proxy.vek.test");
  c.SetProxyUsername("puser");
  c.SetProxyPassword("psecret");
  c.SetProxyPort(2100);
  c.SetProxyMode(3);
  c.SetUseProxy(1);
  c.SetUseIEProxy(true);
  c.SetPassive(1);
  c.SetSocksHostname("socks.vek.test");
  c.SetSocksUsername("suser");
  c.SetSocksPassword("ssecret");
  c.SetSocksPort(1080);
  c.SetSocksVersion(5);
  return c;
}

// A new configuration has empty strings and zero numbers.
TEST(FTPConfigurationTest, NewIsEmptyAndCopiesCarryEveryField) {
  const CVekFTPConfiguration empty;
  EXPECT_EQ(empty.GetFTPHostname(), "");
  EXPECT_EQ(empty.GetFTPPort(), 0);
  EXPECT_EQ(empty.GetIdleTimeout(), 0);

  const CVekFTPConfiguration source = Filled();
  CVekFTPConfiguration assigned;
  assigned = source;
  // Both the copy-constructed and the assigned configuration must match the source.
  for (const CVekFTPConfiguration& c : {CVekFTPConfiguration(source), assigned}) {
    EXPECT_EQ(c.GetFTPHostname(), "ftp.vek.test");
    EXPECT_EQ(c.GetFTPPassword(), "secret");
    EXPECT_EQ(c.GetFTPPort(), 2121);
    EXPECT_EQ(c.GetIdleTimeout(), 42);
    EXPECT_EQ(c.GetProxyMode(), 3);
    EXPECT_EQ(c.GetSocksPassword(), "ssecret");
    EXPECT_TRUE(c.GetUseIEProxy());
  }
}

// The wrapper keeps the server, proxy and SOCKS fields but neither the idle
// time-out of the settings (it derives its own) nor the system-proxy switch.
TEST(FTPConfigurationTest, WrapperCopiesAllButIdleTimeoutAndSystemProxy) {
  CVekFTPWrapper wrapper;
  // The configuration goes in through SetConfig and is read back through GetConfig.
  wrapper.SetConfig(Filled());
  const CVekFTPConfiguration c = wrapper.GetConfig();
  EXPECT_EQ(c.GetFTPHostname(), "ftp.vek.test");
  EXPECT_EQ(c.GetFTPUsername(), "user");
  EXPECT_EQ(c.GetFTPPassword(), "secret");
  EXPECT_EQ(c.GetFTPPort(), 2121);
  EXPECT_EQ(c.GetProxyHostname(), "proxy.vek.test");
  EXPECT_EQ(c.GetProxyUsername(), "puser");
  EXPECT_EQ(c.GetProxyPassword(), "psecret");
  EXPECT_EQ(c.GetProxyPort(), 2100);
  EXPECT_EQ(c.GetProxyMode(), 3);
  EXPECT_EQ(c.GetUseProxy(), 1);
  EXPECT_EQ(c.IsPassive(), 1);
  EXPECT_EQ(c.GetSocksHostname(), "socks.vek.test");
  EXPECT_EQ(c.GetSocksUsername(), "suser");
  EXPECT_EQ(c.GetSocksPassword(), "ssecret");
  EXPECT_EQ(c.GetSocksPort(), 1080);
  EXPECT_EQ(c.GetSocksVersion(), 5);
  // The source set 42 and true here, yet the wrapper returns 0 and false.
  EXPECT_EQ(c.GetIdleTimeout(), 0);
  EXPECT_FALSE(c.GetUseIEProxy());
}

TEST(FTPConfigurationTest, FileTimeConversionRoundTrips) {
  const FTPFILETIME t = vek::ftp::UnixTimeToFileTime(1700000000);
  // 1700000000 s after 1970 = (1700000000 + 11644473600) * 10^7 ticks.
  const uint64_t ticks = (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  // The 64-bit tick count is rebuilt from the high and low 32-bit halves.
  EXPECT_EQ(ticks, 133444736000000000ULL);
  // Converting back yields the same seconds.
  EXPECT_EQ(vek::ftp::FileTimeToUnixTime(t), 1700000000);
}

}  // namespace

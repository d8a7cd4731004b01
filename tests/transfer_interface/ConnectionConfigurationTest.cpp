// The shared connection settings and the default transfer callbacks.
#include <gtest/gtest.h>

#include "transfer_interface/VekConnectionConfiguration.h"
#include "transfer_interface/VekFileProgress.h"
#include "transfer_interface/VekWrapper.h"

namespace {

// Sets every field to a value other than its default, so a copy that dropped any field would show
// in the copy test.
CVekConnectionConfiguration Filled() {
  CVekConnectionConfiguration c;
  c.SetUseProxy(1);
  c.SetUseIEProxy(true);
  c.SetProxyMode(3);
  c.SetProxyHostname("proxy.example");
  c.SetProxyUsername("pu");
  c.SetProxyPassword("pp");
  c.SetProxyPort(8080);
  c.SetSocksHostname("socks.example");
  c.SetSocksUsername("su");
  c.SetSocksPassword("sp");
  c.SetSocksPort(1080);
  c.SetSocksVersion(5);
  c.SetPassive(1);
  return c;
}

// Checks every proxy and SOCKS field for its empty value. Passive mode is left out because
// clearProxySettings keeps it.
void ExpectNoProxy(const CVekConnectionConfiguration& c) {
  EXPECT_EQ(c.GetUseProxy(), 0);
  EXPECT_FALSE(c.GetUseIEProxy());
  EXPECT_EQ(c.GetProxyMode(), 0);
  EXPECT_EQ(c.GetProxyHostname(), "");
  EXPECT_EQ(c.GetProxyUsername(), "");
  EXPECT_EQ(c.GetProxyPassword(), "");
  EXPECT_EQ(c.GetProxyPort(), 0);
  EXPECT_EQ(c.GetSocksHostname(), "");
  EXPECT_EQ(c.GetSocksUsername(), "");
  EXPECT_EQ(c.GetSocksPassword(), "");
  EXPECT_EQ(c.GetSocksPort(), 0);
  EXPECT_EQ(c.GetSocksVersion(), 0);
}

TEST(ConnectionConfigurationTest, ANewConfigurationIsEmpty) {
  const CVekConnectionConfiguration c;
  ExpectNoProxy(c);
  EXPECT_EQ(c.IsPassive(), 0);
}

// Copy construction and assignment are checked alike. Clearing the copy afterwards shows the
// original shares no state with it.
TEST(ConnectionConfigurationTest, CopiesKeepEveryFieldAndStayIndependent) {
  const CVekConnectionConfiguration original = Filled();
  CVekConnectionConfiguration copy(original);
  CVekConnectionConfiguration assigned;
  assigned = original;
  for (const auto* c : {&copy, &assigned}) {
    EXPECT_EQ(c->GetUseProxy(), 1);
    EXPECT_TRUE(c->GetUseIEProxy());
    EXPECT_EQ(c->GetProxyMode(), 3);
    EXPECT_EQ(c->GetProxyHostname(), "proxy.example");
    EXPECT_EQ(c->GetProxyUsername(), "pu");
    EXPECT_EQ(c->GetProxyPassword(), "pp");
    EXPECT_EQ(c->GetProxyPort(), 8080);
    EXPECT_EQ(c->GetSocksHostname(), "socks.example");
    EXPECT_EQ(c->GetSocksUsername(), "su");
    EXPECT_EQ(c->GetSocksPassword(), "sp");
    EXPECT_EQ(c->GetSocksPort(), 1080);
    EXPECT_EQ(c->GetSocksVersion(), 5);
    EXPECT_EQ(c->IsPassive(), 1);
  }
  copy.clearProxySettings();
  EXPECT_EQ(original.GetProxyHostname(), "proxy.example");
}

// Filled sets passive mode to 1. It must still be 1 after every proxy and SOCKS field is emptied.
TEST(ConnectionConfigurationTest, ClearProxySettingsKeepsPassiveMode) {
  CVekConnectionConfiguration c = Filled();
  c.clearProxySettings();
  ExpectNoProxy(c);
  EXPECT_EQ(c.IsPassive(), 1);
}

// Wrappers call every slot; the defaults do nothing and leave the flags alone.
TEST(FileProgressTest, DefaultCallbacksLeaveTheFlagsAlone) {
  // Overrides only PercentDone. Every other call goes to the base class defaults.
  class CVekOnlyPercent : public CVekFileProgress {
   public:
    void PercentDone(long percent, bool* abort) override { last = percent; }
    long last = -1;
  } progress;
  CVekFileProgress& base = progress;
  bool flag = false;
  // Called through a base reference, so the override is reached virtually and records 42.
  base.PercentDone(42, &flag);
  base.AbortCheck(&flag);
  base.DataPort(20);
  // Passes a null flag pointer, which the default accepts.
  base.BeginDownloadFile("/a", nullptr);
  base.EndDownloadFile("/a", 1);
  base.VerifyDownloadDir("/a", &flag);
  base.BeginUploadFile("/a", &flag);
  base.EndUploadFile("/a", 1);
  base.VerifyUploadDir("/a", &flag);
  base.VerifyDeleteDir("/a", &flag);
  base.VerifyDeleteFile("/a", &flag);
  base.BeginTestconnection();
  base.EndTestconnection(true);
  // No default callback set the flag that the calls passed in.
  EXPECT_FALSE(flag);
  EXPECT_EQ(progress.last, 42);
}

}  // namespace

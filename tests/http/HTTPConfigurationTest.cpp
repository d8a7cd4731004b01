/*
 * Checks that a default HTTP configuration holds empty texts, S3 mode off and no proxy. It also
 * checks that copy construction and copy assignment carry every setting, the proxy and SOCKS ones
 * included, into a copy that later changes to the original never reach. Filled sets each field to
 * a distinct value and ExpectFilled expects exactly those values, so both copy paths are checked
 * against one shared list of fields.
 */
#include <gtest/gtest.h>

#include "http/VekHTTPConfiguration.h"

namespace {

// Each setter gets a value no other field has, so a copy that drops a field or swaps two shows up
// as a failed expectation.
CVekHTTPConfiguration Filled() {
  CVekHTTPConfiguration c;
  c.SetPort("443");
  c.SetDomain("updates.example.test");
  c.SetLogin("user");
  c.SetPW("secret");
  c.SetRootVz("vek/");
  c.SetDefaultNamespace("urn:ns");
  c.SetHostPath("/svc/");
  c.SetAccessKeyID("AKID");
  c.SetSecretAccessKey("SAK");
  c.SetBucket("bucket");
  c.SetFolder("folder/");
  c.SetIsAmazonS3(true);
  c.SetUseProxy(1);
  c.SetUseIEProxy(true);
  c.SetProxyMode(3);
  c.SetProxyHostname("proxy.test");
  c.SetProxyUsername("puser");
  c.SetProxyPassword("ppw");
  c.SetProxyPort(3128);
  c.SetSocksHostname("socks.test");
  c.SetSocksUsername("suser");
  c.SetSocksPassword("spw");
  c.SetSocksPort(1080);
  c.SetSocksVersion(5);
  c.SetPassive(1);
  return c;
}

// Must name the same fields with the same values as Filled; a field added to one and not the other
// goes unchecked by the copy test.
void ExpectFilled(const CVekHTTPConfiguration& c) {
  EXPECT_EQ(c.GetPort(), "443");
  EXPECT_EQ(c.GetDomain(), "updates.example.test");
  EXPECT_EQ(c.GetLogin(), "user");
  EXPECT_EQ(c.GetPW(), "secret");
  EXPECT_EQ(c.GetRootVz(), "vek/");
  EXPECT_EQ(c.GetDefaultNamespace(), "urn:ns");
  EXPECT_EQ(c.GetHostPath(), "/svc/");
  EXPECT_EQ(c.GetAccessKeyID(), "AKID");
  EXPECT_EQ(c.GetSecretAccessKey(), "SAK");
  EXPECT_EQ(c.GetBucket(), "bucket");
  EXPECT_EQ(c.GetFolder(), "folder/");
  EXPECT_TRUE(c.GetIsAmazonS3());
  // The base class's proxy and SOCKS settings travel with every copy.
  EXPECT_EQ(c.GetUseProxy(), 1);
  EXPECT_TRUE(c.GetUseIEProxy());
  EXPECT_EQ(c.GetProxyMode(), 3);
  EXPECT_EQ(c.GetProxyHostname(), "proxy.test");
  EXPECT_EQ(c.GetProxyUsername(), "puser");
  EXPECT_EQ(c.GetProxyPassword(), "ppw");
  EXPECT_EQ(c.GetProxyPort(), 3128);
  EXPECT_EQ(c.GetSocksHostname(), "socks.test");
  EXPECT_EQ(c.GetSocksUsername(), "suser");
  EXPECT_EQ(c.GetSocksPassword(), "spw");
  EXPECT_EQ(c.GetSocksPort(), 1080);
  EXPECT_EQ(c.GetSocksVersion(), 5);
  EXPECT_EQ(c.IsPassive(), 1);
}

TEST(HTTPConfiguration, StartsEmpty) {
  const CVekHTTPConfiguration c;
  // Taking each getter's address only compiles if the getter returns a reference to a std::string,
  // so the list also pins that return type.
  for (const std::string* s : {&c.GetPort(), &c.GetDomain(), &c.GetLogin(), &c.GetPW(), &c.GetRootVz(),
                               &c.GetDefaultNamespace(), &c.GetHostPath(), &c.GetAccessKeyID(),
                               &c.GetSecretAccessKey(), &c.GetBucket(), &c.GetFolder(),
                               &c.GetProxyHostname(), &c.GetSocksHostname()}) {
    EXPECT_TRUE(s->empty());
  }
  EXPECT_FALSE(c.GetIsAmazonS3());
  EXPECT_EQ(c.GetUseProxy(), 0);
}

// Every way of copying carries every field, the base class's included, and
// leaves the copy independent of its original. Values are kept as given (no
// trimming of ports, no slash added to folders).
TEST(HTTPConfiguration, CopiesKeepEveryFieldAndTheBaseAndStayIndependent) {
  const struct {
    const char* how;
    CVekHTTPConfiguration (*copy)(const CVekHTTPConfiguration&);
  } cases[] = {
      {"construction", [](const CVekHTTPConfiguration& from) { return CVekHTTPConfiguration(from); }},
      {"assignment over other values",
       [](const CVekHTTPConfiguration& from) {
         // The target first holds other values in Domain and in SocksVersion, so the test shows
         // that assignment replaces both rather than keeping them.
         CVekHTTPConfiguration target;
         target.SetDomain("other");
         target.SetSocksVersion(4);
         target = from;
         return target;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    CVekHTTPConfiguration original = Filled();
    const CVekHTTPConfiguration copy = c.copy(original);
    ExpectFilled(copy);
    // Changing the original in a field of each kind after the copy must leave the copy as filled;
    // the odd port and path then read back from the original exactly as given.
    original.SetDomain("changed");
    original.SetProxyHostname("changed");
    original.SetPort(" 0443 ");
    original.SetRootVz("/no/trailing/slash");
    ExpectFilled(copy);
    EXPECT_EQ(original.GetPort(), " 0443 ");
    EXPECT_EQ(original.GetRootVz(), "/no/trailing/slash");
  }
}

}  // namespace

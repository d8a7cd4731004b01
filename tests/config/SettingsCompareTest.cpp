// What counts as an unsaved edit: the Compare rules of the settings groups.
#include <gtest/gtest.h>

#include <functional>

#include "config/VekConfiguration.h"
#include "config/VekPropConnectionSettings.h"
#include "config/VekPropInstallerSettings.h"
#include "config/VekServer.h"

namespace {

// One row of a Compare table: a label for the trace, a mutator applied to a copy of the base
// object, and whether Compare must still report the two as equal afterwards.
template <typename T>
struct CompareCase {
  const char* name;
  std::function<void(T&)> change;
  bool stillEqual;
};

// Builds a server with every field set to a distinct value, so a change to any single field can be
// told apart from the base.
CVekServer FullServer() {
  CVekServer s;
  s.SetRootVz("/scripts");
  s.SetServername("Main");
  s.SetHostname("updates.example");
  s.SetUsername("user");
  s.SetPassword("secret");
  s.SetPort("21");
  s.SetDefaultNamespace("ns");
  s.SetHostPath("/path");
  s.SetAccessKeyID("key");
  s.SetSecretAccessKey("skey");
  s.SetBucket("bucket");
  s.SetFolder("folder");
  s.SetIsAmazonS3(false);
  return s;
}

// Each case copies the base, changes one field and compares in both directions, so Compare must be
// symmetric; RootVZ is the only field that takes no part, and text fields compare case
// sensitively, as the hostname differing only in its first letter shows.
TEST(ServerCompare, Cases) {
  const CompareCase<CVekServer> cases[] = {
      {"unchanged", [](CVekServer&) {}, true},
      {"RootVZ", [](CVekServer& s) { s.SetRootVz("/other"); }, true},
      {"Servername", [](CVekServer& s) { s.SetServername("Other"); }, false},
      {"Hostname case", [](CVekServer& s) { s.SetHostname("Updates.example"); }, false},
      {"Username", [](CVekServer& s) { s.SetUsername("u2"); }, false},
      {"Password", [](CVekServer& s) { s.SetPassword("secret2"); }, false},
      {"Port", [](CVekServer& s) { s.SetPort("2121"); }, false},
      {"DefaultNamespace", [](CVekServer& s) { s.SetDefaultNamespace("ns2"); }, false},
      {"HostPath", [](CVekServer& s) { s.SetHostPath("/p2"); }, false},
      {"AccessKeyID", [](CVekServer& s) { s.SetAccessKeyID("k2"); }, false},
      {"SecretAccessKey", [](CVekServer& s) { s.SetSecretAccessKey("s2"); }, false},
      {"Bucket", [](CVekServer& s) { s.SetBucket("b2"); }, false},
      {"Folder", [](CVekServer& s) { s.SetFolder("f2"); }, false},
      {"IsAmazonS3", [](CVekServer& s) { s.SetIsAmazonS3(true); }, false},
  };
  const CVekServer base = FullServer();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CVekServer other = base;
    c.change(other);
    EXPECT_EQ(base.Compare(&other), c.stillEqual);
    EXPECT_EQ(other.Compare(&base), c.stillEqual);
  }
  // Comparing with a null pointer reports a difference instead of treating it as equal.
  EXPECT_FALSE(base.Compare(nullptr));
}

// Builds a proxy profile with every field filled, so each single-field change in the table below
// is visible to Compare.
CVekConfiguration FullProfile() {
  CVekConfiguration p;
  p.SetUseIEProxy(0);
  p.SetConfigurationname("Office");
  p.SetUseProxy(1);
  p.SetProxyHost("proxy");
  p.SetProxyUsername("pu");
  p.SetProxyPassword("pp");
  p.SetProxyPort("3128");
  p.SetProxyType(1);
  p.SetSocksVersion(5);
  p.SetSocksHost("socks");
  p.SetSocksUsername("su");
  p.SetSocksPassword("sp");
  p.SetSocksPort(1080);
  return p;
}

// Unlike the server, no profile field is ignored: every change, including a rename that differs
// only in letter case, makes Compare false; only the base-to-copy direction is checked here.
TEST(ConfigurationCompare, EveryFieldTakesPart) {
  const CompareCase<CVekConfiguration> cases[] = {
      {"unchanged", [](CVekConfiguration&) {}, true},
      {"UseIEProxy", [](CVekConfiguration& p) { p.SetUseIEProxy(1); }, false},
      {"Configurationname case", [](CVekConfiguration& p) { p.SetConfigurationname("office"); }, false},
      {"UseProxy", [](CVekConfiguration& p) { p.SetUseProxy(0); }, false},
      {"ProxyHost", [](CVekConfiguration& p) { p.SetProxyHost("p2"); }, false},
      {"ProxyUsername", [](CVekConfiguration& p) { p.SetProxyUsername("x"); }, false},
      {"ProxyPassword", [](CVekConfiguration& p) { p.SetProxyPassword("x"); }, false},
      {"ProxyPort", [](CVekConfiguration& p) { p.SetProxyPort("8080"); }, false},
      {"ProxyType", [](CVekConfiguration& p) { p.SetProxyType(2); }, false},
      {"SocksVersion", [](CVekConfiguration& p) { p.SetSocksVersion(4); }, false},
      {"SocksHost", [](CVekConfiguration& p) { p.SetSocksHost("s2"); }, false},
      {"SocksUsername", [](CVekConfiguration& p) { p.SetSocksUsername("x"); }, false},
      {"SocksPassword", [](CVekConfiguration& p) { p.SetSocksPassword("x"); }, false},
      {"SocksPort", [](CVekConfiguration& p) { p.SetSocksPort(1081); }, false},
  };
  const CVekConfiguration base = FullProfile();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CVekConfiguration other = base;
    c.change(other);
    EXPECT_EQ(base.Compare(&other), c.stillEqual);
  }
  EXPECT_FALSE(base.Compare(nullptr));
}

// Two servers and two profiles that differ by name, with server 1 and profile 0 selected, so both
// selections and each list element can be changed on their own.
CVekPropConnectionSettings FullConnection() {
  CVekPropConnectionSettings c;
  CVekServer second = FullServer();
  second.SetServername("Backup");
  c.SetServer({FullServer(), second});
  CVekConfiguration direct = FullProfile();
  direct.SetConfigurationname("Direct");
  c.SetConfigurations({FullProfile(), direct});
  c.SetServerSelection(1);
  c.SetConfigurationSelection(0);
  return c;
}

// Connection settings compare both selections and both lists element by element in order, with the
// server rule that ignores RootVZ; swapping two servers, dropping one or adding a profile all
// count as changes.
TEST(ConnectionSettingsCompare, Cases) {
  using C = CVekPropConnectionSettings;
  const CompareCase<C> cases[] = {
      {"unchanged", [](C&) {}, true},
      {"server RootVZ only", [](C& c) { c.GetServer()[0].SetRootVz("/x"); }, true},
      {"server selection", [](C& c) { c.SetServerSelection(0); }, false},
      {"profile selection", [](C& c) { c.SetConfigurationSelection(1); }, false},
      {"server field", [](C& c) { c.GetServer()[1].SetPort("1"); }, false},
      {"profile field", [](C& c) { c.GetConfigurations()[1].SetSocksPort(1); }, false},
      {"server order", [](C& c) { std::swap(c.GetServer()[0], c.GetServer()[1]); }, false},
      {"one server fewer", [](C& c) { c.GetServer().pop_back(); }, false},
      {"one profile more", [](C& c) { c.GetConfigurations().push_back(FullProfile()); }, false},
  };
  const C base = FullConnection();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    C other = base;
    c.change(other);
    EXPECT_EQ(base.Compare(&other), c.stillEqual);
    EXPECT_EQ(other.Compare(&base), c.stillEqual);
  }
  EXPECT_FALSE(base.Compare(nullptr));
  // A default-constructed group, whose lists are empty, differs from the filled base.
  EXPECT_TRUE(C().Compare(&base) == false);
}

// Every installer field is set with flag 0, and the two path objects differ in their enabled flag,
// so a change of enabled on either can be detected.
CVekPropInstallerSettings FullInstaller() {
  CVekPropInstallerSettings s;
  s.SetUpdateCheckInterval(240, 0);
  s.SetUpdateCheckIntervalManifestFolder(60, 0);
  s.SetDefaultDirectory("/downloads", 0);
  s.SetDefaultLanguage("en", 0);
  s.SetSelectedLanguages({"en", "de"}, 0);
  s.SetOptionalLanguages({"fr"}, 0);
  s.SetDistribution("HTTP", 0);
  s.SetDistributionPath("/media/usb", 0);
  s.SetDistributionPathArray({"/a"}, 0);
  s.SetDownloadOnly(0, 0);
  s.SetAUTOInstallation(1, 0);
  s.SetSyncActive(0, 0);
  s.SetDistributionPathArrayObjects({{"/a", true, true}, {"/b", false, true}}, 0);
  return s;
}

// Splits the installer fields into those Compare ignores (the plain path array, the overwrite
// flags and each path object's editable flag) and those it checks; the mutators pass 2 as the flag
// where the base has 0, so the cases that stay equal also show the flag takes no part, and
// language lists compare in order, so reordering the selected languages or adding an optional one
// is a change.
TEST(InstallerSettingsCompare, WhichFieldsTakePart) {
  using S = CVekPropInstallerSettings;
  const CompareCase<S> cases[] = {
      {"unchanged", [](S&) {}, true},
      // Not part of the comparison.
      {"DistributionPathArray", [](S& s) { s.SetDistributionPathArray({"/z"}, 2); }, true},
      {"overwrite flag", [](S& s) { s.SetDistribution("HTTP", 1); }, true},
      {"editable flag of a path",
       [](S& s) { s.SetDistributionPathArrayObjects({{"/a", true, false}, {"/b", false, false}}, 2); },
       true},
      // Part of it.
      {"UpdateCheckInterval", [](S& s) { s.SetUpdateCheckInterval(24, 2); }, false},
      {"UpdateCheckIntervalManifestFolder", [](S& s) { s.SetUpdateCheckIntervalManifestFolder(1, 2); },
       false},
      {"DefaultDirectory", [](S& s) { s.SetDefaultDirectory("/Downloads", 2); }, false},
      {"DefaultLanguage", [](S& s) { s.SetDefaultLanguage("de", 2); }, false},
      {"Distribution", [](S& s) { s.SetDistribution("WEB", 2); }, false},
      {"DistributionPath", [](S& s) { s.SetDistributionPath("/media/b", 2); }, false},
      {"DownloadOnly", [](S& s) { s.SetDownloadOnly(1, 2); }, false},
      {"AUTOInstallation", [](S& s) { s.SetAUTOInstallation(0, 2); }, false},
      {"SyncActive", [](S& s) { s.SetSyncActive(1, 2); }, false},
      {"path text", [](S& s) { s.SetDistributionPathArrayObjects({{"/a", true}, {"/c", false}}, 2); },
       false},
      {"path enabled", [](S& s) { s.SetDistributionPathArrayObjects({{"/a", true}, {"/b", true}}, 2); },
       false},
      {"path count", [](S& s) { s.RemoveDistributionPathArrayObjectsByIndex(1); }, false},
      {"selected language order", [](S& s) { s.SetSelectedLanguages({"de", "en"}, 2); }, false},
      {"optional language added", [](S& s) { s.SetOptionalLanguages({"fr", "it"}, 2); }, false},
  };
  const S base = FullInstaller();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    S other = base;
    c.change(other);
    EXPECT_EQ(base.Compare(&other), c.stillEqual);
    EXPECT_EQ(other.Compare(&base), c.stillEqual);
  }
  EXPECT_FALSE(base.Compare(nullptr));
}

}  // namespace

// The enhancement file: "modify:" lines patching the encrypted local
// configuration file before it is read, and consumed once applied.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "config/VekConfigurationReader.h"
#include "config/VekPropUpdateTool.h"
#include "config/VekXmlEnhancerLocalConfig.h"
#include "engine/VekUpdateUtils.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tests/support/TestEnvironment.h"

namespace {

// Reads nothing at construction; fn_ReadConfigFiles may apply the file.
const CVekPropStartup kReadsAndWrites{false, true, false};

// Joins VEK_SOURCE_DIR with the fixture folder, so fixtures are read from the source tree rather
// than from the test's temp directory.
std::string Fixture(const std::string& name) {
  return std::string(VEK_SOURCE_DIR) + "/tests/config/fixtures/" + name;
}

class Enhancer : public ::testing::Test {
 protected:
  std::string Local() const { return dir_ / "local.config.xmc"; }
  std::string Enhance() const { return dir_ / "local.config.enhance.xmc"; }

  // The reader under test expects the encrypted form, so the plain XML is written first and then
  // encrypted in place. An ASSERT inside this void helper only returns from the helper; it does
  // not stop the calling test.
  void WriteLocal(const std::string& xml) {
    ASSERT_TRUE(vek::platform::WriteFileAtomically(Local(), xml));
    ASSERT_EQ(CVekUpdateUtils::EncryptFileW(Local()), 0);
  }
  void WriteFixtureLocal() { WriteLocal(vek::platform::ReadWholeFile(Fixture("local.config.xml")).value()); }
  void WriteEnhance(const std::string& text) {
    ASSERT_TRUE(vek::platform::WriteFileAtomically(Enhance(), text));
  }
  // The proxy hosts of the FTP profiles the local reader finds.
  std::vector<std::string> ProxyHosts() {
    // Each call builds a bare root and reads the local file anew, so the hosts reflect what is on
    // disk after addToXML, not any state held in memory.
    CVekPropUpdateTool root(CVekPropUpdateTool::Bare());
    EXPECT_EQ(CVekXmlConfigurationReader(Local()).ReadEnc(root), CVekConfigurationReader::kReadOk);
    std::vector<std::string> hosts;
    for (const CVekConfiguration& p : root.GetPropConnectionSettings()->GetConfigurations())
      hosts.push_back(p.GetProxyHost());
    return hosts;
  }
  // Counts the entries in the system temp folder. Comparing the count before and after a call
  // shows whether a decrypted working copy was left behind.
  size_t TempFiles() const { return vek::platform::ListDirectory(vek::platform::GetTempFolder()).size(); }

  vek::test::CVekMachineRoot machine_;
  vek::test::CVekTempDir dir_;
};

struct LineCase {
  const char* name;
  std::string text;
  // The proxy hosts of the two profiles afterwards.
  std::vector<std::string> hosts;
  // Whether the enhancement file is gone afterwards (it changed the file).
  bool consumed;
};

TEST_F(Enhancer, LinesPatchTheFirstMatchOnlyWhenWellFormed) {
  const std::vector<std::string> original = {"proxy.office", "proxy.home"};
  const std::vector<std::string> patched = {"patched.proxy", "proxy.home"};
  // Shared prefix: the expression //Configurations/Configuration and the child ProxyHost. Each
  // case adds the last three fields, and the first two of those must be exactly ---.
  const std::string target = "modify://Configurations/Configuration;ProxyHost;";
  // Fields are split on ';' and empty ones dropped. Five must remain after "modify:": for example
  // "---;;patched.proxy" leaves four and is rejected. There is no trimming, so "-- " is not ---,
  // and "Modify:" or a leading space is no prefix. The chaining case passes only if the second
  // line's [ProxyHost='x'] sees the x written by the first line.
  const std::vector<LineCase> cases = {
      {"five fields: the first matched node only", target + "---;---;patched.proxy\n", patched, true},
      {"no final line break", target + "---;---;patched.proxy", patched, true},
      {"empty fields dropped, five left", "modify:;//Configurations/Configuration;;ProxyHost;---;---;patched.proxy;\n",
       patched, true},
      {"later lines see earlier patches", target + "---;---;x\nmodify://Configuration[ProxyHost='x'];ProxyHost;---;---;patched.proxy\n",
       patched, true},
      {"four fields", target + "---;patched.proxy\n", original, false},
      {"an empty field brings the count to four", target + "---;;patched.proxy\n", original, false},
      {"six fields", target + "---;---;patched.proxy;more\n", original, false},
      {"field 3 is not ---", target + "-- ;---;patched.proxy\n", original, false},
      {"field 4 is not ---", target + "---;+++;patched.proxy\n", original, false},
      {"expression matches nothing", "modify://NoSuchElement;ProxyHost;---;---;patched.proxy\n", original, false},
      {"no such child", "modify://Configurations/Configuration;NoSuchChild;---;---;v\n", original, false},
      {"child is an expression, not a name",
       "modify://Configurations/Configuration;../Configuration[2]/ProxyHost;---;---;patched.proxy\n", original, false},
      {"new text a parser could not read back", target + "---;---;patched\x01proxy\n", original, false},
      {"invalid expression", "modify://[;ProxyHost;---;---;patched.proxy\n", original, false},
      {"no modify: prefix", "Modify://Configurations/Configuration;ProxyHost;---;---;patched.proxy\n"
                             " modify://Configurations/Configuration;ProxyHost;---;---;patched.proxy\n",
       original, false},
  };
  // Both files are rewritten for every case, so no case sees an earlier case's patch or its
  // consumed enhancement file.
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFixtureLocal();
    WriteEnhance(c.text);
    const size_t temp = TempFiles();
    CVekXmlEnhancerLocalConfig enhancer;
    // Reading succeeds for every non-empty file here; whether a line is well formed is judged only
    // when it is applied.
    ASSERT_TRUE(enhancer.readEnhanceConfig(Enhance()));
    EXPECT_EQ(enhancer.GetPath(), Enhance());
    // addToXML returns true once the local file loads, even if no line changed it. Whether
    // anything changed shows only in whether the file was consumed and in the resulting hosts.
    EXPECT_TRUE(enhancer.addToXML(Local()));
    EXPECT_EQ(vek::platform::PathExists(Enhance()), !c.consumed);
    // The decrypted copy is gone, whether or not anything changed.
    EXPECT_EQ(TempFiles(), temp);
    EXPECT_EQ(ProxyHosts(), c.hosts);
  }
}

TEST_F(Enhancer, Latin1LinesWithCrLfAreTakenAsText) {
  WriteFixtureLocal();
  ASSERT_TRUE(vek::platform::CopyFileTo(Fixture("latin1-crlf.enhance"), Enhance()));
  CVekXmlEnhancerLocalConfig enhancer;
  ASSERT_TRUE(enhancer.readEnhanceConfig(Enhance()));
  // Exactly two lines means the CR LF endings split the lines. The expected second line has no
  // trailing CR, and its non-ASCII character is expected in UTF-8 form.
  ASSERT_EQ(enhancer.GetLines().size(), 2u);
  EXPECT_EQ(enhancer.GetLines()[1],
            "modify://Configurations/Configuration;ProxyHost;---;---;m\xc3\xbcnchen.proxy");
  ASSERT_TRUE(enhancer.addToXML(Local()));
  EXPECT_EQ(ProxyHosts(), (std::vector<std::string>{"m\xc3\xbcnchen.proxy", "proxy.home"}));
  EXPECT_FALSE(vek::platform::PathExists(Enhance()));
}

// One enhancer object is reused across every refused read below.
TEST_F(Enhancer, FilesThatAreNotReadLeaveEverythingAlone) {
  WriteFixtureLocal();
  const std::string localBytes = vek::platform::ReadWholeFile(Local()).value();
  CVekXmlEnhancerLocalConfig enhancer;

  EXPECT_FALSE(enhancer.readEnhanceConfig(Enhance()));  // missing

  // Empty: deleted, the local file untouched.
  WriteEnhance("");
  // An empty enhancement file is deleted but still reported as not read.
  EXPECT_FALSE(enhancer.readEnhanceConfig(Enhance()));
  EXPECT_FALSE(vek::platform::PathExists(Enhance()));

  // Too large: refused and left alone.
  WriteEnhance(std::string(CVekXmlEnhancerLocalConfig::kMaxEnhanceFileSize + 1, '\n'));
  // One byte over kMaxEnhanceFileSize is refused without deleting the file and without filling
  // GetLines, unlike the empty case above.
  EXPECT_FALSE(enhancer.readEnhanceConfig(Enhance()));
  EXPECT_TRUE(vek::platform::PathExists(Enhance()));
  EXPECT_TRUE(enhancer.GetLines().empty());

  // A folder or a link is no enhancement file.
  ASSERT_TRUE(vek::platform::RemoveFile(Enhance()));
  ASSERT_TRUE(vek::platform::CreateDirectories(Enhance()));
  EXPECT_FALSE(enhancer.readEnhanceConfig(Enhance()));
  ASSERT_TRUE(vek::platform::RemoveDirectoryTree(Enhance()));
  const std::string elsewhere = dir_ / "elsewhere";
  ASSERT_TRUE(vek::platform::CopyFileTo(Fixture("first-match.enhance"), elsewhere));
  // The link is refused even though its target holds a valid enhancement file.
  ASSERT_EQ(symlink(elsewhere.c_str(), Enhance().c_str()), 0);
  EXPECT_FALSE(enhancer.readEnhanceConfig(Enhance()));

  // A byte-for-byte comparison of the encrypted file proves that none of these refusals rewrote
  // it.
  EXPECT_EQ(vek::platform::ReadWholeFile(Local()).value(), localBytes);
}

TEST_F(Enhancer, UnloadableLocalFilePatchesNothing) {
  // The garbage is encrypted too, so decryption succeeds and only XML parsing fails.
  WriteLocal("this is <not well-formed");
  const std::string localBytes = vek::platform::ReadWholeFile(Local()).value();
  ASSERT_TRUE(vek::platform::CopyFileTo(Fixture("first-match.enhance"), Enhance()));
  const size_t temp = TempFiles();
  CVekXmlEnhancerLocalConfig enhancer;
  ASSERT_TRUE(enhancer.readEnhanceConfig(Enhance()));
  EXPECT_FALSE(enhancer.addToXML(Local()));
  // A local file that does not exist also returns false.
  EXPECT_FALSE(enhancer.addToXML(dir_ / "missing.config.xmc"));
  EXPECT_EQ(vek::platform::ReadWholeFile(Local()).value(), localBytes);
  // A failed apply keeps the enhancement file, so a later start can try again.
  EXPECT_TRUE(vek::platform::PathExists(Enhance()));
  EXPECT_EQ(TempFiles(), temp);
}

TEST_F(Enhancer, PatchedFileIsKeptToItsOwnerWithOrWithoutAPassword) {
  std::string xml = vek::platform::ReadWholeFile(Fixture("local.config.xml")).value();
  // The second element of each pair is the mode expected after patching. Both the empty password
  // and a real one expect 0600, owner read and write only.
  for (const auto& [plain, kept] : {std::pair<const char*, mode_t>{"", 0600}, {"s3cret", 0600}}) {
    SCOPED_TRACE(plain);
    std::string withPassword = xml;
    const std::string empty = "<ProxyPassword></ProxyPassword>";
    // The fixture must contain an empty ProxyPassword element; otherwise find returns npos and
    // replace throws std::out_of_range.
    withPassword.replace(withPassword.find(empty), empty.size(),
                         std::string("<ProxyPassword>") + plain + "</ProxyPassword>");
    WriteLocal(withPassword);
    ASSERT_TRUE(vek::platform::CopyFileTo(Fixture("first-match.enhance"), Enhance()));
    CVekXmlEnhancerLocalConfig enhancer;
    ASSERT_TRUE(enhancer.readEnhanceConfig(Enhance()));
    ASSERT_TRUE(enhancer.addToXML(Local()));
    struct stat st {};
    ASSERT_EQ(stat(Local().c_str(), &st), 0);
    // Masking with 0777 compares only the permission bits and ignores the file-type bits.
    EXPECT_EQ(st.st_mode & 0777, kept);
  }
}

TEST_F(Enhancer, AppliedFileIsConsumedAndTheNextStartReadsThePatchedValue) {
  WriteFixtureLocal();
  ASSERT_TRUE(vek::platform::CopyFileTo(Fixture("first-match.enhance"), Enhance()));
  {
    CVekPropUpdateTool root(kReadsAndWrites);
    // With kReadsAndWrites, fn_ReadConfigFiles applies the enhancement file before reading, so the
    // first read already sees the patch.
    EXPECT_TRUE(root.fn_ReadConfigFiles(dir_.Path()).empty());
    EXPECT_EQ(root.GetPropConnectionSettings()->GetConfigurations().at(0).GetProxyHost(), "patched.proxy");
    // The tool name still reads correctly, so the rest of the file survived the rewrite.
    EXPECT_EQ(root.GetToolname(), "Fixture Tool");
  }
  EXPECT_FALSE(vek::platform::PathExists(Enhance()));
  // The enhancement file is already gone, so this second root can only get the patched value from
  // the rewritten local file.
  CVekPropUpdateTool next(kReadsAndWrites);
  EXPECT_TRUE(next.fn_ReadConfigFiles(dir_.Path()).empty());
  EXPECT_EQ(next.GetPropConnectionSettings()->GetConfigurations().at(0).GetProxyHost(), "patched.proxy");
  EXPECT_EQ(next.GetPropConnectionSettings()->GetConfigurations().at(1).GetProxyHost(), "proxy.home");
}

TEST_F(Enhancer, FileThatMatchesNothingStaysAndIsAppliedAtTheNextStart) {
  // The element the line needs is not there yet.
  std::string xml = vek::platform::ReadWholeFile(Fixture("local.config.xml")).value();
  const std::string directory = "<DefaultDirectory>/var/lib/downloads</DefaultDirectory>";
  const size_t at = xml.find(directory);
  ASSERT_NE(at, std::string::npos);
  // The element is erased from a copy, which keeps xml whole for the restore below.
  WriteLocal(std::string(xml).erase(at, directory.size()));
  WriteEnhance("modify://InstallerSettings;DefaultDirectory;---;---;/srv/patched\n");
  const size_t temp = TempFiles();
  {
    CVekPropUpdateTool root(kReadsAndWrites);
    root.fn_ReadConfigFiles(dir_.Path());
    // Without a DefaultDirectory child the line matches nothing, so the value stays empty and the
    // local file is left unchanged.
    EXPECT_EQ(root.GetPropInstallerSettings()->GetDefaultDirectory(), "");
  }
  EXPECT_TRUE(vek::platform::PathExists(Enhance()));
  EXPECT_EQ(TempFiles(), temp);  // no decrypted copy left behind

  // Putting the element back lets the same pending line match at the next read.
  WriteLocal(xml);
  CVekPropUpdateTool next(kReadsAndWrites);
  next.fn_ReadConfigFiles(dir_.Path());
  EXPECT_EQ(next.GetPropInstallerSettings()->GetDefaultDirectory(), "/srv/patched");
  EXPECT_FALSE(vek::platform::PathExists(Enhance()));
}

}  // namespace

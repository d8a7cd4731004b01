// The vendor's way from a manifest skeleton to an installed product:
// vekupdate manifest new, edited, stamped and encrypted with manifest stamp,
// published in a distribution folder and installed by vekupdate update; and
// distribution folders whose files cannot be stamped.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "tests/support/TestEnvironment.h"

namespace {

namespace fs = std::filesystem;
using vek::platform::CVekRegHive;
using vek::platform::CVekRegistry;
using vek::test::ReadFile;
using vek::test::RunTool;
using vek::test::WriteFile;

// The key path without the "HKLM\" prefix. InstalledVersion passes the hive separately, and
// Installer adds the prefix for the reg add command line.
const std::string kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// Replaces only the first occurrence. A failed ASSERT here returns only from this helper, so the
// calling test goes on with the text unchanged.
void Replace(std::string& text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

class ManifestStamp : public ::testing::Test {
 protected:
  // An installer program that registers `key` in `version`, as a real
  // installer registers its product.
  void Installer(const std::string& relative, const std::string& key, const std::string& version) {
    const std::string path = dist_ + "/" + relative;
    fs::create_directories(fs::path(path).parent_path());
    // The script registers its key through vekupdate reg add. "|| exit 1" makes the installer fail
    // when the registration fails.
    WriteFile(path, "#!/bin/sh\n'" + std::string(VEK_TOOL_PATH) + "' reg add 'HKLM\\" + kUninstall + key +
                        "' --value DisplayVersion --data " + version + " >/dev/null || exit 1\n");
    // Executable by owner and group, so the update can run the script directly.
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }

  // The skeleton of `manifest new`, edited by the vendor: Core 2.0.
  std::string AuthoredManifest() {
    const auto skeleton = RunTool({"manifest", "new"});
    EXPECT_EQ(skeleton.status, 0) << skeleton.err;
    std::string xml = skeleton.out;
    Replace(xml, "Name=\"Sample Product\"", "Name=\"Round Trip\"");
    Replace(xml, "Version=\"1.0.0.0\"", "Version=\"2.0.0.0\"");
    Replace(xml, "{SAMPLE-CORE}\\1.0.0.0", "{SAMPLE-CORE}\\2.0.0.0");
    WriteFile(plain_, xml);
    return xml;
  }

  static std::optional<std::string> InstalledVersion(const std::string& key) {
    // nullopt when the key or value is absent. The test uses this to tell that the product is not
    // installed yet.
    return CVekRegistry::GetString(CVekRegHive::kLocalMachine, kUninstall + key, "DisplayVersion");
  }

  vek::test::CVekMachineRoot root_;
  vek::test::CVekTempDir work_;
  // These members are built from work_, which works because members are initialised in declaration
  // order and work_ comes first.
  const std::string dist_ = work_ / "dist";
  const std::string plain_ = work_ / "RoundTrip.xml";
  const std::string xmc_ = dist_ + "/manifests/RoundTrip.xmc";
};

TEST_F(ManifestStamp, AnAuthoredManifestIsStampedPublishedAndInstalled) {
  const std::string authored = AuthoredManifest();
  Installer("Core/core-setup.sh", "{SAMPLE-CORE}", "2.0.0.0");
  Installer("runtime-setup.sh", "SampleRuntime", "1.0.0.0");
  fs::create_directories(dist_ + "/manifests");

  // Stamps from the files in dist_: writes plain_ + "_checksum" and the encrypted manifest, and
  // leaves the authored file as it is.
  const auto stamp = RunTool({"manifest", "stamp", plain_, "--from", dist_, "--encrypt", xmc_});
  ASSERT_EQ(stamp.status, 0) << stamp.err;
  EXPECT_NE(stamp.out.find("stamped 2 file(s): " + plain_ + "_checksum"), std::string::npos) << stamp.out;
  EXPECT_EQ(ReadFile(plain_), authored);
  const auto md5 = RunTool({"md5", dist_ + "/Core/core-setup.sh"});
  // The first 32 characters of the md5 output are the digest, which must appear as a Checksum
  // attribute in the stamped copy.
  EXPECT_NE(ReadFile(plain_ + "_checksum").find("Checksum=\"" + md5.out.substr(0, 32) + "\""), std::string::npos);

  EXPECT_FALSE(InstalledVersion("{SAMPLE-CORE}"));
  // A full install from the freshly stamped, encrypted manifest must register both products with
  // the authored versions.
  const auto update = RunTool({"update", "--path", dist_, "--download-dir", work_ / "downloads", "--yes"});
  ASSERT_EQ(update.status, 0) << update.out << update.err;
  EXPECT_EQ(InstalledVersion("{SAMPLE-CORE}"), "2.0.0.0");
  EXPECT_EQ(InstalledVersion("SampleRuntime"), "1.0.0.0");
}

TEST_F(ManifestStamp, FilesThatCannotBeStampedAreReportedAndNothingIsWritten) {
  const std::string authored = AuthoredManifest();
  const std::string outside = work_ / "outside.sh";
  WriteFile(outside, "#!/bin/sh\n");
  // prepare breaks the folder after the reset. message is a fragment that stderr must contain.
  const struct {
    const char* name;
    std::function<void()> prepare;
    const char* message;
  } cases[] = {
      {"a missing installer", [] {}, "missing: "},
      {"a name leading out of the folder",
       [&] {
         std::string xml = authored;
         Replace(xml, "Filename=\"core-setup.sh\"", "Filename=\"../core-setup.sh\"");
         WriteFile(plain_, xml);
       },
       "refused name"},
      {"a link leading out of the folder",
       [&] {
         fs::create_directories(dist_ + "/Core");
         fs::create_symlink(outside, dist_ + "/Core/core-setup.sh");
       },
       "not a regular file inside"},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo((dist_ + "/runtime-setup.sh").c_str(), 0600), 0); }, "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from a complete folder and then removes one installer: runtime-setup.sh
    // for the FIFO case and core-setup.sh for all others. The "missing" case needs nothing more.
    fs::remove_all(dist_);
    WriteFile(plain_, authored);
    fs::create_directories(dist_ + "/manifests");
    Installer("Core/core-setup.sh", "{SAMPLE-CORE}", "2.0.0.0");
    Installer("runtime-setup.sh", "SampleRuntime", "1.0.0.0");
    fs::remove(std::string(c.name) == std::string("a FIFO") ? dist_ + "/runtime-setup.sh" : dist_ + "/Core/core-setup.sh");
    c.prepare();
    const auto r = RunTool({"manifest", "stamp", plain_, "--from", dist_, "--encrypt", xmc_});
    // Exit 1, the reason, and the promise that nothing was written. Neither the stamped copy nor
    // the encrypted manifest may exist.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(plain_ + "_checksum"));
    EXPECT_FALSE(fs::exists(xmc_));
  }
}

}  // namespace

// `vekupdate update` as root from a distribution share that another local
// account ("nobody") controls: nothing outside the share is read or exposed,
// nothing that was not verified runs, and a download folder that the other
// account can write to runs nothing at all.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "engine/VekUpdateUtils.h"
#include "platform/files.h"
#include "tests/support/DistributionBuilder.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/Unprivileged.h"

namespace {

using vek::test::ReadFile;
using vek::test::RunTool;
using vek::test::RunUnprivileged;
using vek::test::WriteFile;

constexpr uid_t kNobody = 65534;

class HostileShare : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!vek::test::IsPrivileged()) GTEST_SKIP() << "needs root to play a second account";
    ::chmod(machine_.Path().c_str(), 0755);
    // The vendor's product, with one installer that records that it ran.
    vek::test::CVekDistInstaller setup;
    setup.file = "setup.sh";
    setup.guid = "{VEK-HOSTILE}\\1.0.0.0";
    setup.content = "#!/bin/sh\necho ran >> '" + ran_ + "'\n";
    vek::test::CVekDistributionBuilder builder(share_, machine_.Path() + "/plain");
    builder.Publish({.name = "Product", .product = "Product", .components = {{.name = "Core", .installers = {setup}}}});
    // From now on the share belongs to the other account.
    for (const std::string& path : {share_, share_ + "/manifests", share_ + "/Core", share_ + "/Core/setup.sh",
                                    share_ + "/manifests/Product.xmc"}) {
      ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0) << path;
    }
    WriteFile(secret_, "root only\n");
    ::chmod(secret_.c_str(), 0600);
  }

  // Runs `fn` as the other account; fails the test when it could not.
  void AsAttacker(const std::function<int()>& fn) { ASSERT_EQ(RunUnprivileged(fn), 0); }

  vek::test::CVekMachineRoot machine_;
  const std::string share_ = machine_.Path() + "/share";
  const std::string downloads_ = machine_.Path() + "/downloads";
  const std::string ran_ = machine_.Path() + "/ran.txt";
  const std::string secret_ = machine_.Path() + "/secret";
};

TEST_F(HostileShare, LinksToFilesOutsideTheShareExposeNothing) {
  AsAttacker([&] {
    return ::symlink(secret_.c_str(), (share_ + "/manifests/x.xmc").c_str()) == 0 &&
                   ::unlink((share_ + "/Core/setup.sh").c_str()) == 0 &&
                   ::symlink(secret_.c_str(), (share_ + "/Core/setup.sh").c_str()) == 0
               ? 0
               : 1;
  });
  const auto r = RunTool({"update", "--path", share_, "--download-dir", downloads_, "--yes"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_FALSE(vek::platform::PathExists(downloads_ + "/manifests/x.xmc"));
  EXPECT_FALSE(vek::platform::PathExists(downloads_ + "/Core/setup.sh"));
  EXPECT_FALSE(vek::platform::PathExists(ran_));
  // The refused manifest is named with the reason.
  EXPECT_NE(r.out.find("leads outside"), std::string::npos) << r.out;
  // check counts it as a manifest that was not checked.
  const auto check = RunTool({"check", "--path", share_, "--download-dir", downloads_});
  EXPECT_EQ(check.status, 1) << check.out << check.err;
  EXPECT_NE(check.err.find("not every manifest was checked"), std::string::npos) << check.err;
  EXPECT_NE(check.err.find("x.xmc: not fetched"), std::string::npos) << check.err;
}

TEST_F(HostileShare, AnInstallerSwappedOnTheShareNeverRuns) {
  // The other account replaces the installer; the manifest's checksum no
  // longer matches and the copy is deleted.
  AsAttacker([&] {
    WriteFile(share_ + "/Core/setup.sh", "#!/bin/sh\necho attacker >> '" + ran_ + "'\n");
    return 0;
  });
  const auto r = RunTool({"update", "--path", share_, "--download-dir", downloads_, "--yes", "--quiet"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_FALSE(vek::platform::PathExists(ran_));
  EXPECT_FALSE(vek::platform::PathExists(downloads_ + "/Core/setup.sh"));
  // --quiet still shows the line the summary refers to.
  EXPECT_NE(r.out.find("setup.sh"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("did not complete"), std::string::npos) << r.out;
}

TEST_F(HostileShare, ADownloadFolderTheOtherAccountCanWriteRunsNothing) {
  // --path S --download-dir S: the share is the download folder. The other
  // account could swap a verified installer (and vouch for it in
  // Checksum.md5) between the check and the run.
  ASSERT_EQ(::chmod(share_.c_str(), 0777), 0);
  // What a run that verified the installer in place left behind.
  CVekUpdateUtils::WriteChecksumFile(share_ + "/Core", "setup.sh",
                                     vek::test::CVekDistributionBuilder::Md5(share_ + "/Core/setup.sh"));
  const auto r = RunTool({"update", "--path", share_, "--download-dir", share_, "--yes"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_FALSE(vek::platform::PathExists(ran_));
  EXPECT_NE(r.out.find("another user could change it"), std::string::npos) << r.out;

  // The same share, closed to others and owned by root, is fine.
  for (const std::string& path : {share_, share_ + "/Core", share_ + "/Core/setup.sh", share_ + "/Core/Checksum.md5"}) {
    ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
  }
  ASSERT_EQ(::chmod(share_.c_str(), 0755), 0);
  const auto ok = RunTool({"update", "--path", share_, "--download-dir", share_, "--yes"});
  EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
  EXPECT_EQ(ReadFile(ran_), "ran\n");
}

}  // namespace

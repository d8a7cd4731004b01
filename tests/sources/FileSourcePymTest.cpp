// The installer-queue source on a real download folder and the real
// registry store: manifests dropped by the queue move into the manifest
// folder without replacing one there, installers are queued in the
// registry, delivered ones verified and unqueued, missing ones queued again
// with the exit code 2, and those the queue marked "NOTINSTALLED" skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/VekComponent.h"
#include "engine/VekInstaller.h"
#include "engine/VekUpdateProgress.h"
#include "engine/VekUpdateProgressHandler.h"
#include "engine/VekUpdater.h"
#include "engine/VekUpdateUtils.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "resources/VekResourceIds.h"
#include "sources/VekFileSourcePym.h"
#include "tests/support/DistributionBuilder.h"
#include "tests/support/TestEnvironment.h"

namespace {

using vek::platform::CVekRegHive;
using vek::platform::CVekRegistry;
using vek::test::ReadFile;
using vek::test::WriteFile;
// Checksums in these cases are the MD5 of a plain copy of the content, so a delivery passes only
// when its decrypted or plain bytes equal what was written.
const auto Md5 = vek::test::CVekDistributionBuilder::Md5;

// Keeps every exit code the source reports, in the order given; cases compare either the whole
// list, which is cleared first when several runs share the fixture, or only its last entry.
class CExitCodes : public IPymExitCodeHandler {
 public:
  void SetPymExitCode(int32_t code) override { codes.push_back(code); }
  std::vector<int32_t> codes;
};

// Keeps the current action text of every progress update, so a case can look for one message such
// as the damaged-file text; OnError marks each error handled, so failures show only through return
// values, messages and exit codes.
class CActionLog : public CVekUpdateProgressHandler {
 public:
  void OnProgessUpdate(CVekUpdateProgress* progress) override { actions.push_back(progress->GetCurrentAction()); }
  void OnError(CVekUpdaterException*, bool& handled) override { handled = true; }
  std::vector<std::string> actions;
};

class FileSourcePym : public ::testing::Test {
 protected:
  // Installers of the "Core" component are looked for in dl_/Core, so that folder is created
  // before any case runs; dropped manifests go to the "/manifests/" folder below dl_.
  void SetUp() override {
    source_.SetDestination(dl_);
    source_.SetTargetManifest("/manifests/");
    core_.SetName("Core");
    vek::platform::CreateDirectories(dl_ + "/Core");
  }

  // The CVekInstaller is owned by installers_, so the returned pointer stays valid for the whole
  // case; its checksum is the MD5 of a numbered plain file (plain-1, plain-2, ...), so each call
  // writes its own file, while the installer's file in dl_/Core is left for the case to write or
  // deliver.
  CVekInstaller* Installer(const std::string& file, const std::string& content) {
    installers_.push_back(std::make_unique<CVekInstaller>());
    CVekInstaller* installer = installers_.back().get();
    installer->SetFilename(file);
    installer->SetParentComponent(&core_);
    const std::string plain = work_ / ("plain-" + std::to_string(installers_.size()));
    WriteFile(plain, content);
    installer->SetChecksum(Md5(plain));
    return installer;
  }

  // What the queue system would have written or found.
  static std::optional<std::string> Value(const std::string& key, const std::string& name) {
    return CVekRegistry::GetString(CVekRegHive::kLocalMachine, key, name);
  }

  // The failed list is dropped; a run is judged by its return value, the exit codes and what the
  // registry and the download folder hold afterwards.
  bool Run(const CVekInstallerArray& installers) {
    CVekInstallerArray failed;
    return source_.DownloadInstaller(installers, failed, nullptr, &log_, &progress_, nullptr);
  }

  vek::test::CVekMachineRoot machine_;
  vek::test::CVekTempDir work_;
  const std::string dl_ = work_ / "dl";
  CVekComponent core_;
  std::vector<std::unique_ptr<CVekInstaller>> installers_;
  CExitCodes codes_;
  CActionLog log_;
  CVekUpdateProgress progress_;
  // Members are built in declaration order, so codes_ already exists when source_ receives its
  // address and collects the exit codes the source sets.
  CVekFileSourcePym source_{&codes_};
};

// For "a/b/c.msi" the key is the component's key followed by "\a\b", with backslashes, and the
// value name is "c.msi"; a name without a folder gives the component's key itself.
TEST_F(FileSourcePym, QueueKeysFollowTheComponentAndTheSubPath) {
  struct Case {
    const char* file;
    const char* key;
    const char* value;
  } cases[] = {
      {"setup.exe", "Software\\Wexa Corporation\\Core", "setup.exe"},
      {"x86/setup.exe", "Software\\Wexa Corporation\\Core\\x86", "setup.exe"},
      {"a/b/c.msi", "Software\\Wexa Corporation\\Core\\a\\b", "c.msi"},
  };
  for (const Case& c : cases) {
    // Each case builds a fresh installer; only its name matters here, the content "x" is never
    // read.
    CVekInstaller* installer = Installer(c.file, "x");
    EXPECT_EQ(CVekFileSourcePym::QueueKey(*installer, "Core"), c.key);
    EXPECT_EQ(CVekFileSourcePym::QueueValueName(*installer), c.value);
  }
}

// A name from the manifest that leads outside its folder is refused before
// anything is written for it: no queue value, no key.
TEST_F(FileSourcePym, AnUnsafeNameIsNeverQueued) {
  // QueueKey still forms a key from these names, as the last check shows, so the refusal has to
  // come from Run.
  const struct {
    const char* file;
    const char* key;
  } cases[] = {
      {"../evil.sh", "Software\\Wexa Corporation\\Core\\.."},
      {"x86/../../evil.sh", "Software\\Wexa Corporation\\Core\\x86\\..\\.."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    CVekInstaller* installer = Installer(c.file, "x");
    // Cleared per case so the comparison sees only this run's code.
    codes_.codes.clear();
    EXPECT_FALSE(Run({installer}));
    EXPECT_EQ(codes_.codes, std::vector<int32_t>{CVekFileSourcePym::kExitPending});
    // Nothing is written under the key the name would have produced.
    EXPECT_EQ(Value(c.key, "evil.sh.lock"), std::nullopt);
    EXPECT_EQ(CVekFileSourcePym::QueueKey(*installer, "Core"), c.key);
  }
}

TEST_F(FileSourcePym, AMissingInstallerIsQueuedAndGivesExitCodeTwo) {
  // No file is written to dl_/Core, so the installer counts as missing.
  CVekInstaller* setup = Installer("setup.sh", "#!/bin/sh\n");
  EXPECT_FALSE(Run({setup}));
  EXPECT_EQ(codes_.codes, std::vector<int32_t>{CVekFileSourcePym::kExitPending});
  // The queue value is the file name plus ".lock" and holds "QUEUED".
  EXPECT_EQ(Value("Software\\Wexa Corporation\\Core", "setup.sh.lock"), "QUEUED");
}

TEST_F(FileSourcePym, ADeliveredVerifiedInstallerIsUnqueued) {
  CVekInstaller* setup = Installer("setup.sh", "#!/bin/sh\nexit 0\n");
  // Queuing first makes the value exist, so the last check shows that the delivery removed it.
  ASSERT_EQ(source_.AddInstallerToPYMReg(*setup, "Core", true), CVekFileSourcePym::kRegQueued);
  // The queue delivers it encrypted, under its lock name.
  const std::string plain = work_ / "delivered";
  WriteFile(plain, "#!/bin/sh\nexit 0\n");
  // EncryptFileW returns 0 on success; the delivery is put in dl_/Core under the ".lock" name,
  // where the queue places it.
  ASSERT_EQ(CVekUpdateUtils::EncryptFileW(plain, dl_ + "/Core/setup.sh.lock"), 0);
  EXPECT_TRUE(Run({setup}));
  EXPECT_EQ(codes_.codes, std::vector<int32_t>{CVekFileSourcePym::kExitDelivered});
  // The delivery is stored decrypted under the installer's own name.
  EXPECT_EQ(ReadFile(dl_ + "/Core/setup.sh"), "#!/bin/sh\nexit 0\n");
  EXPECT_FALSE(Value("Software\\Wexa Corporation\\Core", "setup.sh.lock").has_value());
}

TEST_F(FileSourcePym, ADamagedDeliveryIsDeletedReportedAndQueuedAgain) {
  CVekInstaller* setup = Installer("setup.sh", "#!/bin/sh\nexit 0\n");
  // The lock file holds plain text rather than the encrypted installer, so it cannot match the
  // listed checksum.
  WriteFile(dl_ + "/Core/setup.sh.lock", "not what the manifest lists");
  EXPECT_FALSE(Run({setup}));
  // Neither the delivery nor a file made from it is left behind.
  EXPECT_FALSE(vek::platform::PathExists(dl_ + "/Core/setup.sh.lock"));
  EXPECT_FALSE(vek::platform::PathExists(dl_ + "/Core/setup.sh"));
  EXPECT_NE(std::find(log_.actions.begin(), log_.actions.end(), VekLoadText(kIdsFileDamaged)), log_.actions.end());
  EXPECT_EQ(Value("Software\\Wexa Corporation\\Core", "setup.sh.lock"), "QUEUED");
  EXPECT_EQ(codes_.codes, std::vector<int32_t>{CVekFileSourcePym::kExitPending});
}

TEST_F(FileSourcePym, NotInstalledInstallersAreSkippedAndTheLastHandledOneDecides) {
  CVekInstaller* skipped = Installer("skipped.sh", "skip");
  CVekInstaller* missing = Installer("missing.sh", "missing");
  CVekInstaller* present = Installer("present.sh", "present");
  // The "NOTINSTALLED" marker sits under the plain file name, not the ".lock" name, in the
  // component's key.
  ASSERT_TRUE(CVekRegistry::SetString(CVekRegHive::kLocalMachine, "Software\\Wexa Corporation\\Core", "skipped.sh",
                                      "NOTINSTALLED"));
  // The marker makes AddInstallerToPYMReg report kRegNotInstalled instead of queuing, and no
  // ".lock" value appears for it.
  EXPECT_EQ(source_.AddInstallerToPYMReg(*skipped, "Core", false), CVekFileSourcePym::kRegNotInstalled);
  // A plain file under the installer's own name counts as delivered without any ".lock" delivery.
  WriteFile(dl_ + "/Core/present.sh", "present");

  // Missing first, the present one last: the result is the last one's.
  EXPECT_TRUE(Run({missing, nullptr, present, skipped}));
  // Only the last code is compared; it follows the last installer handled, present.sh.
  EXPECT_EQ(codes_.codes.back(), CVekFileSourcePym::kExitDelivered);
  EXPECT_FALSE(Value("Software\\Wexa Corporation\\Core", "skipped.sh.lock").has_value());
  EXPECT_EQ(Value("Software\\Wexa Corporation\\Core", "missing.sh.lock"), "QUEUED");
  EXPECT_FALSE(Value("Software\\Wexa Corporation\\Core", "present.sh.lock").has_value());

  // The other way round: the missing one is the last handled.
  EXPECT_FALSE(Run({present, missing, skipped}));
  EXPECT_EQ(codes_.codes.back(), CVekFileSourcePym::kExitPending);
  // With nothing to handle the exit code is 0.
  EXPECT_TRUE(Run({}));
  EXPECT_EQ(codes_.codes.back(), CVekFileSourcePym::kExitDelivered);
}

TEST_F(FileSourcePym, DroppedManifestsMoveButNeverReplaceOneInTheManifestFolder) {
  // Files in dl_ ending in ".xmc" or ".xmc.lock" count as dropped manifests; notes.txt does not
  // and stays.
  WriteFile(dl_ + "/Sample.xmc", "newer");
  WriteFile(dl_ + "/Other.xmc.lock", "other");
  WriteFile(dl_ + "/notes.txt", "stays");
  vek::platform::CreateDirectories(dl_ + "/manifests");
  // A manifest of the same name already in the target folder blocks the move of Sample.xmc.
  WriteFile(dl_ + "/manifests/Sample.xmc", "kept");
  CVekStringArray manifests;
  // The blocked move still returns true, and the list names the paths in the manifest folder,
  // sorted, including the one that kept its old content.
  EXPECT_TRUE(source_.DownloadUpdateManifest(manifests, &log_, &progress_, nullptr));
  EXPECT_EQ(ReadFile(dl_ + "/manifests/Sample.xmc"), "kept");
  EXPECT_EQ(ReadFile(dl_ + "/Sample.xmc"), "newer") << "the move failed; the file stays";
  EXPECT_EQ(ReadFile(dl_ + "/manifests/Other.xmc.lock"), "other");
  EXPECT_TRUE(vek::platform::PathExists(dl_ + "/notes.txt"));
  EXPECT_EQ(manifests, (CVekStringArray{dl_ + "/manifests/Other.xmc.lock", dl_ + "/manifests/Sample.xmc"}));

  CVekStringArray logs{dl_ + "/notes.txt"}, uploaded;
  // UploadLog fails and reports no uploaded file.
  EXPECT_FALSE(source_.UploadLog(logs, uploaded, nullptr, nullptr, nullptr));
  EXPECT_TRUE(uploaded.empty());
}

}  // namespace

// vekupdate update and check against a real distribution folder with
// installer programs that register their products as a Windows installer
// would: what a run installs, which languages it takes, and when it may say
// that it succeeded.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "engine/VekFTPChecksum.h"
#include "platform/registry.h"
#include "tests/support/TestEnvironment.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vek::platform::CVekRegHive;
using vek::platform::CVekRegistry;
using vek::test::RunTool;
using vek::test::WriteFile;

const std::string kUninstall = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

class UpdateCommand : public ::testing::Test {
 protected:
  // An installer program in the distribution folder: registers `key` in
  // version 1.0.0.0 and exits with `status` (a failing installer registers
  // nothing).
  std::string Installer(const std::string& component, const std::string& file, const std::string& key,
                        int status = 0) {
    const std::string path = dist_ + "/" + component + "/" + file;
    fs::create_directories(fs::path(path).parent_path());
    const std::string tool = VEK_TOOL_PATH;
    std::string script = "#!/bin/sh\n";
    if (status == 0) {
      script += "'" + tool + "' reg add '" + kUninstall + key + "' --value DisplayVersion --data 1.0.0.0 >/dev/null || exit 1\n";
    }
    script += "exit " + std::to_string(status) + "\n";
    WriteFile(path, script);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    std::string md5;
    EXPECT_EQ(CVekFTPChecksum().CalculateMD5(path, md5), 0);
    return "<Installer Filename=\"" + file + "\" Guid=\"" + key + "\\1.0.0.0\" Execute=\"yes\" Checksum=\"" + md5 +
           "\" InstallerSize=\"1\" InstallationSize=\"1\"" + "/>";
  }
  std::string Installer(const std::string& component, const std::string& file, const std::string& key,
                        const std::string& language) {
    std::string element = Installer(component, file, key);
    element.insert(element.size() - 2, " Language=\"" + language + "\"");
    return element;
  }

  // An encrypted manifest DIST/manifests/NAME.xmc of one product with one
  // component holding `installers`.
  void Publish(const std::string& name, const std::string& component, const std::string& installers) {
    const std::string plain = work_ / (name + ".xml");
    WriteFile(plain, "<UpdateManifest><Product Name=\"" + name + "\"/><Components><Component Name=\"" + component +
                         "\" Version=\"1.0.0.0\"><Installers>" + installers +
                         "</Installers></Component></Components></UpdateManifest>");
    fs::create_directories(dist_ + "/manifests");
    const auto r = RunTool({"encrypt", plain, dist_ + "/manifests/" + name + ".xmc"});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  static bool Installed(const std::string& key) {
    return CVekRegistry::GetString(CVekRegHive::kLocalMachine,
                                   "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + key, "DisplayVersion")
        .has_value();
  }

  std::vector<std::string> Update(std::vector<std::string> extra) {
    std::vector<std::string> args{"update", "--path", dist_, "--download-dir", dl_, "--yes"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  vek::test::CVekTempDir work_;
  vek::test::CVekMachineRoot machine_;
  const std::string dist_ = work_ / "dist";
  const std::string dl_ = work_ / "dl";
  vek::test::CVekScopedEnv key_file_{"VEK_CRYPT_KEY_FILE", std::nullopt};
};

TEST_F(UpdateCommand, AFailedInstallerOfOneProductFailsTheRunOfSeveral) {
  // "Alpha" installs; "Beta"'s installer fails on every attempt. The run's
  // result is the smallest of the records' results, so it must not say
  // that it finished.
  Publish("Alpha", "AlphaCore", Installer("AlphaCore", "alpha.sh", "Alpha"));
  Publish("Beta", "BetaCore", Installer("BetaCore", "beta.sh", "Beta", 1));

  const auto r = RunTool(Update({}));
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("Update did not complete"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Update finished."), std::string::npos) << r.out;
  EXPECT_TRUE(Installed("Alpha"));
  EXPECT_FALSE(Installed("Beta"));

  // Unattended: the aggregated installation exit code of the failed installer.
  const auto silent = RunTool(Update({"--silent"}));
  EXPECT_EQ(silent.status, 3) << silent.out << silent.err;

  // Once Beta's installer is mended, the same run succeeds.
  Publish("Beta", "BetaCore", Installer("BetaCore", "beta.sh", "Beta"));
  const auto mended = RunTool(Update({}));
  EXPECT_EQ(mended.status, 0) << mended.out << mended.err;
  EXPECT_TRUE(Installed("Beta"));
}

// Two update runs at once install once: the second waits for the first,
// then finds the product installed and plans nothing.
TEST_F(UpdateCommand, TwoRunsAtOnceInstallOnce) {
  const std::string runs = work_ / "runs";
  const std::string path = dist_ + "/Core/setup.sh";
  fs::create_directories(fs::path(path).parent_path());
  WriteFile(path, "#!/bin/sh\necho run >> '" + runs + "'\nsleep 1\n'" + std::string(VEK_TOOL_PATH) + "' reg add '" +
                      kUninstall + "Product' --value DisplayVersion --data 1.0.0.0 >/dev/null || exit 1\n");
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  std::string md5;
  ASSERT_EQ(CVekFTPChecksum().CalculateMD5(path, md5), 0);
  Publish("Product", "Core",
          "<Installer Filename=\"setup.sh\" Guid=\"Product\\1.0.0.0\" Execute=\"yes\" Checksum=\"" + md5 +
              "\" InstallerSize=\"1\" InstallationSize=\"1\"/>");
  vek::test::CVekRunResult first, second;
  std::thread a([&] { first = vek::test::RunToolProcess(Update({"--silent"})); });
  std::thread b([&] { second = vek::test::RunToolProcess(Update({"--silent"})); });
  a.join();
  b.join();
  EXPECT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_EQ(vek::test::ReadFile(runs), "run\n");
  EXPECT_TRUE(Installed("Product"));
}

// A run killed while it decrypted left its temporary file beside the
// installer; the next run removes it, and only such files of ours: never
// through a link, never a name of another pattern.
TEST_F(UpdateCommand, TheNextRunRemovesTheTemporaryFilesOfAKilledRun) {
  Publish("Alpha", "AlphaCore", Installer("AlphaCore", "alpha.sh", "Alpha"));
  const std::string folder = dl_ + "/AlphaCore";
  fs::create_directories(folder);
  WriteFile(folder + "/.alpha.sh.Ab12Cd", std::string(100000, 'x'));
  const std::string outside = work_ / "outside.txt";
  WriteFile(outside, "not ours to remove");
  fs::create_symlink(outside, folder + "/.alpha.sh.Zz99Yy");
  WriteFile(folder + "/.keep-me", "another pattern");
  WriteFile(dl_ + "/.old.Qq11Ww", "left in the download folder itself");
  const auto r = RunTool(Update({"--silent"}));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(fs::exists(folder + "/.alpha.sh.Ab12Cd"));
  EXPECT_FALSE(fs::exists(dl_ + "/.old.Qq11Ww"));
  EXPECT_TRUE(fs::is_symlink(folder + "/.alpha.sh.Zz99Yy"));
  EXPECT_EQ(vek::test::ReadFile(outside), "not ours to remove");
  EXPECT_TRUE(fs::exists(folder + "/.keep-me"));
  EXPECT_TRUE(Installed("Alpha"));
}

// An installer that finds its payload beside itself and checks its own
// name: it runs under its real path in the download folder (it used to see
// "/proc/self/fd/N" as "$0").
TEST_F(UpdateCommand, AnInstallerFindsItsPayloadBesideItself) {
  fs::create_directories(dist_ + "/Core");
  const std::string script = dist_ + "/Core/core.sh";
  WriteFile(script, "#!/bin/sh\n[ \"$0\" = '" + dl_ + "/Core/core.sh' ] || exit 3\n"
                    "[ \"$(cat \"$(dirname \"$0\")/payload.dat\")\" = payload ] || exit 4\n'" + VEK_TOOL_PATH +
                    "' reg add '" + kUninstall + "Beside' --value DisplayVersion --data 1.0.0.0 >/dev/null\n");
  fs::permissions(script, fs::perms::owner_all);
  const std::string payload = dist_ + "/Core/payload.dat";
  WriteFile(payload, "payload");
  std::string scriptMd5, payloadMd5;
  ASSERT_EQ(CVekFTPChecksum().CalculateMD5(script, scriptMd5), 0);
  ASSERT_EQ(CVekFTPChecksum().CalculateMD5(payload, payloadMd5), 0);
  Publish("Beside", "Core",
          "<Installer Filename=\"core.sh\" Guid=\"Beside\\1.0.0.0\" Execute=\"yes\" Checksum=\"" + scriptMd5 +
              "\" InstallerSize=\"1\" InstallationSize=\"1\"/><Installer Filename=\"payload.dat\" Execute=\"no\" "
              "Checksum=\"" + payloadMd5 + "\" InstallerSize=\"1\" InstallationSize=\"1\"/>");

  const auto r = RunTool(Update({}));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Installed("Beside"));
}

TEST_F(UpdateCommand, RepeatedAndCommaSeparatedLanguagesAccumulateInEveryCommand) {
  Publish("Studio", "Core",
          Installer("Core", "core-en.sh", "StudioEN", "en") + Installer("Core", "core-de.sh", "StudioDE", "de") +
              Installer("Core", "core-fr.sh", "StudioFR", "fr"));
  const struct {
    std::vector<std::string> languages;
  } forms[] = {{{"--languages", "EN", "--languages", "DE"}}, {{"--languages", "EN,DE"}}, {{"--languages=en, de"}}};
  for (const auto& form : forms) {
    SCOPED_TRACE(::testing::PrintToString(form.languages));
    std::vector<std::string> args{"check", "--path", dist_, "--download-dir", dl_, "--json"};
    args.insert(args.end(), form.languages.begin(), form.languages.end());
    const auto check = RunTool(args);
    ASSERT_EQ(check.status, 0) << check.err;
    const json lists = json::parse(check.out);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0]["install"], json({"core-en.sh", "core-de.sh"}));
  }

  // update takes the same languages as check from the repeated option.
  const auto r = RunTool(Update({"--languages", "EN", "--languages", "DE"}));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Installed("StudioEN"));
  EXPECT_TRUE(Installed("StudioDE"));
  EXPECT_FALSE(Installed("StudioFR"));
}

TEST_F(UpdateCommand, AnUpToDateMachineIsReportedAsSuch) {
  Publish("Alpha", "AlphaCore", Installer("AlphaCore", "alpha.sh", "Alpha"));
  ASSERT_EQ(RunTool(Update({})).status, 0);
  const auto again = RunTool(Update({}));
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("Nothing to do: 1 manifest(s) checked, every product is up to date."), std::string::npos)
      << again.out;
  EXPECT_EQ(again.err, "");
}

TEST_F(UpdateCommand, RelativeFoldersAreTakenFromTheCurrentFolder) {
  Publish("Alpha", "AlphaCore", Installer("AlphaCore", "alpha.sh", "Alpha"));
  // As an administrator types it, standing in the work folder.
  const fs::path before = fs::current_path();
  fs::current_path(work_.Path());
  const auto r = RunTool({"update", "--path", "dist", "--download-dir", "./dl/", "--yes"});
  fs::current_path(before);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Installed("Alpha"));
  EXPECT_TRUE(fs::exists(dl_ + "/AlphaCore/alpha.sh"));
}

}  // namespace

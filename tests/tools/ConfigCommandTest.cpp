// vekupdate config: configuration files imported by an administrator drive
// the engine commands with no options; the overwrite file locks settings;
// passwords never appear; files that do not read are never imported.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/VekFTPChecksum.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "tests/support/TestEnvironment.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vek::test::RunTool;
using vek::test::WriteFile;

// A profile carrying both a proxy and a SOCKS password. It is imported as part of the global file
// to check that show never prints either of them.
const char kProfile[] =
    "<Configuration><Configurationname>Office</Configurationname><UseProxy>yes</UseProxy>"
    "<ProxyHost>proxy.example</ProxyHost><ProxyUsername>pu</ProxyUsername>"
    "<ProxyPassword>proxy-secret-1</ProxyPassword><ProxyPort>3128</ProxyPort><ProxyType>0</ProxyType>"
    "<SocksVersion>0</SocksVersion><SocksHost/><SocksUsername/><SocksPassword>socks-secret-2</SocksPassword>"
    "<SocksPort>0</SocksPort></Configuration>";

class ConfigCommand : public ::testing::Test {
 protected:
  // A distribution folder with one product whose installer registers it.
  void Publish() {
    const std::string installer = dist_ + "/Core/core.sh";
    fs::create_directories(dist_ + "/Core");
    // The installer is a shell script that runs the tool's reg add. Running it marks the product
    // installed, and Installed() reads exactly that value.
    WriteFile(installer, std::string("#!/bin/sh\n'") + VEK_TOOL_PATH +
                             "' reg add 'HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Configured' "
                             "--value DisplayVersion --data 1.0.0.0 >/dev/null\n");
    // The script is given owner execute permission so it can be run.
    fs::permissions(installer, fs::perms::owner_all);
    std::string md5;
    // The manifest records the script's actual MD5 rather than a placeholder.
    ASSERT_EQ(CVekFTPChecksum().CalculateMD5(installer, md5), 0);
    const std::string plain = work_ / "Configured.xml";
    WriteFile(plain, "<UpdateManifest><Product Name=\"Configured\"/><Components><Component Name=\"Core\" "
                     "Version=\"1.0.0.0\"><Installers><Installer Filename=\"core.sh\" Guid=\"Configured\\1.0.0.0\" "
                     "Execute=\"yes\" Checksum=\"" +
                         md5 + "\" InstallerSize=\"1\" InstallationSize=\"1\"/></Installers></Component>"
                               "</Components></UpdateManifest>");
    fs::create_directories(dist_ + "/manifests");
    // The manifest is encrypted by the tool itself. The fixture unsets VEK_CRYPT_KEY_FILE, so
    // encrypt and the later reads use the same key.
    const auto r = RunTool({"encrypt", plain, dist_ + "/manifests/Configured.xmc"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  static bool Installed() {
    return vek::platform::CVekRegistry::GetString(vek::platform::CVekRegHive::kLocalMachine,
                                                  "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Configured",
                                                  "DisplayVersion")
        .has_value();
  }
  // Imports `xml` as the given file; the command's result.
  vek::test::CVekRunResult Import(const std::string& xml, const std::string& as) {
    // The plain file is named after the kind given with --as. Import reads it and stores an
    // encrypted copy in the configuration folder.
    const std::string plain = work_ / (as + ".xml");
    WriteFile(plain, xml);
    return RunTool({"config", "import", plain, "--as", as});
  }
  std::string Local() const {
    // FOLDER distribution with two paths: a disabled one first, then dist_. dl_ is the download
    // folder, and InstallationOptions is 0.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><UpdateConfiguration><InstallerSettings>"
           "<UpdateInterval>1</UpdateInterval><Distribution>FOLDER</Distribution><DistributionPaths>"
           "<DistributionPath status=\"false\">" +
           work_ / "disabled" + "</DistributionPath><DistributionPath>" + dist_ +
           "</DistributionPath></DistributionPaths><DefaultDirectory>" + dl_ +
           "</DefaultDirectory><InstallationOptions>0</InstallationOptions></InstallerSettings>"
           "</UpdateConfiguration>";
  }
  std::string Folder() const { return machine_.ProgramData() + "/Varnholt/VekUpdateTool"; }
  json Show() {
    const auto r = RunTool({"config", "show", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    return json::parse(r.out);
  }
  // Returns the first setting whose name matches, or a null json when none does, so a missing
  // setting makes the caller's comparisons fail.
  static json Setting(const json& shown, const std::string& name) {
    for (const json& s : shown["settings"])
      if (s["name"] == name) return s;
    return json();
  }

  vek::test::CVekTempDir work_;
  vek::test::CVekMachineRoot machine_;
  const std::string dist_ = work_ / "dist";
  const std::string dl_ = work_ / "dl";
  vek::test::CVekScopedEnv key_file_{"VEK_CRYPT_KEY_FILE", std::nullopt};
};

TEST_F(ConfigCommand, ImportedConfigurationDrivesUpdateWithNoOptions) {
  Publish();
  const auto imported = Import(Local(), "local");
  ASSERT_EQ(imported.status, 0) << imported.err;
  // Encrypted, and kept to its owner.
  const std::string file = Folder() + "/local.config.xmc";
  // The stored file must not contain the plain root element, which shows the content was
  // encrypted.
  EXPECT_EQ(vek::platform::ReadWholeFile(file).value().find("<UpdateConfiguration>"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Only the owner's read and write bits may be set.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // With no options at all, check takes the distribution, its paths and the download folder from
  // the imported file.
  const auto check = RunTool({"check", "--json"});
  ASSERT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_EQ(json::parse(check.out)[0]["install"], json({"core.sh"}));

  // The configured installation mode: download only (the download is still
  // asked for), then install without asking (no --yes and no terminal: a
  // question would be declined).
  ASSERT_EQ(RunTool({"config", "set", "InstallationOptions", "1"}).status, 0);
  // In mode 1 the download still asks a question, so --yes is needed. The installer is fetched but
  // not run.
  const auto download = RunTool({"update", "--yes"});
  EXPECT_EQ(download.status, 0) << download.out << download.err;
  EXPECT_TRUE(fs::exists(dl_ + "/Core/core.sh"));
  EXPECT_FALSE(Installed());
  ASSERT_EQ(RunTool({"config", "set", "InstallationOptions", "2"}).status, 0);
  // In mode 2 the update installs without asking, even though it is given no --yes.
  const auto update = RunTool({"update"});
  EXPECT_EQ(update.status, 0) << update.out << update.err;
  EXPECT_TRUE(Installed());
  // The manifest is also kept in the download folder.
  EXPECT_TRUE(fs::exists(dl_ + "/manifests/Configured.xmc"));

  // --no-config: the command line alone, which names no folder.
  const auto bare = RunTool({"check", "--no-config"});
  // --no-config ignores the stored configuration, so the missing --path is a usage error.
  EXPECT_EQ(bare.status, 2);
  EXPECT_NE(bare.err.find("--path is required"), std::string::npos) << bare.err;

  // Another kind on the command line takes none of the configured paths.
  const auto other = RunTool({"check", "--distribution", "NETWORKDRIVE"});
  EXPECT_EQ(other.status, 2) << other.out;
  EXPECT_NE(other.err.find("--path is required"), std::string::npos) << other.err;
}

TEST_F(ConfigCommand, OverwriteLocksSettingsAndSetIsRefused) {
  ASSERT_EQ(Import(Local(), "local").status, 0);
  // The overwrite file imposes the distribution, its paths and the installation mode.
  const auto imposed = Import("<UpdateConfiguration><InstallerSettings><Distribution>FOLDER</Distribution>"
                              "<DistributionPaths><DistributionPath>/srv/imposed</DistributionPath>"
                              "</DistributionPaths><InstallationOptions>2</InstallationOptions>"
                              "</InstallerSettings></UpdateConfiguration>",
                              "overwrite");
  ASSERT_EQ(imposed.status, 0) << imposed.err;
  const std::string local = Folder() + "/local.config.xmc";
  const std::string before = vek::platform::ReadWholeFile(local).value();

  const json shown = Show();
  // The imposed list replaces the local one entirely: both local paths are gone.
  EXPECT_EQ(Setting(shown, "DistributionPaths")["value"], json::parse(R"([{"path":"/srv/imposed","enabled":true}])"));
  EXPECT_EQ(Setting(shown, "DistributionPaths")["locked"], true);
  EXPECT_EQ(Setting(shown, "InstallationOptions")["value"], 2);
  EXPECT_EQ(Setting(shown, "InstallationOptions")["locked"], true);
  EXPECT_EQ(Setting(shown, "DefaultDirectory")["locked"], false);
  // show changes no file.
  EXPECT_EQ(vek::platform::ReadWholeFile(local).value(), before);

  for (const std::vector<std::string>& locked :
       {std::vector<std::string>{"DistributionPaths", "/srv/mine"}, {"DistributionPath", "/media/x"},
        {"InstallationOptions", "0"}, {"distribution", "HTTP"}}) {
    std::vector<std::string> args{"config", "set"};
    args.insert(args.end(), locked.begin(), locked.end());
    const auto r = RunTool(args);
    EXPECT_EQ(r.status, 5) << locked[0] << r.err;
    EXPECT_NE(r.err.find("locked by the administrator"), std::string::npos) << r.err;
  }
  // None of the refused sets touched the local file.
  EXPECT_EQ(vek::platform::ReadWholeFile(local).value(), before);

  // An open setting is stored, and the imposed values stay in force.
  const auto set = RunTool({"config", "set", "DefaultDirectory", "/srv/downloads"});
  EXPECT_EQ(set.status, 0) << set.err;
  const json after = Show();
  EXPECT_EQ(Setting(after, "DefaultDirectory")["value"], "/srv/downloads");
  EXPECT_EQ(Setting(after, "DistributionPaths")["value"][0]["path"], "/srv/imposed");
}

TEST_F(ConfigCommand, PasswordsAreNeverShownButExportedWithTheFile) {
  ASSERT_EQ(Import(Local(), "local").status, 0);
  const auto global = Import(std::string("<UpdateConfiguration><Servers><HTTP-Server><Servername>Main</Servername>"
                                         "<Domain>updates.example</Domain><Username>ws</Username>"
                                         "<Password>server-secret-3</Password><Port>8443</Port>"
                                         "<SecretAccessKey>key-secret-4</SecretAccessKey></HTTP-Server>"
                                         "</Servers><Configurations>") +
                                 kProfile + "</Configurations></UpdateConfiguration>",
                             "global");
  ASSERT_EQ(global.status, 0) << global.err;
  // Both the text and JSON forms are scanned for all four passwords. The server domain must still
  // appear, which shows the server section itself is printed.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"config", "show"}, {"config", "show", "--json"}}) {
    const auto r = RunTool(args);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* secret : {"server-secret-3", "key-secret-4", "proxy-secret-1", "socks-secret-2"})
      EXPECT_EQ(r.out.find(secret), std::string::npos) << secret;
    EXPECT_NE(r.out.find("updates.example"), std::string::npos);
  }
  const json shown = Show();
  // A stored secret is shown only as "set".
  EXPECT_EQ(shown["http"]["servers"][0]["password"], "set");
  EXPECT_EQ(shown["http"]["servers"][0]["secretAccessKey"], "set");
  // The global profile is offered in both lists.
  EXPECT_EQ(shown["http"]["profiles"][0]["proxyPassword"], "set");
  // One profile from the global file is listed under both http and ftp.
  EXPECT_EQ(shown["ftp"]["profiles"][0]["name"], "Office");

  // The administrator gets the plain file back, readable by the owner only.
  const std::string exported = work_ / "global-out.xml";
  // Export writes the stored file back in plain text, passwords included, with owner-only
  // permissions.
  const auto r = RunTool({"config", "export", "global", exported});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(vek::platform::ReadWholeFile(exported).value().find("server-secret-3"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(exported.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ConfigCommand, RefusedImportsSetsAndExports) {
  const struct {
    std::vector<std::string> args;
    int status;
    const char* says;
  } cases[] = {
      {{"config", "set", "Colour", "red"}, 2, "unknown setting"},
      {{"config", "set", "UpdateInterval", "7"}, 2, "from 0 to 2"},
      {{"config", "set", "Distribution", "CLOUD"}, 2, "FOLDER, NETWORKDRIVE"},
      {{"config", "set", "DefaultDirectory", "relative/dl"}, 2, "absolute"},
      {{"config", "set", "SelectedHTTPServer", "1"}, 2, "list is empty"},
      {{"config", "set", "Toolname", "a", "b"}, 2, "one value"},
      {{"config", "export", "overwrite"}, 1, "no overwrite configuration"},
      {{"config", "import", "/nonexistent.xml", "--as", "local"}, 1, "no such file"},
      {{"config", "import", "x.xml", "--as", "other"}, 2, ""},
      {{"config"}, 2, ""},
  };
  // A case with an empty "says" always passes the message check, since find("") returns 0. Those
  // cases check only the status.
  for (const auto& c : cases) {
    const auto r = RunTool(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[1] << " " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  // Files that do not read are not imported: not XML, and a profile that
  // lacks a mandatory child.
  for (const std::string& xml : {std::string("<UpdateConfiguration><Toolname>x"),
                                 std::string("<UpdateConfiguration><Configurations><Configuration>"
                                             "<Configurationname>A</Configurationname></Configuration>"
                                             "</Configurations></UpdateConfiguration>")}) {
    // The two files are unfinished XML, and a profile holding nothing but its name. Both must fail
    // with 1 and store nothing.
    const auto r = Import(xml, "local");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("nothing was imported"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(Folder() + "/local.config.xmc"));
  // A failed import must not leave a decrypted or plain copy in the temporary folder.
  EXPECT_TRUE(fs::is_empty(machine_.Temp())) << "no plain copy left behind";
}

// The commands that may store (update, cycle: what the overwrite file
// imposes) leave a local file they cannot read as it is and say why; check
// and config set store nothing either.
TEST_F(ConfigCommand, ADamagedLocalFileSurvivesEveryCommand) {
  Publish();
  const std::string local = Folder() + "/local.config.xmc";
  const std::string withoutPort =
      std::string("<UpdateConfiguration><Configurations><Configuration><Configurationname>Office</Configurationname>"
                  "<UseProxy>yes</UseProxy><ProxyHost>proxy.example</ProxyHost></Configuration></Configurations>"
                  "</UpdateConfiguration>");
  const struct {
    const char* what;
    std::string plain;  // encrypted into the folder ("": written as it is)
    size_t keep;        // bytes of the encrypted file kept (0: all)
  } damages[] = {
      {"truncated", Local(), 24},
      {"not XML", "<UpdateConfiguration><InstallerSettings><UpdateInterval>1", 0},
      {"a profile without ProxyPort", withoutPort, 0},
      {"not encrypted", "", 0},
  };
  const std::vector<std::vector<std::string>> commands = {
      {"update", "--yes"}, {"check"}, {"cycle", "--interval", "once", "--now"}, {"config", "set", "SyncActive", "1"}};
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage.what);
    // The administrator's file names everything an update needs.
    ASSERT_EQ(Import(Local(), "overwrite").status, 0);
    if (damage.plain.empty()) {
      // The "not encrypted" case writes plain text straight into the stored file.
      WriteFile(local, "<UpdateConfiguration/> in plain text");
    } else {
      WriteFile(work_ / "damaged.xml", damage.plain);
      ASSERT_EQ(RunTool({"encrypt", work_ / "damaged.xml", local}).status, 0);
      // The "truncated" case keeps only the first 24 bytes of a valid encrypted file.
      if (damage.keep != 0) WriteFile(local, vek::platform::ReadWholeFile(local).value().substr(0, damage.keep));
    }
    const std::string before = vek::platform::ReadWholeFile(local).value();
    for (const std::vector<std::string>& command : commands) {
      SCOPED_TRACE(command[0]);
      const auto r = RunTool(command);
      // The stored file's bytes must be the same after every command.
      EXPECT_TRUE(vek::platform::ReadWholeFile(local).value() == before) << "the local file was replaced; " << r.err;
      // check never stores anything, so only the other commands must explain that nothing is
      // stored.
      if (command[0] != "check") {
        EXPECT_NE(r.err.find("nothing is stored into it in this run"), std::string::npos) << r.err;
      }
      // config set fails with 1 because it cannot store.
      if (command[0] == "config") EXPECT_EQ(r.status, 1);
    }
  }
}

// On a fresh machine the first setting creates the configuration folder;
// every file stored there is its owner's alone, also when a file without a
// password is stored again.
TEST_F(ConfigCommand, SetCreatesTheFolderAndKeepsTheFileToItsOwner) {
  // A fresh machine root has no configuration folder.
  ASSERT_FALSE(fs::exists(Folder()));
  const auto first = RunTool({"config", "set", "SyncActive", "1"});
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string local = Folder() + "/local.config.xmc";
  struct stat st {};
  ASSERT_EQ(::stat(local.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The value written by the first set reads back through show.
  EXPECT_EQ(Setting(Show(), "SyncActive")["value"], 1);

  ASSERT_EQ(Import(Local(), "local").status, 0);
  // After importing a file without passwords, a later set stores it again, and the mode must still
  // be 0600.
  ASSERT_EQ(RunTool({"config", "set", "UpdateInterval", "2"}).status, 0);
  ASSERT_EQ(::stat(local.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ConfigCommand, AnUnreadableLocalFileIsReportedAndNeverOverwritten) {
  fs::create_directories(Folder());
  WriteFile(Folder() + "/local.config.xmc", "not encrypted at all");
  const auto show = RunTool({"config", "show"});
  EXPECT_EQ(show.status, 0);
  // show still exits with 0 and lists the unreadable file as skipped.
  EXPECT_NE(show.out.find("Skipped: "), std::string::npos) << show.out;
  const auto set = RunTool({"config", "set", "SyncActive", "1"});
  // set cannot store into the unreadable file, so it exits with 1 and leaves its content exactly
  // as written.
  EXPECT_EQ(set.status, 1) << set.err;
  EXPECT_EQ(vek::platform::ReadWholeFile(Folder() + "/local.config.xmc").value(), "not encrypted at all");
}

}  // namespace

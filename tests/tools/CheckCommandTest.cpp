// `vekupdate check` on a real distribution folder: encrypted manifests made
// with `vekupdate encrypt`, installed products registered with `vekupdate reg
// add`, and the lists the strategies make of them, as the tool prints them.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/VekFTPChecksum.h"
#include "engine/VekUpdateUtils.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tests/support/DistributionBuilder.h"
#include "tests/support/TestEnvironment.h"

namespace {

using nlohmann::json;
using vek::test::ListFiles;
using vek::test::ReadFile;
using vek::test::RunTool;
using Names = std::vector<std::string>;

// Publish replaces each "{file}" checksum with the MD5 of the published installer. Core has
// English and German installers that need VCRedist, a French one with no prerequisite, and a
// docs.zip with no Language or Execute. Plugins is an additional component nested inside Core. The
// shared prerequisite is listed under PreRequirementInstallers.
constexpr const char* kStudio = R"(<?xml version="1.0" encoding="UTF-8"?>
<UpdateManifest>
  <Product Name="Vek Studio"/>
  <Components>
    <Component Name="Core" Version="2.0.0.0">
      <Installers>
        <Installer Filename="core-en.msi" Guid="Studio\2.0.0.0" Language="en" Execute="yes" Checksum="{core-en.msi}">
          <PreRequirements><InstallerReference Guid="VCRedist\14.0.0.0"/></PreRequirements>
        </Installer>
        <Installer Filename="core-de.msi" Guid="Studio\2.0.0.0" Language="de" Execute="yes" Checksum="{core-de.msi}">
          <PreRequirements><InstallerReference Guid="VCRedist\14.0.0.0"/></PreRequirements>
        </Installer>
        <Installer Filename="core-fr.msi" Guid="Studio\2.0.0.0" Language="fr" Execute="yes" Checksum="{core-fr.msi}"/>
        <Installer Filename="docs.zip" Guid="StudioDocs\2.0.0.0" Checksum="{docs.zip}"/>
      </Installers>
      <AdditionalComponents>
        <Component Name="Plugins" Version="2.0.0.0">
          <Installers>
            <Installer Filename="plugins.exe" Guid="Plugins\2.0.0.0" Execute="yes" Checksum="{plugins.exe}"/>
          </Installers>
        </Component>
      </AdditionalComponents>
    </Component>
  </Components>
  <PreRequirementInstallers>
    <Installer Filename="vcredist.exe" Guid="VCRedist\14.0.0.0" Execute="yes" Checksum="{vcredist.exe}"/>
  </PreRequirementInstallers>
</UpdateManifest>
)";

// Here the prerequisites sit under Prerequisites rather than PreRequirementInstallers, and
// viewer.exe needs two of them. viewer-de.dat has an upper-case language code and Checksum "NO"
// instead of a placeholder.
constexpr const char* kViewer = R"(<?xml version="1.0" encoding="UTF-8"?>
<UpdateManifest>
  <Product Name="Vek Viewer"/>
  <Components>
    <Component Name="Viewer" Version="1.5.0.0">
      <Installers>
        <Installer Filename="viewer.exe" Guid="Viewer\1.5.0.0" Execute="yes" Checksum="{viewer.exe}">
          <PreRequirements>
            <InstallerReference Guid="VCRedist\14.0.0.0"/>
            <InstallerReference Guid="DotNet\8.0.0.0"/>
          </PreRequirements>
        </Installer>
        <Installer Filename="viewer-de.dat" Guid="ViewerLang\1.5.0.0" Language="DE" Checksum="NO"/>
      </Installers>
    </Component>
  </Components>
  <Prerequisites>
    <Installer Filename="vcredist.exe" Guid="VCRedist\14.0.0.0" Execute="yes" Checksum="{vcredist.exe}"/>
    <Installer Filename="dotnet.exe" Guid="DotNet\8.0.0.0" Execute="yes" Checksum="{dotnet.exe}"/>
  </Prerequisites>
</UpdateManifest>
)";

// Builds one product entry in the tool's JSON order. update, downgrade and reinstall default to
// empty, so a caller that omits them compares against empty arrays.
json Entry(const std::string& manifest, const std::string& product, const Names& download, const Names& install,
           const Names& affected, const Names& update = {}, const Names& downgrade = {},
           const Names& reinstall = {}) {
  return {{"manifest", manifest},   {"product", product},       {"download", download},
          {"install", install},     {"affected", affected},     {"update", update},
          {"downgrade", downgrade}, {"reinstall", reinstall}};
}

class CheckCommand : public ::testing::Test {
 protected:

  static void Put(const std::string& path, const std::string& content) {
    // The parent folders are created first, so a file under a component folder that does not exist
    // yet can still be written.
    vek::platform::CreateDirectories(vek::platform::DirectoryOf(path));
    vek::test::WriteFile(path, content);
  }
  static std::string Md5(const std::string& path) {
    std::string md5;
    // If the checksum call returns non-zero, the test fails but still goes on with whatever md5
    // holds.
    EXPECT_EQ(CVekFTPChecksum().CalculateMD5(path, md5), 0) << path;
    return md5;
  }

  // Publishes a manifest: every "{file}" becomes the MD5 of that installer
  // as published, and the plain text is encrypted into DIR/manifests/.
  void Publish(const std::string& dir, const std::string& name, const std::string& xml) {
    // A fresh builder is made for each manifest. Every file already recorded in published_ is
    // adopted, so the placeholders can take the MD5 of installers published by earlier Installer
    // calls.
    vek::test::CVekDistributionBuilder builder(dir, work_ / "plain");
    for (const auto& [file, path] : published_) builder.Adopt(file, path);
    ASSERT_NO_THROW(builder.PublishManifestXml(name, xml));
  }

  // An installer in the distribution folder (component "" for a
  // prerequisite at the folder's root).
  void Installer(const std::string& component, const std::string& file) {
    // Records where the published copy lies, keyed by file name. Publishing the same name again
    // replaces the entry.
    published_[file] = vek::test::CVekDistributionBuilder(dist_, work_ / "plain").PublishFile(component, file, "installer " + file);
  }

  static void Register(const std::string& key, const std::string& version) {
    // The product is registered through the tool's own reg add, in two runs: one sets
    // DisplayVersion, the other sets DisplayName to the key itself.
    const std::string path = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + key;
    for (const auto& [name, data] : {std::pair<std::string, std::string>{"DisplayVersion", version},
                                     std::pair<std::string, std::string>{"DisplayName", key}}) {
      const auto r = RunTool({"reg", "add", path, "--value", name, "--data", data});
      ASSERT_EQ(r.status, 0) << r.err;
    }
  }

  // Two products sharing the prerequisite vcredist; Studio 1.0 and an older
  // vcredist installed, the Studio plugins in exactly their version.
  void PublishBoth() {
    for (const char* f : {"core-en.msi", "core-de.msi", "core-fr.msi", "docs.zip"}) Installer("Core", f);
    Installer("Plugins", "plugins.exe");
    Installer("Viewer", "viewer.exe");
    Installer("Viewer", "viewer-de.dat");
    Installer("", "vcredist.exe");
    Installer("", "dotnet.exe");
    Publish(dist_, "studio", kStudio);
    Publish(dist_, "viewer", kViewer);
    Register("Studio", "1.0.0.0");
    Register("Plugins", "2.0.0.0");
    Register("VCRedist", "12.0.0.0");
  }

  json Check(std::vector<std::string> extra, int expected_status = 0) {
    // Every call uses a FOLDER distribution with JSON output. Extra options come last, so a test
    // can add languages, --quick or --partial.
    std::vector<std::string> args{"check", "--distribution", "FOLDER", "--path", dist_, "--download-dir", dl_,
                                  "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto r = RunTool(args);
    EXPECT_EQ(r.status, expected_status) << r.err;
    last_err_ = r.err;
    try {
      // Written element by element, in the layout of one whole document.
      EXPECT_EQ(r.out, nlohmann::ordered_json::parse(r.out).dump(2) + "\n");
      return json::parse(r.out);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what() << "\n" << r.out << r.err;
      // Output that does not parse is recorded as a failure. An empty json is returned, so the
      // caller's comparisons fail instead of the test aborting.
      return {};
    }
  }

  // Made before machine_ points TEMP (which the system temporary folder
  // follows) into the machine root.
  vek::test::CVekTempDir work_;
  vek::test::CVekMachineRoot machine_;
  // These paths come from work_, which as an earlier member is already built by the time they are
  // initialised.
  const std::string dist_ = work_ / "dist";
  const std::string dl_ = work_ / "dl";
  std::map<std::string, std::string> published_;
  std::string last_err_;
  // The built-in key unless a test installs a key file.
  vek::test::CVekScopedEnv key_file_{"VEK_CRYPT_KEY_FILE", std::nullopt};
};

TEST_F(CheckCommand, ListsWhatTheFullStrategyTakesInOrder) {
  PublishBoth();
  const json expected = json::array(
      {Entry(dl_ + "/manifests/studio.xmc", "Vek Studio",
             {"vcredist.exe", "core-en.msi", "core-de.msi", "docs.zip"},
             {"vcredist.exe", "core-en.msi", "core-de.msi"},
             {"core-en.msi", "vcredist.exe", "core-de.msi", "vcredist.exe", "docs.zip"},
             {"core-en.msi"}, {}, {"plugins.exe"}),
       Entry(dl_ + "/manifests/viewer.xmc", "Vek Viewer",
             {"vcredist.exe", "dotnet.exe", "viewer.exe", "viewer-de.dat"},
             {"vcredist.exe", "dotnet.exe", "viewer.exe"},
             {"viewer.exe", "vcredist.exe", "dotnet.exe", "viewer-de.dat"},
             {"viewer.exe"})});
  // "EN,de" selects core-en and core-de but not core-fr. In download order each prerequisite comes
  // before the installers that need it. docs.zip is downloaded but never installed. The affected
  // list gives each installer followed by its prerequisites, so vcredist appears once after each
  // core installer.
  EXPECT_EQ(Check({"--languages", "EN,de", "--quick"}), expected);
  EXPECT_EQ(last_err_, "");
  // The manifests were fetched into the download folder, and nothing else.
  EXPECT_EQ(ListFiles(dl_), Names{"manifests"});
  EXPECT_EQ(ListFiles(dl_ + "/manifests"), (Names{"studio.xmc", "viewer.xmc"}));

  // Without --quick the quick lists stay empty; without languages only the
  // language-neutral installers count.
  const json neutral = Check({});
  ASSERT_EQ(neutral.size(), 2u);
  EXPECT_EQ(neutral[0]["download"], json({"docs.zip"}));
  EXPECT_EQ(neutral[0]["install"], json::array());
  EXPECT_EQ(neutral[0]["update"], json::array());
  EXPECT_EQ(neutral[0]["reinstall"], json::array());
  EXPECT_EQ(neutral[1]["install"], json({"vcredist.exe", "dotnet.exe", "viewer.exe"}));
}

TEST_F(CheckCommand, VerifiedDownloadsLeaveTheDownloadListButNotTheInstallList) {
  PublishBoth();
  // A previous run left: vcredist and core-en verified (recorded), core-de
  // copied but not verified, the unchecked viewer-de.dat present.
  auto place = [&](const std::string& file, const std::string& folder, bool record) {
    // The published bytes are copied into the download layout: prerequisites at the root, other
    // installers under their component folder. A checksum record is written only when `record` is
    // set.
    Put(folder + "/" + file, ReadFile(published_.at(file)));
    if (record) CVekUpdateUtils::WriteChecksumFile(folder, file, Md5(published_.at(file)));
  };
  place("vcredist.exe", dl_, true);
  place("core-en.msi", dl_ + "/Core", true);
  place("core-de.msi", dl_ + "/Core", false);
  place("viewer-de.dat", dl_ + "/Viewer", false);

  const json lists = Check({"--languages", "en,DE"});
  ASSERT_EQ(lists.size(), 2u);
  // vcredist and core-en leave the download lists because their copies are recorded. core-de stays
  // because it is unrecorded. viewer-de.dat leaves even though it is unrecorded, since its
  // manifest checksum is "NO". The install lists do not change.
  EXPECT_EQ(lists[0]["download"], json({"core-de.msi", "docs.zip"}));
  EXPECT_EQ(lists[0]["install"], json({"vcredist.exe", "core-en.msi", "core-de.msi"}));
  EXPECT_EQ(lists[1]["download"], json({"dotnet.exe", "viewer.exe"}));
  EXPECT_EQ(lists[1]["install"], json({"vcredist.exe", "dotnet.exe", "viewer.exe"}));

  // The partial strategy takes every installer whatever is installed, each
  // prerequisite once, and no affected list.
  const json all = Check({"--languages", "en,DE", "--partial"});
  ASSERT_EQ(all.size(), 2u);
  // plugins.exe appears here even though the same version is installed.
  EXPECT_EQ(all[0]["download"], json({"core-de.msi", "docs.zip", "plugins.exe"}));
  EXPECT_EQ(all[0]["install"], json({"vcredist.exe", "core-en.msi", "core-de.msi", "plugins.exe"}));
  EXPECT_EQ(all[0]["affected"], json::array());
}

TEST_F(CheckCommand, TableShowsEachProductWithItsLists) {
  PublishBoth();
  const auto r = RunTool({"check", "--path", dist_, "--download-dir", dl_, "--languages", "EN", "--quick"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The table prefixes each file with its component folder (prerequisites have none) and shows the
  // list's length before the names.
  EXPECT_NE(r.out.find("Manifest  " + dl_ + "/manifests/studio.xmc\nProduct   Vek Studio\n"
                       "  download  3  vcredist.exe, Core/core-en.msi, Core/docs.zip\n"
                       "  install   2  vcredist.exe, Core/core-en.msi\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  reinstall 1  Plugins/plugins.exe\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Product   Vek Viewer\n"), std::string::npos) << r.out;
  // An empty list is shown as a count of 0 followed by "-".
  EXPECT_NE(r.out.find("  downgrade 0  -\n"), std::string::npos) << r.out;
}

TEST_F(CheckCommand, RemovableDriveWithManifestsAtItsRoot) {
  // A drive laid out flat: manifests and installers side by side.
  const std::string drive = work_ / "usb";
  Put(drive + "/core-en.msi", "installer core-en.msi");
  published_["core-en.msi"] = drive + "/core-en.msi";
  Put(drive + "/vcredist.exe", "installer vcredist.exe");
  published_["vcredist.exe"] = drive + "/vcredist.exe";
  // Only two installers exist on the drive. The remaining names point at core-en's copy, so every
  // placeholder in the Studio manifest gets an MD5.
  for (const char* f : {"core-de.msi", "core-fr.msi", "docs.zip", "plugins.exe"}) published_[f] = drive + "/core-en.msi";
  // Publish writes into DIR/manifests/, so the manifest is staged elsewhere and then copied flat
  // to the drive root.
  Publish(work_ / "stage", "studio", kStudio);
  Put(drive + "/studio.xmc", ReadFile(work_ / "stage/manifests/studio.xmc"));

  const auto r = RunTool({"check", "--distribution", "REMOVABLE", "--drive", drive, "--path", drive,
                          "--download-dir", dl_, "--languages", "EN", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json lists = json::parse(r.out);
  ASSERT_EQ(lists.size(), 1u);
  // The manifest found at the drive root is still fetched into the download folder's manifests/
  // subfolder.
  EXPECT_EQ(lists[0]["manifest"], dl_ + "/manifests/studio.xmc");
  EXPECT_EQ(lists[0]["product"], "Vek Studio");
  // This test registers no product, so plugins.exe is taken along with the English core and its
  // prerequisite.
  EXPECT_EQ(lists[0]["install"], json({"vcredist.exe", "core-en.msi", "plugins.exe"}));

  // A drive without manifests: nothing found.
  vek::platform::CreateDirectories(work_ / "blank");
  // A drive with no manifest gives status 1, an empty JSON array and a message on stderr.
  const auto none = RunTool({"check", "--distribution", "REMOVABLE", "--drive", work_ / "blank", "--path", drive,
                             "--download-dir", work_ / "dl2", "--json"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(json::parse(none.out), json::array());
  EXPECT_NE(none.err.find("no manifest found"), std::string::npos);
}

TEST_F(CheckCommand, ManifestNamingPathsOutsideItsFoldersTouchesNothingThere) {
  // A traversal from the download folder work/a/dl would find these files
  // (recorded as verified) and count them as downloaded.
  Put(work_ / "outside.msi", "planted");
  const std::string md5 = Md5(work_ / "outside.msi");
  CVekUpdateUtils::WriteChecksumFile(work_.Path(), "outside.msi", md5);
  const std::string dl = work_ / "a/dl";
  Put(dist_ + "/placeholder", "");
  published_["outside.msi"] = work_ / "outside.msi";
  // All three installers reach work_/outside.msi from the download folder work_/a/dl. The first
  // does it through component "../..", the second through a filename with "../../../" under Core,
  // and the third through a component that is the absolute path of work_.
  Publish(dist_, "evil", std::string(R"(<UpdateManifest><Product Name="Evil"/><Components>
      <Component Name="../.."><Installers>
        <Installer Filename="outside.msi" Guid="Evil\1.0.0.0" Execute="yes" Checksum="{outside.msi}"/>
      </Installers></Component>
      <Component Name="Core"><Installers>
        <Installer Filename="../../../outside.msi" Guid="Evil\1.0.0.0" Execute="yes" Checksum="{outside.msi}"/>
      </Installers></Component>
      <Component Name=")") + work_.Path() + R"("><Installers>
        <Installer Filename="outside.msi" Guid="Evil\1.0.0.0" Execute="yes" Checksum="{outside.msi}"/>
      </Installers></Component>
    </Components></UpdateManifest>)");
  // work_/a is created beforehand, so the listing taken next already contains it and any new entry
  // there would show.
  vek::platform::CreateDirectories(work_ / "a");
  const Names before = ListFiles(work_.Path());
  // The checksum record is saved so the test can show afterwards that the run never rewrote it.
  const std::string checksums = ReadFile(work_ / "Checksum.md5");

  const auto r = RunTool({"check", "--path", dist_, "--download-dir", dl, "--json", "--quick"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json lists = json::parse(r.out);
  ASSERT_EQ(lists.size(), 1u);
  // All three stay in the download list even though the file their paths reach is recorded as
  // verified, and a warning names each one.
  EXPECT_EQ(lists[0]["download"], json({"outside.msi", "../../../outside.msi", "outside.msi"}));
  EXPECT_NE(r.err.find("names a path outside its folder"), std::string::npos) << r.err;

  // Neither the planted file, its record, work_ nor work_/a changed, and the download folder holds
  // only the fetched manifests.
  EXPECT_EQ(ReadFile(work_ / "outside.msi"), "planted");
  EXPECT_EQ(ReadFile(work_ / "Checksum.md5"), checksums);
  EXPECT_EQ(ListFiles(work_.Path()), before);
  EXPECT_EQ(ListFiles(work_ / "a"), Names{"dl"});
  EXPECT_EQ(ListFiles(dl), Names{"manifests"});
}

TEST_F(CheckCommand, UsageErrorsAndHelp) {
  // These cases cover a missing --path, a missing --download-dir, a WEB distribution, --drive
  // without REMOVABLE, an unknown option and a stray positional argument. Each must exit with 2,
  // print nothing on stdout and prefix its message with "vekupdate: ".
  const std::vector<std::vector<std::string>> bad = {
      {"check", "--download-dir", dl_},
      {"check", "--path", dist_},
      {"check", "--distribution", "WEB", "--path", dist_, "--download-dir", dl_},
      {"check", "--drive", "/mnt", "--path", dist_, "--download-dir", dl_},
      {"check", "--path", dist_, "--download-dir", dl_, "--bogus"},
      {"check", "extra", "--path", dist_, "--download-dir", dl_},
  };
  for (const auto& args : bad) {
    const auto r = RunTool(args);
    EXPECT_EQ(r.status, 2) << args.back();
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("vekupdate: "), std::string::npos);
  }
  // No refused run may create the download folder.
  EXPECT_FALSE(vek::platform::PathExists(dl_));

  // The options are valid, but nothing has been published, so the run finds no manifest: status 1
  // and, without --json, no output at all.
  const auto none = RunTool({"check", "--path", dist_, "--download-dir", dl_});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");

  const auto help = RunTool({"check", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("DIR/manifests/*.xmc"), std::string::npos);
  EXPECT_NE(help.out.find("DIR/<component name>/<file>"), std::string::npos);
}

}  // namespace

// The update strategies against a real uninstall registry (SQLite store of a
// temporary machine) and a real download folder: what each strategy lists,
// in which order, and what it writes into the manifest tree (local paths).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/VekComponent.h"
#include "engine/VekFTPChecksum.h"
#include "engine/VekInstaller.h"
#include "engine/VekProduct.h"
#include "engine/VekProductUpdate.h"
#include "engine/VekUpdateManifestOwner.h"
#include "engine/VekUpdateStrategy.h"
#include "engine/VekUpdateUtils.h"
#include "engine/VekXmlUpdateManifestReader.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "tests/support/TestEnvironment.h"

namespace {

using vek::platform::CVekRegHive;
using vek::platform::CVekRegistry;
using vek::test::WriteFile;
using Names = std::vector<std::string>;

Names FileNames(const CVekInstallerArray& list) {
  Names out;
  for (const CVekInstaller* i : list) out.push_back(i->GetFilename());
  return out;
}

// Every installer of the tree, prerequisites after their installer.
std::vector<CVekInstaller*> AllInstallers(const CVekComponentArray& components) {
  std::vector<CVekInstaller*> out;
  for (CVekComponent* c : components) {
    for (CVekInstaller* i : c->GetInstallers()) {
      out.push_back(i);
      for (CVekInstaller* p : i->GetPrerequirements().GetComponents()) out.push_back(p);
    }
    for (CVekInstaller* i : AllInstallers(c->GetAdditionalComponents())) out.push_back(i);
  }
  return out;
}

class UpdateStrategy : public ::testing::Test {
 protected:
  // Registers a product in the uninstall registry as its installer would.
  static void Install(const std::string& key, const std::string& version) {
    const std::string path = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + key;
    ASSERT_TRUE(CVekRegistry::SetString(CVekRegHive::kLocalMachine, path, "DisplayVersion", version));
    ASSERT_TRUE(CVekRegistry::SetString(CVekRegHive::kLocalMachine, path, "DisplayName", key));
  }

  // Reads a plain manifest whose Components element holds `components`;
  // `extra` goes beside it (prerequisite installers referenced by Guid).
  CVekUpdateManifest& Load(const std::string& components, const std::string& extra = "") {
    const std::string path = work_ / ("m" + std::to_string(++count_) + ".xml");
    WriteFile(path, "<UpdateManifest><Product Name=\"P\"/><Components>" + components + "</Components>" + extra +
                        "</UpdateManifest>");
    owners_.emplace_back();
    CVekXmlUpdateManifestReader().Read(path, owners_.back().Get(), true);
    return owners_.back().Get();
  }

  // Places a downloaded file; `record` also enters it into the folder's
  // checksum file with its real MD5 (a verified download).
  std::string Download(const std::string& folder, const std::string& name, const std::string& content, bool record) {
    vek::platform::CreateDirectories(folder);
    WriteFile(folder + "/" + name, content);
    std::string md5;
    EXPECT_EQ(CVekFTPChecksum().CalculateMD5(folder + "/" + name, md5), 0);
    if (record) CVekUpdateUtils::WriteChecksumFile(folder, name, md5);
    return md5;
  }

  vek::test::CVekTempDir work_;
  vek::test::CVekMachineRoot machine_;
  const std::string dl_ = work_ / "dl";
  CVekFullUpdateStrategy full_{dl_};
  CVekPartialUpdateStrategy partial_{dl_};
  std::vector<CVekUpdateManifestOwner> owners_;
  int count_ = 0;
};

TEST_F(UpdateStrategy, EverythingInstalledInItsVersionIsNothingForFullAndEverythingForPartial) {
  const std::string components =
      "<Component Name='Core'><Installers>"
      "  <Installer Filename='core.msi' Guid='Core\\2.0.0.0' Execute='yes' Checksum='AA'/>"
      "</Installers><AdditionalComponents><Component Name='Plugins'><Installers>"
      "  <Installer Filename='plugins.exe' Guid='Plugins\\1.0.0.0' Execute='yes' Checksum='BB'/>"
      "</Installers></Component></AdditionalComponents></Component>";
  Install("Core", "2.0.0.0");
  Install("Plugins", "1.0.0.0");

  CVekUpdateManifest& manifest = Load(components);
  CVekProductUpdate result;
  EXPECT_FALSE(full_.CreateExecutionList(manifest, result, {}));
  EXPECT_FALSE(full_.IsUpdateAvailable(manifest, {}));
  EXPECT_TRUE(result.arrDownload.empty() && result.arrInstall.empty() && result.arrAffected.empty());
  EXPECT_EQ(result.pManifest, &manifest);

  CVekProductUpdate all;
  EXPECT_TRUE(partial_.CreateExecutionList(manifest, all, {}));
  EXPECT_TRUE(partial_.IsUpdateAvailable(manifest, {}));
  EXPECT_EQ(FileNames(all.arrInstall), (Names{"core.msi", "plugins.exe"}));
  EXPECT_EQ(FileNames(all.arrDownload), (Names{"core.msi", "plugins.exe"}));
  EXPECT_TRUE(all.arrAffected.empty());

  // A newer version installed is nothing to do either; an older one is.
  Install("Plugins", "1.0.0.7");
  CVekProductUpdate newer;
  EXPECT_FALSE(full_.CreateExecutionList(Load(components), newer, {}));
  Install("Core", "1.9.0.0");
  CVekProductUpdate older;
  EXPECT_TRUE(full_.CreateExecutionList(Load(components), older, {}));
  EXPECT_EQ(FileNames(older.arrInstall), Names{"core.msi"});
}

TEST_F(UpdateStrategy, DownloadOnlyInstallerIsAffectedAndDownloadedUntilVerifiedButNeverRun) {
  const std::string components =
      "<Component Name='Docs'><Installers>"
      "  <Installer Filename='docs.zip' Guid='Docs\\1.0.0.0' Checksum='%'/>"
      "</Installers></Component>";
  auto load = [&](const std::string& checksum) -> CVekUpdateManifest& {
    std::string text = components;
    text.replace(text.find('%'), 1, checksum);
    return Load(text);
  };
  struct Case {
    const char* what;
    bool file;           // the file lies in dl/Docs
    bool record;         // with its MD5 in dl/Docs/Checksum.md5
    bool installed;      // its key is registered in exactly its version
    bool wrong_checksum; // the manifest names another checksum
    bool in_download;
  } cases[] = {
      {"not downloaded", false, false, false, false, true},
      {"file without record", true, false, false, false, true},
      {"verified", true, true, false, false, false},
      {"verified, other checksum in manifest", true, true, false, true, true},
      {"installed in its version, not downloaded", false, false, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vek::platform::RemoveDirectoryTree(dl_);
    CVekRegistry::DeleteKey(CVekRegHive::kLocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Docs");
    std::string md5 = "D41D8CD98F00B204E9800998ECF8427E";
    if (c.file) md5 = Download(dl_ + "/Docs", "docs.zip", "documentation", c.record);
    if (c.installed) Install("Docs", "1.0.0.0");
    CVekUpdateManifest& manifest = load(c.wrong_checksum ? "0123456789ABCDEF0123456789ABCDEF" : md5);
    CVekProductUpdate result;
    EXPECT_EQ(full_.CreateExecutionList(manifest, result, {}), c.in_download);
    EXPECT_EQ(FileNames(result.arrAffected), Names{"docs.zip"});
    EXPECT_TRUE(result.arrInstall.empty());
    EXPECT_EQ(FileNames(result.arrDownload), c.in_download ? Names{"docs.zip"} : Names{});
    EXPECT_EQ(manifest.GetProduct().GetComponents()[0]->GetInstallers()[0]->GetPath(), dl_ + "/Docs");
  }
}

TEST_F(UpdateStrategy, SharedPrerequisiteIsDownloadedOnceAndComesBeforeItsInstallers) {
  // vcredist: referenced by both installers; dotnet: by the second only. The
  // referenced elements lie outside the components, as manifests ship them.
  const std::string components =
      "<Component Name='Core'><Installers>"
      "  <Installer Filename='a.exe' Guid='A\\1.0.0.0' Execute='yes' Checksum='AA'>"
      "    <PreRequirements><InstallerReference Guid='VC\\14.0.0.0'/></PreRequirements></Installer>"
      "  <Installer Filename='b.exe' Guid='B\\1.0.0.0' Execute='yes' Checksum='BB'>"
      "    <PreRequirements><InstallerReference Guid='VC\\14.0.0.0'/>"
      "      <InstallerReference Guid='DotNet\\8.0.0.0'/></PreRequirements></Installer>"
      "</Installers></Component>";
  const std::string prerequisites =
      "<PreRequirementInstallers>"
      "  <Installer Filename='vcredist.exe' Guid='VC\\14.0.0.0' Execute='yes' Checksum='CC'/>"
      "  <Installer Filename='dotnet.exe' Guid='DotNet\\8.0.0.0' Execute='yes' Checksum='DD'/>"
      "</PreRequirementInstallers>";

  // An older vcredist and a missing dotnet are both run before the
  // installer that needs them.
  Install("VC", "12.0.0.0");
  {
    CVekUpdateManifest& manifest = Load(components, prerequisites);
    CVekProductUpdate result;
    EXPECT_TRUE(full_.CreateExecutionList(manifest, result, {}));
    EXPECT_EQ(FileNames(result.arrDownload), (Names{"vcredist.exe", "a.exe", "dotnet.exe", "b.exe"}));
    EXPECT_EQ(FileNames(result.arrInstall), (Names{"vcredist.exe", "a.exe", "dotnet.exe", "b.exe"}));
    EXPECT_EQ(FileNames(result.arrAffected), (Names{"a.exe", "vcredist.exe", "b.exe", "vcredist.exe", "dotnet.exe"}));
    // A prerequisite has no component: it is looked for in the download
    // folder itself, where the file sources put it.
    for (CVekInstaller* i : result.arrAffected) {
      EXPECT_EQ(i->GetPath(), i->GetParentComponent() ? dl_ + "/Core" : dl_) << i->GetFilename();
    }

    CVekProductUpdate all;
    EXPECT_TRUE(partial_.CreateExecutionList(manifest, all, {}));
    EXPECT_EQ(FileNames(all.arrDownload), (Names{"vcredist.exe", "a.exe", "dotnet.exe", "b.exe"}));
    EXPECT_EQ(FileNames(all.arrInstall), (Names{"vcredist.exe", "a.exe", "dotnet.exe", "b.exe"}));
  }

  // A prerequisite installed in its version is skipped for an executable
  // installer; a verified download is run but not downloaded again.
  Install("VC", "14.0.0.0");
  const std::string md5 = Download(dl_, "dotnet.exe", "runtime", true);
  std::string verified = prerequisites;
  verified.replace(verified.find("'DD'"), 4, "'" + md5 + "'");
  CVekProductUpdate result;
  EXPECT_TRUE(full_.CreateExecutionList(Load(components, verified), result, {}));
  EXPECT_EQ(FileNames(result.arrDownload), (Names{"a.exe", "b.exe"}));
  EXPECT_EQ(FileNames(result.arrInstall), (Names{"a.exe", "dotnet.exe", "b.exe"}));
  EXPECT_EQ(FileNames(result.arrAffected), (Names{"a.exe", "b.exe", "dotnet.exe"}));

  // Downloaded before the check, a shared prerequisite is in neither
  // download list, and still run only once by either strategy.
  Install("VC", "13.0.0.0");
  const std::string vc_md5 = Download(dl_, "vcredist.exe", "redistributable", true);
  verified.replace(verified.find("'CC'"), 4, "'" + vc_md5 + "'");
  for (const CVekUpdateStrategy* strategy : {static_cast<const CVekUpdateStrategy*>(&full_),
                                             static_cast<const CVekUpdateStrategy*>(&partial_)}) {
    CVekProductUpdate again;
    strategy->CreateExecutionList(Load(components, verified), again, {});
    EXPECT_EQ(FileNames(again.arrDownload), (Names{"a.exe", "b.exe"}));
    EXPECT_EQ(FileNames(again.arrInstall), (Names{"vcredist.exe", "a.exe", "dotnet.exe", "b.exe"}));
  }
}

TEST_F(UpdateStrategy, AnInstalledPrerequisiteIsSkippedOnlyForAnExecutableInstaller) {
  // The skip looks at the installer's execute flag, not the prerequisite's:
  // a download-only installer takes its prerequisites along (downloaded, not
  // run), whatever they are.
  struct Case {
    const char* what;
    const char* installer_execute;
    const char* prerequisite_execute;
    Names affected, download, install;
  } cases[] = {
      {"download-only installer, executable prerequisite", "no", "yes",
       {"docs.zip", "viewer.exe"}, {"viewer.exe", "docs.zip"}, {}},
      {"executable installer, download-only prerequisite", "yes", "no",
       {"app.exe"}, {"app.exe"}, {"app.exe"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool download_only = std::string(c.installer_execute) == "no";
    const std::string name = download_only ? "docs.zip" : "app.exe";
    const std::string components =
        "<Component Name='Core'><Installers>"
        "  <Installer Filename='" + name + "' Guid='Main\\1.0.0.0' Execute='" + c.installer_execute +
        "' Checksum='AA'><PreRequirements><InstallerReference Guid='Pre\\2.0.0.0'/></PreRequirements></Installer>"
        "</Installers></Component>";
    const std::string prerequisites =
        "<PreRequirementInstallers><Installer Filename='" + std::string(download_only ? "viewer.exe" : "fonts.zip") +
        "' Guid='Pre\\2.0.0.0' Execute='" + c.prerequisite_execute + "' Checksum='BB'/></PreRequirementInstallers>";
    Install("Pre", "2.0.0.0");  // the prerequisite is installed in its version; the installer is not
    CVekProductUpdate result;
    EXPECT_TRUE(full_.CreateExecutionList(Load(components, prerequisites), result, {}));
    EXPECT_EQ(FileNames(result.arrAffected), c.affected);
    EXPECT_EQ(FileNames(result.arrDownload), c.download);
    EXPECT_EQ(FileNames(result.arrInstall), c.install);  // an installed prerequisite is never run again
  }
}

TEST_F(UpdateStrategy, ComponentWalkVisitsTopLevelThenDirectAdditionalComponentsOnly) {
  CVekUpdateManifest& manifest = Load(
      "<Component Name='A'><Installers><Installer Filename='a.exe' Guid='A\\1.0.0.0' Execute='yes' Checksum='AA'/>"
      "</Installers><AdditionalComponents>"
      "  <Component Name='A1'><Installers><Installer Filename='a1.exe' Guid='A1\\1.0.0.0' Execute='yes' "
      "Checksum='AA'/></Installers><AdditionalComponents>"
      "    <Component Name='A1x'><Installers><Installer Filename='deep.exe' Guid='X\\1.0.0.0' Execute='yes' "
      "Checksum='AA'/></Installers></Component>"
      "  </AdditionalComponents></Component>"
      "  <Component Name='A2'><Installers><Installer Filename='a2.exe' Guid='A2\\1.0.0.0' Execute='yes' "
      "Checksum='AA'/></Installers></Component>"
      "</AdditionalComponents></Component>"
      "<Component Name='B'><Installers><Installer Filename='b.exe' Guid='B\\1.0.0.0' Execute='yes' Checksum='AA'/>"
      "</Installers></Component>");
  CVekProductUpdate result, quick;
  full_.CreateExecutionList(manifest, result, {});
  full_.CreateExecutionListQuick(manifest, quick, {});
  const Names order{"a.exe", "a1.exe", "a2.exe", "b.exe"};
  EXPECT_EQ(FileNames(result.arrInstall), order);
  EXPECT_EQ(FileNames(quick.arrUpdate), order);
  // The grandchild was never looked at: no path.
  const CVekComponent* deep = manifest.GetProduct().GetComponents()[0]->GetAdditionalComponents()[0]
                                  ->GetAdditionalComponents()[0];
  EXPECT_EQ(deep->GetInstallers()[0]->GetPath(), "");
  // Each installer's folder is named after its own component.
  EXPECT_EQ(result.arrInstall[1]->GetPath(), dl_ + "/A1");
}

TEST_F(UpdateStrategy, QuickClassificationStopsAComponentAtItsFirstOutdatedInstaller) {
  // Core: c1 outdated, c2 and c3 would be updates too but are not looked at.
  // Tools: "NO" checksum skipped, t1 reinstall, t2 downgrade (ends), t3 unseen.
  // Lang: the "de" installer passes for DE, "fr" does not.
  const std::string components =
      "<Component Name='Core'><Installers>"
      "  <Installer Filename='c1.msi' Guid='C1\\2.0.0.0' Execute='yes' Checksum='AA'/>"
      "  <Installer Filename='c2.msi' Guid='C2\\2.0.0.0' Execute='yes' Checksum='AA'/>"
      "  <Installer Filename='c3.msi' Guid='C3\\2.0.0.0' Execute='yes' Checksum='AA'/>"
      "</Installers></Component>"
      "<Component Name='Tools'><Installers>"
      "  <Installer Filename='unchecked.exe' Guid='U\\1.0.0.0' Execute='yes' Checksum='NO'/>"
      "  <Installer Filename='t1.exe' Guid='T1\\1.0.0.0' Execute='yes' Checksum='AA'/>"
      "  <Installer Filename='t2.exe' Guid='T2\\1.0.0.0' Execute='yes' Checksum='AA'/>"
      "  <Installer Filename='t3.exe' Guid='T3\\1.0.0.0' Execute='yes' Checksum='AA'/>"
      "</Installers></Component>"
      "<Component Name='Lang'><Installers>"
      "  <Installer Filename='lang-fr.msi' Guid='L\\1.0.0.0' Language='fr' Checksum='AA'/>"
      "  <Installer Filename='lang-de.msi' Guid='L\\1.0.0.0' Language='de' Checksum='AA'/>"
      "</Installers></Component>";
  Install("C1", "1.0.0.0");
  Install("T1", "1.0.0.0");
  Install("T2", "1.5.0.0");
  Install("L", "1.0.0.0");
  CVekUpdateManifest& manifest = Load(components);
  CVekProductUpdate quick;
  EXPECT_TRUE(full_.CreateExecutionListQuick(manifest, quick, {"DE"}));
  EXPECT_EQ(FileNames(quick.arrUpdate), Names{"c1.msi"});
  EXPECT_EQ(FileNames(quick.arrReinstall), (Names{"t1.exe", "lang-de.msi"}));
  EXPECT_EQ(FileNames(quick.arrDowngrade), Names{"t2.exe"});
  EXPECT_TRUE(quick.arrDownload.empty() && quick.arrInstall.empty() && quick.arrAffected.empty());

  // Looked-at installers got their path; the skipped "NO" one too, those
  // after the end of a component and the filtered-out one did not.
  for (CVekInstaller* i : AllInstallers(manifest.GetProduct().GetComponents())) {
    const std::string name = i->GetFilename();
    const bool unseen = name == "c2.msi" || name == "c3.msi" || name == "t3.exe" || name == "lang-fr.msi";
    EXPECT_EQ(i->GetPath().empty(), unseen) << name;
  }

  // The partial strategy classifies the same way.
  CVekProductUpdate same;
  partial_.CreateExecutionListQuick(Load(components), same, {"de"});
  EXPECT_EQ(FileNames(same.arrUpdate), Names{"c1.msi"});
  EXPECT_EQ(FileNames(same.arrReinstall), (Names{"t1.exe", "lang-de.msi"}));
  EXPECT_EQ(FileNames(same.arrDowngrade), Names{"t2.exe"});
}

TEST_F(UpdateStrategy, NoChecksumCountsAsDownloadedOnceTheFileExists) {
  const std::string components =
      "<Component Name='Data'><Installers>"
      "  <Installer Filename='data.bin' Guid='Data\\1.0.0.0' Checksum='NO'/>"
      "</Installers></Component>";
  CVekProductUpdate before;
  full_.CreateExecutionList(Load(components), before, {});
  EXPECT_EQ(FileNames(before.arrDownload), Names{"data.bin"});

  Download(dl_ + "/Data", "data.bin", "anything", false);
  CVekProductUpdate after;
  EXPECT_FALSE(full_.CreateExecutionList(Load(components), after, {}));
  EXPECT_TRUE(after.arrDownload.empty());
  EXPECT_EQ(FileNames(after.arrAffected), Names{"data.bin"});
}

TEST_F(UpdateStrategy, EveryInstallerPassingTheLanguageFilterGetsAPath) {
  const std::string components =
      "<Component Name='Core'><Installers>"
      "  <Installer Filename='same.msi' Guid='Same\\1.0.0.0' Execute='yes' Checksum='AA'>"
      "    <PreRequirements><InstallerReference Guid='Pre\\1.0.0.0'/></PreRequirements></Installer>"
      "  <Installer Filename='neutral.msi' Guid='New\\1.0.0.0' Execute='yes' Checksum='AA'>"
      "    <PreRequirements><InstallerReference Guid='Pre\\1.0.0.0'/></PreRequirements></Installer>"
      "  <Installer Filename='en.msi' Guid='En\\1.0.0.0' Language='EN' Execute='yes' Checksum='AA'/>"
      "  <Installer Filename='it.msi' Guid='It\\1.0.0.0' Language='it' Execute='yes' Checksum='AA'/>"
      "</Installers></Component>";
  const std::string extra = "<Pre><Installer Filename='pre.exe' Guid='Pre\\1.0.0.0' Checksum='AA'/></Pre>";
  Install("Same", "1.0.0.0");
  for (const CVekUpdateStrategy* strategy : {static_cast<const CVekUpdateStrategy*>(&full_),
                                             static_cast<const CVekUpdateStrategy*>(&partial_)}) {
    CVekUpdateManifest& manifest = Load(components, extra);
    CVekProductUpdate result;
    strategy->CreateExecutionList(manifest, result, {"en"});
    const CVekInstallerArray& installers = manifest.GetProduct().GetComponents()[0]->GetInstallers();
    EXPECT_EQ(installers[0]->GetPath(), dl_ + "/Core");  // installed: nothing to do, still a path
    EXPECT_EQ(installers[1]->GetPath(), dl_ + "/Core");
    EXPECT_EQ(installers[1]->GetPrerequirements().GetComponents()[0]->GetPath(), dl_);
    EXPECT_EQ(installers[2]->GetPath(), dl_ + "/Core");
    EXPECT_EQ(installers[3]->GetPath(), "");  // filtered out: never touched
    EXPECT_EQ(std::count(result.arrInstall.begin(), result.arrInstall.end(), installers[3]), 0);
  }
}

TEST_F(UpdateStrategy, NamesLeadingOutsideTheDownloadFolderNeverCountAsDownloaded) {
  // A traversal would find a file with a matching checksum record beside
  // the download folder.
  const std::string md5 = Download(work_ / "outside", "evil.exe", "planted", true);
  const std::string planted = vek::test::ReadFile(work_ / "outside/Checksum.md5");
  for (const std::string& component : Names{"../outside", "sub/../../outside", work_ / "outside"}) {
    SCOPED_TRACE(component);
    CVekUpdateManifest& manifest = Load("<Component Name='" + component + "'><Installers>"
                                        "<Installer Filename='evil.exe' Guid='E\\1.0.0.0' Checksum='" + md5 +
                                        "'/></Installers></Component>");
    CVekProductUpdate result;
    full_.CreateExecutionList(manifest, result, {});
    EXPECT_EQ(FileNames(result.arrDownload), Names{"evil.exe"});
  }
  // The same for a file name leading out of a harmless component.
  CVekProductUpdate result;
  full_.CreateExecutionList(Load("<Component Name='Core'><Installers><Installer Filename='../../outside/evil.exe' "
                                 "Guid='E\\1.0.0.0' Checksum='" + md5 + "'/></Installers></Component>"),
                            result, {});
  EXPECT_EQ(result.arrDownload.size(), 1u);
  EXPECT_EQ(vek::test::ReadFile(work_ / "outside/Checksum.md5"), planted);
  EXPECT_EQ(vek::test::ListFiles(work_ / "outside"), (Names{"Checksum.md5", "evil.exe"}));
}

}  // namespace

namespace {

// A registry store that cannot be read must not make an installed product
// look missing (an older version would be installed over a newer one).
TEST_F(UpdateStrategy, AStoreThatCannotBeReadStopsTheListInsteadOfReinstalling) {
  const std::string components =
      "<Component Name='Core'><Installers>"
      "  <Installer Filename='core.msi' Guid='Core\\1.0.0.0' Execute='yes' Checksum='AA'/>"
      "</Installers></Component>";
  Install("Core", "2.0.0.0");
  CVekUpdateManifest& manifest = Load(components);
  // Replaced by something that is no store (a new file: a connection of
  // this thread that is still open notices).
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(machine_.Registry() + suffix);
  WriteFile(machine_.Registry(), std::string(4096, '\x5a'));

  CVekProductUpdate full, quick;
  EXPECT_FALSE(full_.CreateExecutionList(manifest, full, {}));
  EXPECT_NE(full_.GetStoreError().find(machine_.Registry()), std::string::npos) << full_.GetStoreError();
  EXPECT_TRUE(full.arrInstall.empty() && full.arrDownload.empty());
  EXPECT_FALSE(full_.CreateExecutionListQuick(manifest, quick, {}));
  EXPECT_FALSE(full_.GetStoreError().empty());
  EXPECT_TRUE(quick.arrUpdate.empty() && quick.arrDowngrade.empty() && quick.arrReinstall.empty());
}

}  // namespace

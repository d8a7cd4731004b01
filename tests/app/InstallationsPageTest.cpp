// The Installations page over a real download folder with manifest copies
// and a real registry store: which product lands in which list, what the
// entries carry, and what a choice starts.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <string>

#include "app/VekInstallationsDlg.h"
#include "app/VekStatusDlg.h"
#include "app/VekUpdateToolTabCtrl.h"
#include "config/VekPropUpdateTool.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "resources/VekResourceIds.h"
#include "app/VekAppText.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/DistributionBuilder.h"
#include "tests/support/TestEnvironment.h"

namespace {

using vek::platform::CVekRegHive;
using vek::platform::CVekRegistry;

QStringList Texts(const QListWidget* list) {
  QStringList texts;
  for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
  return texts;
}

class InstallationsPage : public ::testing::Test {
 protected:
  // A product with one component of one installer (a fake installer that
  // registers `version`), published into the download folder; `copy` leaves
  // a copy of the manifest in the component's folder, as an installation
  // does.
  void Product(const std::string& name, const std::string& version, bool copy) {
    vek::test::CVekDistManifest manifest;
    manifest.name = name;
    manifest.product = name + " Suite";
    vek::test::CVekDistComponent component;
    component.name = name;
    component.version = version;
    vek::test::CVekDistInstaller setup;
    setup.file = "setup.sh";
    setup.guid = name + "\\" + version;
    vek::test::CVekFakeInstaller program;
    program.key = name;
    program.name = name + " " + version;
    program.version = version;
    setup.program = program;
    component.installers.push_back(setup);
    manifest.components.push_back(component);
    builder_.Publish(manifest);
    if (copy) {
      ASSERT_TRUE(vek::platform::CopyFileTo(downloads_ + "/manifests/" + name + ".xmc",
                                            downloads_ + "/" + name + "/" + name + ".xmc"));
    }
  }
  static void Installed(const std::string& key, const std::string& version, const std::string& display) {
    const std::string path = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + key;
    ASSERT_TRUE(CVekRegistry::SetString(CVekRegHive::kLocalMachine, path, "DisplayVersion", version));
    ASSERT_TRUE(CVekRegistry::SetString(CVekRegHive::kLocalMachine, path, "DisplayName", display));
  }
  std::unique_ptr<CVekPropUpdateTool> Model(const std::string& distribution = "REMOVABLE") {
    auto model = std::make_unique<CVekPropUpdateTool>(CVekPropUpdateTool::Bare());
    CVekPropInstallerSettings& s = *model->GetPropInstallerSettings();
    s.SetDefaultDirectory(downloads_, 0);
    s.SetDistribution(distribution, 0);
    s.SetDistributionPath("<auto>", 0);
    s.SetSelectedLanguages({"EN"}, 0);
    s.SetDefaultLanguage("EN", 0);
    s.SetUpdateCheckInterval(1, 0);
    return model;
  }
  // Alpha has an upgrade, Beta is installed in a newer version, Gamma has an
  // upgrade but no manifest copy, Delta is installed as published.
  void Catalogue() {
    Product("Alpha", "2.0.0.0", true);
    Product("Beta", "1.0.0.0", true);
    Product("Gamma", "1.0.0.0", false);
    Product("Delta", "1.5.0.0", true);
    Installed("Alpha", "1.0.0.0", "Alpha 1");
    Installed("Beta", "3.0.0.0", "Beta 3");
    Installed("Delta", "1.5.0.0", "Delta 1.5");
  }

  vek::test::CVekMachineRoot machine_;
  vek::test::CVekTempDir dir_;
  std::string downloads_ = dir_ / "downloads";
  vek::test::CVekDistributionBuilder builder_{downloads_, dir_ / "plain"};
};

TEST_F(InstallationsPage, SortsProductsByTheirInstalledState) {
  Catalogue();
  auto model = Model();
  CVekInstallationsDlg page;
  page.LoadSettings(model.get());

  EXPECT_EQ(Texts(page.GetUpgradeList()), QStringList{"Alpha"});
  EXPECT_EQ(Texts(page.GetDowngradeList()), QStringList{"Beta"});
  // The component of an installed version first, then the installed
  // versions' display names, each once, in the order found.
  EXPECT_EQ(Texts(page.GetReinstallList()), (QStringList{"Alpha 1", "Beta 3", "Delta", "Delta 1.5"}));
  EXPECT_EQ(page.GetUpgradeList()->item(0)->data(Qt::UserRole).toString(), QString::fromStdString(downloads_ + "/Alpha"));
  EXPECT_EQ(page.GetDowngradeList()->item(0)->data(Qt::UserRole).toString(), QString::fromStdString(downloads_ + "/Beta"));
  EXPECT_FALSE(page.GetReinstallList()->item(1)->data(Qt::UserRole).isValid());
  EXPECT_TRUE(page.GetReinstallList()->item(2)->data(Qt::UserRole).isValid());

  // Shown again: rebuilt, not doubled; the manifests of the first fill are gone.
  page.LoadSettings(model.get());
  EXPECT_EQ(page.GetReinstallList()->count(), 4);
  EXPECT_EQ(page.GetManifestCount(), 4u);
}

TEST_F(InstallationsPage, AnInstalledVersionWithoutFolderStartsNothing) {
  Catalogue();
  auto model = Model();
  int calls = 0;
  struct Counter : CVekUpdateObserver {
    int* calls;
    explicit Counter(int* c) : calls(c) {}
    void OnDoUpDowngrade(const std::string&, const int16_t&) override { ++*calls; }
  } counter(&calls);
  model->GetPropInstallations()->AddUpdateObserver(&counter);
  CVekInstallationsDlg page;
  page.LoadSettings(model.get());
  vek::test::CVekScriptedBoxes boxes;

  QListWidget* list = page.GetReinstallList();
  const QRect rect = list->visualItemRect(list->item(1));
  page.show();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rect.center());

  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, VekText(kIdsCannotReinstall));
  EXPECT_EQ(boxes.shown[0].caption, VekText(kIdsInstallationsCaption));
  EXPECT_EQ(boxes.shown[0].icon, CVekBoxIcon::kExclamation);
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(model->GetPropInstallations()->GetManifestPath().empty());
}

TEST_F(InstallationsPage, NoManifestFolderAndABrokenManifestKeepWhatWasListed) {
  auto model = Model();
  CVekInstallationsDlg page;
  page.LoadSettings(model.get());
  EXPECT_EQ(page.GetUpgradeList()->count() + page.GetDowngradeList()->count() + page.GetReinstallList()->count(), 0);

  // "Alpha" lists first; "Broken" (a component without installers) ends the
  // filling, so "Zulu" after it is not read.
  Product("Alpha", "2.0.0.0", true);
  vek::test::CVekDistManifest broken;
  broken.name = "Broken";
  broken.product = "Broken";
  vek::test::CVekDistComponent empty;
  empty.name = "Empty";
  broken.components.push_back(empty);
  builder_.Publish(broken);
  Product("Zulu", "1.0.0.0", true);
  page.LoadSettings(model.get());
  EXPECT_EQ(Texts(page.GetUpgradeList()), (QStringList{"Alpha"}));
}

TEST_F(InstallationsPage, AnUpgradeSwitchesToStatusAndRunsIt) {
  Catalogue();
  CVekUpdateToolTabCtrl tabs(Model());
  tabs.show();
  tabs.Select();  // the Status page, as at start-up: builds the engine
  ASSERT_NE(tabs.GetUpdater(), nullptr) << tabs.GetStatusPage()->GetLogLines().join("\n").toStdString();
  tabs.setCurrentIndex(CVekUpdateToolTabCtrl::kInstallationsPage);
  ASSERT_EQ(tabs.GetCurrentPage(), CVekUpdateToolTabCtrl::kInstallationsPage);
  CVekInstallationsDlg* page = tabs.GetInstallationsPage();
  page->GetUpgradeList()->setCurrentRow(0);

  QTest::mouseClick(page->findChild<QPushButton*>("upgradeButton"), Qt::LeftButton);

  EXPECT_EQ(tabs.currentIndex(), CVekUpdateToolTabCtrl::kStatusPage);
  const CVekPropInstallations* request = tabs.GetModel()->GetPropInstallations();
  EXPECT_EQ(request->GetInstallOption(), 1);
  EXPECT_EQ(request->GetManifestPath(), downloads_ + "/Alpha");
  CVekStatusDlg* status = tabs.GetStatusPage();
  const QString found = VekFormat(kIdsUpdatesAvailable, {1, "Alpha Suite"});
  ASSERT_TRUE(vek::test::ProcessEventsUntil([&] { return !status->IsBusy() && status->GetLogLines().contains(found); }))
      << status->GetLogLines().join("\n").toStdString();
  // The run looked at the chosen product's folder only.
  for (const QString& line : status->GetLogLines()) EXPECT_FALSE(line.contains("Beta")) << line.toStdString();
  status->StopAndWait();
}

}  // namespace

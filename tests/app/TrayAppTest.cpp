// The tray application on Qt's offscreen platform: its start (language
// module, one instance per machine, the "show after installation" value),
// the tab control's page switching, and the Status page wiring the real
// engine over a folder distribution.
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSystemTrayIcon>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/MainWindow.h"
#include "app/VekInstallerSettingsDlg.h"
#include "app/VekAppMessages.h"
#include "app/VekAppText.h"
#include "app/VekStatusDlg.h"
#include "app/VekUpdateToolApp.h"
#include "app/VekUpdateToolDlg.h"
#include "app/VekUpdateToolTabCtrl.h"
#include "config/VekPropUpdateTool.h"
#include "engine/VekLogger.h"
#include "engine/VekUpdateUtils.h"
#include "engine/VekUpdater.h"
#include "engine/VekUpdaterException.h"
#include "frontend/VekEngineHost.h"
#include "platform/files.h"
#include "platform/instance_lock.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "resources/VekResourceIds.h"
#include "sources/VekFileSourceFolder.h"
#include "sources/VekFileSourceRemovable.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/DistributionBuilder.h"
#include "tests/support/TestEnvironment.h"

namespace {

using vek::platform::CVekRegHive;
using vek::platform::CVekRegistry;

std::string ToolKey() {
  std::string key;
  // The tool's registry key is returned through the reference argument. Tests use it for
  // ShowWindowAfterInstall and CheckUpdateNoDelay.
  CVekUpdateUtils::GetRegPathOfTool(key);
  return key;
}

class TrayApp : public ::testing::Test {
 protected:
  // Resource modules are reset on both sides of each test, so a language module loaded by one test
  // is not current in the next.
  void SetUp() override { vek::platform::ResetResourceModules(); }
  void TearDown() override { vek::platform::ResetResourceModules(); }

  // The local configuration file of the machine: a distribution with its
  // paths and the download folder.
  void Configure(const std::string& distribution, const std::string& language = "EN",
                 const std::string& extra = "") {
    // machine_root_, when set, takes the place of machine_, so a test can point the configuration
    // at a machine of its own.
    const std::string folder = (machine_root_ ? machine_root_ : &machine_)->ProgramData() + "/Varnholt/VekUpdateTool";
    ASSERT_TRUE(vek::platform::CreateDirectories(folder));
    const std::string path = vek::platform::JoinPath(folder, "local.config.xmc");
    // The configuration gives interval 0, the language, the download folder, the distribution
    // kind, "/media/stick" as removable path and dist_ as the one active path; `extra` is inserted
    // inside InstallerSettings.
    ASSERT_TRUE(vek::platform::WriteFileAtomically(
        path, "<UpdateConfiguration><Toolname>Plant</Toolname><InstallerSettings><UpdateInterval>0"
              "</UpdateInterval><DefaultLanguage>" +
                  language + "</DefaultLanguage><SelectedLanguages><Language>EN</Language></SelectedLanguages>"
                             "<DefaultDirectory>" +
                  downloads_ + "</DefaultDirectory><Distribution>" + distribution +
                  "</Distribution><DistributionPath>/media/stick</DistributionPath><DistributionPaths>"
                  "<DistributionPath status=\"true\" editable=\"true\">" +
                  dist_ + "</DistributionPath></DistributionPaths><InstallationOptions>0</InstallationOptions>" +
                  extra + "</InstallerSettings></UpdateConfiguration>"));
    // The file is passed to EncryptFileW, which must return 0, before any dialog is built from it.
    ASSERT_EQ(CVekUpdateUtils::EncryptFileW(path), 0);
  }
  void Publish() {
    // The sample suite is published into dist_; "plain" is the builder's second folder.
    vek::test::CVekDistributionBuilder builder(dist_, dir_ / "plain");
    builder.Publish(vek::test::SampleSuiteManifest());
  }
  static std::unique_ptr<CVekPropUpdateTool> Model() {
    return std::make_unique<CVekPropUpdateTool>(CVekPropStartup{true, true, false});
  }
  // A main dialog as the start builds it, hidden.
  std::unique_ptr<CVekUpdateToolDlg> Dialog() {
    // InitDialog builds the pages and the engine, but the dialog stays hidden until a test shows
    // it.
    auto dialog = std::make_unique<CVekUpdateToolDlg>(Model());
    dialog->InitDialog();
    return dialog;
  }

  vek::test::CVekMachineRoot machine_;
  // This must be reset to null before the machine it points to goes out of scope.
  vek::test::CVekMachineRoot* machine_root_ = nullptr;  // replaces machine_ where a test makes its own
  vek::test::CVekTempDir dir_;
  std::string dist_ = dir_ / "dist";
  std::string downloads_ = dir_ / "downloads";
  // Scripted boxes live for the whole test: tests set answers with Answer, read `shown`, or react
  // through onShow.
  vek::test::CVekScriptedBoxes boxes_;
};

TEST(TrayAppNames, BannerFolderSpellsOutUmlautsAndDropsBlanks) {
  // Ä and Ü become "AE" and "UE", ß becomes "ss", and ü becomes "ue", with case kept ("Über" gives
  // "UEber"); blanks are dropped.
  EXPECT_EQ(VekBannerFolderName("Prüf Tool Ä"), "PruefToolAE");
  EXPECT_EQ(VekBannerFolderName("Groß Öl Über"), "GrossOElUEber");
}

TEST_F(TrayApp, TheLanguageModuleIsChosenByTheExactTag) {
  // Only an exact tag selects a module: lowercase "de" falls back to the English module, as the
  // unknown "XX" does.
  for (const auto& [tag, module] : std::vector<std::pair<std::string, std::string>>{
           {"DE", "VekUpdateToolGER"}, {"de", "VekUpdateToolENU"}, {"PL", "VekUpdateToolPOL"}, {"XX", "VekUpdateToolENU"}}) {
    SCOPED_TRACE(tag);
    vek::platform::ResetResourceModules();
    // A machine of its own: the tool key keeps the last default language.
    vek::test::CVekMachineRoot machine;
    machine_root_ = &machine;
    Configure("FOLDER", tag);
    auto dialog = Dialog();
    EXPECT_EQ(vek::platform::GetCurrentResourceModule()->GetName(), module);
    // The tab text comes from the module just loaded and must agree with VekText's lookup.
    EXPECT_EQ(dialog->GetTabs()->tabText(CVekUpdateToolTabCtrl::kInstallerSettingsPage),
              VekText(kIdsTabInstallerSettings));
    // The dialog is destroyed while its machine still exists; the pointer is cleared before that
    // machine goes out of scope.
    dialog.reset();
    machine_root_ = nullptr;
  }
}

TEST_F(TrayApp, ShowWindowAfterInstallIsReadOnceAndReset) {
  Configure("FOLDER");
  // By the time the first dialog is gone, the value has been set back to 0, so the second dialog
  // does not ask to be shown at start.
  ASSERT_TRUE(CVekRegistry::SetDword(CVekRegHive::kLocalMachine, ToolKey(), "ShowWindowAfterInstall", 1));
  {
    auto dialog = Dialog();
    EXPECT_TRUE(dialog->GetShowAtStart());
  }
  EXPECT_EQ(CVekRegistry::GetDword(CVekRegHive::kLocalMachine, ToolKey(), "ShowWindowAfterInstall"), 0u);
  auto second = Dialog();
  EXPECT_FALSE(second->GetShowAtStart());
}

TEST_F(TrayApp, TheBannerIsShownWhenTheToolsBrandingImageExists) {
  Configure("FOLDER");
  auto plain = Dialog();
  EXPECT_TRUE(plain->GetBanner()->isHidden());
  EXPECT_EQ(plain->GetVersionLabel()->text().left(1), "V");
  const std::string banner = plain->BannerPath();
  // The banner path follows the Toolname "Plant" in the configuration, not the program's own
  // folder.
  EXPECT_EQ(banner, machine_.ProgramData() + "/Varnholt/Plant/BrandingImage.png");
  QImage image(600, 100, QImage::Format_RGB32);
  image.fill(Qt::darkGreen);
  ASSERT_TRUE(vek::platform::CreateDirectories(vek::platform::DirectoryOf(banner)));
  ASSERT_TRUE(image.save(VekQ(banner)));
  auto branded = Dialog();
  EXPECT_FALSE(branded->GetBanner()->isHidden());
  // The 600 by 100 image is shown at 480 by 75. Both sides shrink by 0.8, so the aspect ratio is
  // kept.
  EXPECT_EQ(branded->GetBanner()->pixmap().size(), QSize(480, 75));
}

TEST_F(TrayApp, WithoutANotificationAreaTheDialogIsShownAndTheLogSaysWhy) {
  Configure("FOLDER");
  CVekUpdateToolApp app;
  // InitInstance takes the model; the test only reaches the dialog through the main window
  // afterwards.
  ASSERT_TRUE(app.InitInstance(Model()));
  CVekUpdateToolDlg* dialog = app.GetMainWindow()->GetDialog();
  // Qt's offscreen platform has no notification area.
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(dialog->GetTabs()->GetStatusPage()->GetLogLines().contains(VekText(kIdsNoNotificationArea)));
  app.ExitInstance();
}

TEST_F(TrayApp, ASecondInstanceEndsWithCode4AndLeavesTheFirstRunning) {
  Configure("FOLDER");
  CVekUpdateToolApp first;
  ASSERT_TRUE(first.InitInstance(Model()));
  // The second instance is a separate process, so it meets the machine-wide lock that `first`
  // holds.
  const vek::test::CVekRunResult second = vek::test::RunProgram(VEK_BIN_DIR "/VekUpdateTool", {});
  EXPECT_EQ(second.status, CVekUpdateToolApp::kExitAnotherInstance) << second.err;
  EXPECT_NE(second.err.find(VekStd(VekText(kIdsAnotherInstanceRunning))), std::string::npos) << second.err;
  // The first still holds the machine's lock and runs its engine.
  vek::platform::CVekInstanceLock probe(CVekUpdateToolApp::InstanceLockPath("VekUpdateTool"));
  EXPECT_FALSE(probe.TryLock());
  EXPECT_TRUE(first.GetMainWindow()->GetDialog()->GetTabs()->GetStatusPage()->IsCyclicCheckArmed());
  first.ExitInstance();
  EXPECT_TRUE(probe.TryLock());
}

TEST_F(TrayApp, WithoutTheEnglishModuleOnlyTheErrorIsShownAndTheCodeIs5) {
  // The launcher alone in a folder: no language module beside it.
  vek::test::CVekTempDir lonely;
  const std::string program = lonely / "VekUpdateTool";
  std::filesystem::copy_file(VEK_BIN_DIR "/VekUpdateTool", program);
  vek::test::CVekScopedEnv resources("VEK_RESOURCES", std::nullopt);
  vek::test::CVekScopedEnv libraries("LD_LIBRARY_PATH", std::string(VEK_BIN_DIR));
  const vek::test::CVekRunResult run = vek::test::RunProgram(program, {});
  EXPECT_EQ(run.status, CVekUpdateToolApp::kExitNoLanguageModule) << run.err;
  // The error text names the missing English module.
  EXPECT_NE(run.err.find("VekUpdateToolENU"), std::string::npos) << run.err;
  // Nothing else was made: no lock taken, no configuration folder.
  EXPECT_FALSE(vek::platform::DirectoryExists(machine_.ProgramData() + "/Varnholt/VekUpdateTool"));
}

TEST_F(TrayApp, TheLogBoxKeepsTheNewest1001Lines) {
  Configure("REMOVABLE");
  auto dialog = Dialog();
  CVekStatusDlg* status = dialog->GetTabs()->GetStatusPage();
  const int before = static_cast<int>(status->GetLogLines().size());
  for (int i = 0; i < 1200; ++i) status->AppendLine(QString("line %1").arg(i));
  const QStringList lines = status->GetLogLines();
  ASSERT_EQ(lines.size(), CVekStatusDlg::kMaxLogLines);
  EXPECT_EQ(lines.back(), "line 1199");
  EXPECT_EQ(lines.front(), QString("line %1").arg(1200 - CVekStatusDlg::kMaxLogLines));
  (void)before;
}

TEST_F(TrayApp, ARemovableDriveArmsNoCycleAndStartsNoRateThread) {
  // With REMOVABLE there is no cyclic check, no listening updater and no rate thread; FOLDER and
  // NETWORKDRIVE have all three.
  for (const auto& [distribution, armed] :
       std::vector<std::pair<std::string, bool>>{{"REMOVABLE", false}, {"FOLDER", true}, {"NETWORKDRIVE", true}}) {
    SCOPED_TRACE(distribution);
    Configure(distribution);
    auto dialog = Dialog();
    CVekStatusDlg* status = dialog->GetTabs()->GetStatusPage();
    ASSERT_NE(dialog->GetTabs()->GetUpdater(), nullptr);
    EXPECT_EQ(status->IsCyclicCheckArmed(), armed);
    EXPECT_EQ(dialog->GetTabs()->GetUpdater()->IsListening(), armed);
    EXPECT_EQ(status->IsRateThreadRunning(), armed);
  }
}

TEST_F(TrayApp, AChangedDistributionReplacesTheSourceOfTheSameUpdater) {
  Configure("FOLDER");
  auto dialog = Dialog();
  CVekUpdateToolTabCtrl* tabs = dialog->GetTabs();
  CVekUpdater* updater = tabs->GetUpdater();
  ASSERT_NE(updater, nullptr);
  EXPECT_NE(dynamic_cast<CVekFileSourceFolder*>(updater->GetSource()), nullptr);
  // The settings page changed the distribution; back on the Status page the
  // source is rebuilt.
  tabs->GetModel()->GetPropInstallerSettings()->SetDistribution("REMOVABLE", 2);
  // A detour through another page is needed, because the source is rebuilt when the Status page is
  // entered again.
  tabs->setCurrentIndex(CVekUpdateToolTabCtrl::kConnectionSettingsPage);
  EXPECT_EQ(tabs->GetCurrentPage(), CVekUpdateToolTabCtrl::kConnectionSettingsPage);
  tabs->setCurrentIndex(CVekUpdateToolTabCtrl::kStatusPage);
  // The same updater object stays, and only its source is replaced.
  EXPECT_EQ(tabs->GetUpdater(), updater);
  EXPECT_NE(dynamic_cast<CVekFileSourceRemovable*>(updater->GetSource()), nullptr);
  EXPECT_EQ(tabs->GetStatusPage()->GetDistribution(), "REMOVABLE");
}

TEST_F(TrayApp, ASettingsPagePausesTheCycleAndTheStatusPageResumesIt) {
  Configure("FOLDER");
  auto dialog = Dialog();
  CVekUpdateToolTabCtrl* tabs = dialog->GetTabs();
  CVekUpdater* updater = tabs->GetUpdater();
  EXPECT_FALSE(updater->IsPaused());
  // Leaving the Status page pauses the updater, and coming back resumes it.
  tabs->setCurrentIndex(CVekUpdateToolTabCtrl::kInstallationsPage);
  EXPECT_TRUE(updater->IsPaused());
  tabs->setCurrentIndex(CVekUpdateToolTabCtrl::kStatusPage);
  EXPECT_FALSE(updater->IsPaused());
}

TEST_F(TrayApp, TheServerUnreachableErrorShowsItsTextAndOthersTheGeneralOne) {
  Configure("FOLDER");
  auto dialog = Dialog();
  CVekStatusDlg* status = dialog->GetTabs()->GetStatusPage();
  CVekUpdater* updater = dialog->GetTabs()->GetUpdater();
  for (const auto& [message, line] : std::vector<std::pair<std::string, QString>>{
           {"-1", VekText(kIdsServerUnreachable)}, {"listing failed\r\nat step 2", VekText(kIdsEngineError)}}) {
    CVekUpdaterException error(message, 0);
    bool handled = false;
    status->OnError(updater, &error, handled);
    EXPECT_TRUE(handled);
    EXPECT_EQ(status->GetLogLines().back(), line);
  }
  // The log file has the texts, line breaks made "%".
  CVekLogger* logger = dialog->GetTabs()->GetEngine()->GetLogger();
  ASSERT_NE(logger, nullptr);
  const std::string log = vek::test::ReadFile(logger->GetFilename());
  EXPECT_NE(log.find(VekStd(VekText(kIdsServerUnreachable))), std::string::npos);
  EXPECT_NE(log.find("listing failed%at step 2"), std::string::npos);
}

TEST_F(TrayApp, FoundUpdatesBringTheHiddenDialogForwardAndNothingFoundLeavesItHidden) {
  for (const bool publish : {true, false}) {
    SCOPED_TRACE(publish ? "updates" : "nothing");
    vek::test::CVekTempDir dist;
    // Each round uses a fresh distribution folder, set before Configure so the configuration
    // points at it; without Publish it stays empty.
    dist_ = dist.Path() + "/dist";
    ASSERT_TRUE(vek::platform::CreateDirectories(dist_));
    if (publish) Publish();
    Configure("FOLDER");
    // The cyclic check's first pass runs at once.
    ASSERT_TRUE(CVekRegistry::SetDword(CVekRegHive::kLocalMachine, ToolKey(), "CheckUpdateNoDelay", 2));
    auto dialog = Dialog();
    ASSERT_FALSE(dialog->isVisible());
    CVekStatusDlg* status = dialog->GetTabs()->GetStatusPage();
    // Away from the Status page: the tab control switches back to it.
    dialog->GetTabs()->GetUpdater()->SetPaused(false);
    const QString nothing = VekText(kIdsNoUpdateFound);
    ASSERT_TRUE(vek::test::ProcessEventsUntil([&] {
      return dialog->isVisible() || status->GetLogLines().contains(nothing) ||
             status->GetLogLines().filter(VekText(kIdsNoManifestFound).left(10)).size() > 0;
    })) << status->GetLogLines().join("\n").toStdString();
    // One more pass of events, so that a show request queued around the last log line takes effect
    // before visibility is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog->isVisible(), publish) << status->GetLogLines().join("\n").toStdString();
    EXPECT_EQ(dialog->GetTabs()->currentIndex(), CVekUpdateToolTabCtrl::kStatusPage);
  }
}

TEST_F(TrayApp, WhileTheStatusPageIsBusyAnotherTabSnapsBack) {
  Publish();
  Configure("FOLDER");
  CVekQtQuestions questions;
  // The handler is installed for this run and removed again once the check is over.
  vek::platform::SetMessageBoxHandler(&questions);
  auto dialog = Dialog();
  CVekUpdateToolTabCtrl* tabs = dialog->GetTabs();
  CVekStatusDlg* status = tabs->GetStatusPage();
  // The check finds the update and asks whether to download it; while the
  // question is open the user clicks another tab.
  int while_asked = -1;
  // Called when the download question appears. The switch attempted here must snap back, so
  // while_asked records the Status page.
  boxes_.onShow = [&](const vek::test::CVekShownBox&) {
    EXPECT_TRUE(status->IsBusy());
    tabs->setCurrentIndex(CVekUpdateToolTabCtrl::kInstallerSettingsPage);
    while_asked = tabs->currentIndex();
  };
  dialog->show();
  QTest::mouseClick(status->GetCheckButton(), Qt::LeftButton);
  // The check button is disabled as soon as the check starts.
  EXPECT_FALSE(status->GetCheckButton()->isEnabled());
  ASSERT_TRUE(vek::test::ProcessEventsUntil([&] { return !status->IsBusy() && while_asked != -1; }));
  vek::platform::SetMessageBoxHandler(nullptr);
  EXPECT_EQ(while_asked, CVekUpdateToolTabCtrl::kStatusPage);
  // Either the formatted count line or any line naming the suite is accepted.
  EXPECT_TRUE(status->GetLogLines().contains(VekFormat(kIdsUpdatesAvailable, {2, "Sample Suite"})) ||
              !status->GetLogLines().filter("Sample").isEmpty())
      << status->GetLogLines().join("\n").toStdString();
  // The button is enabled again once the run is idle; only then is a switch away allowed.
  ASSERT_TRUE(vek::test::ProcessEventsUntil([&] { return status->GetCheckButton()->isEnabled(); }));
  // Idle again: the switch is allowed.
  tabs->setCurrentIndex(CVekUpdateToolTabCtrl::kInstallerSettingsPage);
  EXPECT_EQ(tabs->GetCurrentPage(), CVekUpdateToolTabCtrl::kInstallerSettingsPage);
}

TEST_F(TrayApp, CloseToolAsksThenStopsTheEngineAndLeavesTheLoop) {
  Configure("FOLDER");
  CVekUpdateToolApp app;
  ASSERT_TRUE(app.InitInstance(Model()));
  CMainWindow* window = app.GetMainWindow();
  // No keeps the tool running and the dialog visible; Yes hides the dialog and stops the updater's
  // listening.
  boxes_.Answer(CVekBoxAnswer::kNo);
  EXPECT_FALSE(window->CloseTool());
  EXPECT_TRUE(window->GetDialog()->isVisible());
  boxes_.Answer(CVekBoxAnswer::kYes);
  EXPECT_TRUE(window->CloseTool());
  EXPECT_FALSE(window->GetDialog()->isVisible());
  EXPECT_EQ(boxes_.shown.back().text, VekText(kIdsCloseToolQuestion));
  EXPECT_FALSE(window->GetDialog()->GetTabs()->GetUpdater()->IsListening());
  app.ExitInstance();
}

TEST_F(TrayApp, LeavingAnEditedPageAsksAndCancelStaysNoReloadsYesStores) {
  Configure("FOLDER");
  // Each answer gets a fresh dialog from the same stored configuration, which only Yes changes.
  for (const CVekBoxAnswer answer : {CVekBoxAnswer::kCancel, CVekBoxAnswer::kNo, CVekBoxAnswer::kYes}) {
    SCOPED_TRACE(static_cast<int>(answer));
    auto dialog = Dialog();
    dialog->show();
    CVekUpdateToolTabCtrl* tabs = dialog->GetTabs();
    tabs->setCurrentIndex(CVekUpdateToolTabCtrl::kInstallerSettingsPage);
    auto* interval = tabs->GetInstallerSettingsPage()->findChild<QComboBox*>("updateInterval");
    ASSERT_NE(interval, nullptr);
    ASSERT_EQ(interval->currentIndex(), 0);
    QTest::keyClick(interval, Qt::Key_Down);  // every four hours -> once
    ASSERT_TRUE(tabs->GetInstallerSettingsPage()->IsChanged());
    // The number of boxes is taken before leaving the page, so exactly one new question is
    // expected.
    const size_t asked = boxes_.shown.size();
    boxes_.Answer(answer);
    tabs->setCurrentIndex(CVekUpdateToolTabCtrl::kStatusPage);
    ASSERT_EQ(boxes_.shown.size(), asked + 1);
    EXPECT_EQ(boxes_.shown.back().text, VekText(kIdsSaveChangesQuestion));
    EXPECT_EQ(boxes_.shown.back().buttons, CVekBoxButtons::kYesNoCancel);
    const unsigned stored = tabs->GetModel()->GetPropInstallerSettings()->GetUpdateCheckInterval();
    // Cancel stays on the page and keeps the edit; No reloads the page from the model (index 0);
    // Yes stores index 1.
    if (answer == CVekBoxAnswer::kCancel) {
      EXPECT_EQ(tabs->currentIndex(), CVekUpdateToolTabCtrl::kInstallerSettingsPage);
      EXPECT_EQ(tabs->GetCurrentPage(), CVekUpdateToolTabCtrl::kInstallerSettingsPage);
      EXPECT_EQ(interval->currentIndex(), 1);  // the edit is still there
      EXPECT_EQ(stored, 0u);
    } else {
      EXPECT_EQ(tabs->GetCurrentPage(), CVekUpdateToolTabCtrl::kStatusPage);
      EXPECT_EQ(interval->currentIndex(), answer == CVekBoxAnswer::kNo ? 0 : 1);
      EXPECT_EQ(stored, answer == CVekBoxAnswer::kNo ? 0u : 1u);
    }
    dialog.reset();
    // What the next start reads.
    CVekPropUpdateTool again(CVekPropUpdateTool::ReadOnly());
    EXPECT_EQ(again.GetPropInstallerSettings()->GetUpdateCheckInterval(), answer == CVekBoxAnswer::kYes ? 1u : 0u);
  }
}

TEST_F(TrayApp, ClosingTheDialogReturnsToTheStatusPageAndKeepsTheCycle) {
  Configure("FOLDER");
  auto dialog = Dialog();
  dialog->show();
  CVekUpdateToolTabCtrl* tabs = dialog->GetTabs();
  // The connection page pauses the updater before the close.
  tabs->setCurrentIndex(CVekUpdateToolTabCtrl::kConnectionSettingsPage);
  ASSERT_TRUE(tabs->GetUpdater()->IsPaused());
  // Closing the dialog only hides it: the Status page comes back, the updater is no longer paused
  // and it keeps listening.
  dialog->close();
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(tabs->GetCurrentPage(), CVekUpdateToolTabCtrl::kStatusPage);
  EXPECT_FALSE(tabs->GetUpdater()->IsPaused());
  EXPECT_TRUE(tabs->GetUpdater()->IsListening());
}

}  // namespace

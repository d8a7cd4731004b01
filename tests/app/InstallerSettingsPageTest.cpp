// The Installer settings page driven through its widgets over a real model:
// distribution kinds and drives, the interval mapping, hidden and locked
// settings, the server-folder dialog, emptying the download folder, and
// moving it with nothing lost when the move breaks off.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "app/HListBox.h"
#include "app/VekAddFolder.h"
#include "app/VekAppText.h"
#include "app/VekInstallerSettingsDlg.h"
#include "config/VekPropUpdateTool.h"
#include "platform/files.h"
#include "platform/folder_move.h"
#include "platform/paths.h"
#include "resources/VekResourceIds.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/TestEnvironment.h"

namespace {

namespace fs = std::filesystem;
using vek::test::CVekScriptedBoxes;

using CVekTree = std::map<std::string, std::string>;  // relative path -> content

// `count` files spread over nested folders, with a checksum file per folder.
CVekTree MakeTree(const std::string& root, int count) {
  CVekTree tree;
  for (int i = 0; i < count; ++i) {
    // The folder is Comp(i mod 7), with a "sub" folder added when i is a multiple of 3. So i = 3
    // gives "Comp3/sub/file3.bin" and i = 4 gives "Comp4/file4.bin"; each content names its index,
    // so any two files differ.
    const std::string relative = "Comp" + std::to_string(i % 7) + (i % 3 == 0 ? "/sub/" : "/") + "file" +
                                 std::to_string(i) + ".bin";
    tree[relative] = "content " + std::to_string(i);
  }
  // Each of the seven Comp folders gets a checksum file whether or not a numbered file landed in
  // it. With count below 7, some Comp folders hold only this file.
  for (int c = 0; c < 7; ++c) tree["Comp" + std::to_string(c) + "/Checksum.md5"] = "[Checksum]";
  tree["manifests/Sample.xmc"] = "manifest";
  // The map is complete before anything is written, so the returned map is exactly what ReadTree
  // should later find under root. A failed folder creation or write is recorded as a test failure,
  // but the map is still returned.
  for (const auto& [relative, content] : tree) {
    const std::string path = root + "/" + relative;
    EXPECT_TRUE(vek::platform::CreateDirectories(vek::platform::DirectoryOf(path)));
    EXPECT_TRUE(vek::platform::WriteFileAtomically(path, content));
  }
  return tree;
}

// The regular files below `root` (temporary move files included, so that a
// leftover shows).
CVekTree ReadTree(const std::string& root) {
  CVekTree tree;
  // A missing root gives an empty map, the same as a root without files. Tests compare with an
  // empty map to mean "nothing left here".
  if (!fs::exists(root)) return tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Folders are skipped, so an empty folder left behind does not make two trees differ; only
    // files and their contents count.
    if (!entry.is_regular_file()) continue;
    // Keys are relative to root so they compare with MakeTree's keys (on POSIX the separator is
    // "/" in both). A file that cannot be read maps to "?", which matches no content MakeTree
    // writes.
    tree[fs::relative(entry.path(), root).string()] = vek::platform::ReadWholeFile(entry.path().string()).value_or("?");
  }
  return tree;
}

class InstallerSettingsPage : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts from a bare model: a WEB distribution, two active server paths, three
    // optional languages with EN chosen, and interval 1. The second setter argument is the value
    // read back by the _OverwriteFlag getters; 0 here, while the locked-settings test uses 1 to
    // lock.
    model_ = std::make_unique<CVekPropUpdateTool>(CVekPropUpdateTool::Bare());
    CVekPropInstallerSettings& s = Settings();
    s.SetDefaultDirectory(downloads_, 0);
    // The folder must exist on disk, because emptying and moving work on the real folder.
    ASSERT_TRUE(vek::platform::CreateDirectories(downloads_));
    s.SetDistribution("WEB", 0);
    // The second entry, "/Manifestfiles/", is the one the visibility test and the manifest-folder
    // menu test act on.
    s.SetDistributionPathArrayObjects({{"/updates/", true}, {"/Manifestfiles/", true}}, 0);
    s.SetOptionalLanguages({"EN", "DE", "FR"}, 0);
    s.SetSelectedLanguages({"EN"}, 0);
    s.SetDefaultLanguage("EN", 0);
    s.SetUpdateCheckInterval(1, 0);
  }
  CVekPropInstallerSettings& Settings() { return *model_->GetPropInstallerSettings(); }
  template <typename T>
  T* Find(const char* name) {
    // A missing widget is reported with its object name, so a renamed widget shows up by name in
    // the failure.
    T* widget = page_.findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  QStringList Paths() {
    QStringList texts;
    // Row texts in list order, so comparisons also check the order of the entries.
    auto* list = Find<CHListBox>("distributionPaths");
    for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
    return texts;
  }

  vek::test::CVekMachineRoot machine_;
  vek::test::CVekTempDir dir_;
  // This is initialised from dir_, so it must stay declared after dir_.
  std::string downloads_ = dir_ / "downloads";
  std::unique_ptr<CVekPropUpdateTool> model_;
  // Members are destroyed in reverse order, so the page goes before the model and the temporary
  // folder it was loaded from.
  CVekInstallerSettingsDlg page_;
};

TEST_F(InstallerSettingsPage, DistributionKindsAndDrivesLoadAndSave) {
  // Each case gives a stored kind and path, the combo index and drive expected after loading, and
  // what saving writes back. NETWORKDRIVE loads on index 2 and is saved as FOLDER. A drive-letter
  // path keeps its drive in the combo but is saved unchanged. An empty path or "?" falls back to
  // "<auto>".
  struct Case {
    std::string distribution, path;
    int index;
    bool drive_shown;
    QString drive;
    std::string saved_distribution, saved_path;
  } cases[] = {
      {"NETWORKDRIVE", "", 2, false, "", "FOLDER", ""},
      {"HTTP", "", 3, false, "", "HTTP", ""},
      {"REMOVABLE", "E:\\Updates", 1, true, "E:", "REMOVABLE", "E:\\Updates"},
      {"REMOVABLE", "/media/nostick/Updates/", 1, true, "/media/nostick/Updates", "REMOVABLE",
       "/media/nostick/Updates/"},
      {"REMOVABLE", "", 1, true, "<auto>", "REMOVABLE", "<auto>"},
      {"REMOVABLE", "?", 1, true, "<auto>", "REMOVABLE", "<auto>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distribution + " " + c.path);
    Settings().SetDistribution(c.distribution, 0);
    Settings().SetDistributionPath(c.path, 0);
    // The same page is loaded once per case, so each LoadSettings must reset every widget from the
    // model rather than add to it.
    page_.LoadSettings(model_.get());
    auto* drive = Find<QComboBox>("removableDrive");
    EXPECT_EQ(Find<QComboBox>("distributionType")->currentIndex(), c.index);
    // The page is never shown, so visibility is asked relative to the page instead of the screen.
    EXPECT_EQ(drive->isVisibleTo(&page_), c.drive_shown);
    EXPECT_EQ(Find<CHListBox>("distributionPaths")->isVisibleTo(&page_), !c.drive_shown);
    if (c.drive_shown) EXPECT_EQ(drive->currentText(), c.drive);
    page_.SaveSettings();
    EXPECT_EQ(Settings().GetDistribution(), c.saved_distribution);
    EXPECT_EQ(Settings().GetDistributionPath(), c.saved_path);
    // Loaded with the removable drive (no list on show), the configuration's
    // path list is written back as it was.
    EXPECT_EQ(Settings().GetDistributionPathArrayObjects().size(), 2u);
  }
}

TEST_F(InstallerSettingsPage, DriveOfAStoredValue) {
  // The cases show how DriveOf picks a drive. The deepest matching mount wins:
  // "/media/usb/inner/x" gives "/media/usb/inner". A mount matches only at a folder boundary:
  // "/media/usbstick/x" is not under "/media/usb" and comes back whole. A letter form needs a
  // letter and a colon: "E" and "1:" give "", while "e:\\Updates" gives "e:" with its case kept.
  const std::vector<std::string> mounts = {"/media/usb", "/media/usb/inner", "/run/media/stick"};
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},          {"E", ""},
      {"<auto>", "<auto>"}, {"E:", "E:"},
      {"e:\\Updates", "e:"}, {"1:", ""},
      {"Updates", ""},   {"/media/usb/Updates", "/media/usb"},
      {"/media/usb/inner/x", "/media/usb/inner"}, {"/media/usbstick/x", "/media/usbstick/x"},
      {"/run/media/stick", "/run/media/stick"},
  };
  for (const auto& [stored, drive] : cases) EXPECT_EQ(CVekInstallerSettingsDlg::DriveOf(stored, mounts), drive) << stored;
}

TEST_F(InstallerSettingsPage, IntervalMapsToItsIndexAndIsSavedAsChosen) {
  // Values 0 to 2 map to their own index, and anything larger (5 here) lands on the last index, 2.
  // Loading a value, even one that had to be mapped, does not mark the page as changed.
  const std::pair<unsigned, int> cases[] = {{0, 0}, {1, 1}, {2, 2}, {5, 2}};
  for (const auto& [value, index] : cases) {
    Settings().SetUpdateCheckInterval(value, 0);
    page_.LoadSettings(model_.get());
    EXPECT_EQ(Find<QComboBox>("updateInterval")->currentIndex(), index) << value;
    EXPECT_FALSE(page_.IsChanged()) << value;
  }
  // Value 5 on index 2; the user picks another entry and index 2 again.
  auto* interval = Find<QComboBox>("updateInterval");
  // Up then Down comes back to index 2, yet the page counts as changed. Saving then stores 2 over
  // the loaded 5, so the chosen index is written and the mapped value is not kept.
  QTest::keyClick(interval, Qt::Key_Up);
  QTest::keyClick(interval, Qt::Key_Down);
  EXPECT_TRUE(page_.IsChanged());
  page_.SaveSettings();
  EXPECT_EQ(Settings().GetUpdateCheckInterval(), 2u);
}

TEST_F(InstallerSettingsPage, ManifestFilesEntryOnlyWhenVisible) {
  const std::string options = dir_ / "config.ini";
  for (const char* visible : {"0", "1"}) {
    // The options file switches ManifestfilesVisible; CheckInstallerSettings must read it before
    // LoadSettings for the list to follow it.
    ASSERT_TRUE(vek::platform::WriteFileAtomically(options, std::string("ManifestfilesVisible=") + visible + "\n"));
    Settings().CheckInstallerSettings(options);
    page_.LoadSettings(model_.get());
    EXPECT_EQ(Paths(), visible[0] == '1' ? (QStringList{"/updates/", "/Manifestfiles/"}) : QStringList{"/updates/"});
    page_.SaveSettings();
    // Hidden is not removed.
    EXPECT_EQ(Settings().GetDistributionPathArrayObjects().size(), 2u) << visible;
  }
}

TEST_F(InstallerSettingsPage, ManifestFolderMenuActsOnTheManifestFilesEntryOnly) {
  page_.LoadSettings(model_.get());
  auto* list = Find<CHListBox>("distributionPaths");
  QStringList checked;  // the checked entries of the menu as opened
  int command = 0;
  // The runner replaces the real popup. It records which command ids are checked when the menu
  // opens and returns `command` as the user's choice; it returns 0 when nothing is to be chosen.
  page_.SetMenuRunner([&](QMenu& menu) {
    checked.clear();
    for (QAction* action : menu.actions()) {
      // Each menu action carries its command id as data, which is how checked entries are named in
      // `shown`.
      if (action->isChecked()) checked << QString::number(action->data().toInt());
    }
    return command;
  });
  const QString on = QString::number(CVekInstallerSettingsDlg::kCmdManifestFolderOn);
  const QString off = QString::number(CVekInstallerSettingsDlg::kCmdManifestFolderOff);
  // Each step gives a row, whether the menu is opened by a double click on the list (from_list) or
  // by the button, the command the runner returns, the checked commands expected, and the
  // manifest-folder value afterwards.
  struct Step {
    int row;
    bool from_list;
    int command;
    QStringList shown;  // checked commands; empty: no menu
    unsigned value;
  } steps[] = {
      {1, false, CVekInstallerSettingsDlg::kCmdManifestFolderOn, {off}, 1},
      {1, true, CVekInstallerSettingsDlg::kCmdManifestFolderOff, {on}, 0},
      // Another entry: "on" is disabled, and a double click opens nothing.
      {0, false, CVekInstallerSettingsDlg::kCmdManifestFolderOn, {off}, 0},
      {0, true, CVekInstallerSettingsDlg::kCmdManifestFolderOn, {}, 0},
  };
  // Steps share the page's state and must run in this order. On row 1, "off" is checked and
  // choosing "on" gives 1; from the list, "on" is now checked and choosing "off" gives 0. On row
  // 0, choosing "on" changes nothing, and from the list no menu opens at all.
  for (const Step& step : steps) {
    // Cleared here as well, so a step that opens no menu is seen as an empty list.
    checked.clear();
    command = step.command;
    list->setCurrentRow(step.row);
    page_.ManifestFolderMenu(step.from_list);
    EXPECT_EQ(checked, step.shown) << step.row << step.from_list;
    EXPECT_EQ(page_.GetManifestFolderValue(), step.value) << step.row << step.from_list;
  }
  // The real button on row 1 goes the same way as ManifestFolderMenu(false). Saving must carry its
  // value into UpdateCheckIntervalManifestFolder.
  command = CVekInstallerSettingsDlg::kCmdManifestFolderOn;
  list->setCurrentRow(1);
  QTest::mouseClick(Find<QPushButton>("manifestFolderMenu"), Qt::LeftButton);
  page_.SaveSettings();
  EXPECT_EQ(Settings().GetUpdateCheckIntervalManifestFolder(), 1u);
}

TEST_F(InstallerSettingsPage, LockedSettingsCannotBeChangedAndStayLocked) {
  // An overwrite flag of 1 locks the interval; the path list is set again with its own entries
  // only to give it flag 1.
  Settings().SetUpdateCheckInterval(1, 1);
  Settings().SetDistributionPathArrayObjects(Settings().GetDistributionPathArrayObjects(), 1);
  page_.LoadSettings(model_.get());
  auto* interval = Find<QComboBox>("updateInterval");
  EXPECT_FALSE(interval->isEnabled());
  EXPECT_FALSE(Find<QPushButton>("addPath")->isEnabled());
  EXPECT_FALSE(Find<CHListBox>("distributionPaths")->isEnabled());
  // Settings without the flag stay editable next to the locked ones.
  EXPECT_TRUE(Find<QComboBox>("installMode")->isEnabled());
  // A key on the disabled combo must not change the value that is saved.
  QTest::keyClick(interval, Qt::Key_Down);
  page_.SaveSettings();
  EXPECT_EQ(Settings().GetUpdateCheckInterval(), 1u);
  // Saving keeps both flags, so reloading the page locks the same widgets again.
  EXPECT_EQ(Settings().GetUpdateCheckInterval_OverwriteFlag(), 1u);
  EXPECT_EQ(Settings().GetDistributionPaths_OverwriteFlag(), 1u);
  page_.LoadSettings(model_.get());
  EXPECT_FALSE(Find<QPushButton>("addPath")->isEnabled());

  // A page that may not be edited at all.
  const std::string options = dir_ / "config.ini";
  // ConfigurationEnabled=0 disables every widget in the list below, including those whose settings
  // carry no flag.
  ASSERT_TRUE(vek::platform::WriteFileAtomically(options, "ConfigurationEnabled=0\n"));
  Settings().CheckInstallerSettings(options);
  page_.LoadSettings(model_.get());
  for (const char* name : {"downloadDir", "emptyDownloadDir", "distributionType", "installMode", "syncActive",
                           "defaultLanguage", "addLanguage", "manifestFolderMenu"}) {
    EXPECT_FALSE(Find<QWidget>(name)->isEnabled()) << name;
  }
}

TEST_F(InstallerSettingsPage, EmptyButtonOnlyForALocalUnlockedFolder) {
  page_.LoadSettings(model_.get());
  EXPECT_TRUE(Find<QPushButton>("emptyDownloadDir")->isEnabled());
  // MayEmpty is checked directly as well as through the button, so the rule and the widget state
  // are tested apart.
  EXPECT_TRUE(CVekInstallerSettingsDlg::MayEmpty(downloads_, Settings()));
  // Locking the download folder alone is enough to refuse emptying; the button follows only after
  // the page is reloaded.
  Settings().SetDefaultDirectory(downloads_, 1);
  EXPECT_FALSE(CVekInstallerSettingsDlg::MayEmpty(downloads_, Settings()));
  page_.LoadSettings(model_.get());
  EXPECT_FALSE(Find<QPushButton>("emptyDownloadDir")->isEnabled());
}

TEST_F(InstallerSettingsPage, ServerFolderDialogAddsNamesOnly) {
  // Only for HTTP does the add button open the folder-name dialog tested here.
  Settings().SetDistribution("HTTP", 0);
  page_.LoadSettings(model_.get());
  CVekScriptedBoxes boxes;
  auto add = [this](const QString& text) {
    // The click below blocks in the modal dialog's event loop. The zero-delay timer runs inside
    // that loop, types the text into the active dialog and presses OK, so `add` returns only after
    // the dialog has closed.
    QTimer::singleShot(0, [text] {
      auto* dialog = qobject_cast<CVekAddFolder*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      QTest::keyClicks(dialog->GetEdit(), text);
      QTest::mouseClick(dialog->findChild<QPushButton*>("ok"), Qt::LeftButton);
    });
    QTest::mouseClick(Find<QPushButton>("addPath"), Qt::LeftButton);
  };
  // Empty and blank-only names add nothing and show no message box.
  add("");
  add(" ");
  add("   ");
  EXPECT_EQ(Paths(), (QStringList{"/updates/", "/Manifestfiles/"}));
  EXPECT_TRUE(boxes.shown.empty());
  // A new name goes at the end of the list; a name already listed is refused with one
  // kIdsPathAlreadyListed box.
  add("/more/");
  add("/updates/");
  EXPECT_EQ(Paths(), (QStringList{"/updates/", "/Manifestfiles/", "/more/"}));
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, VekText(kIdsPathAlreadyListed));
  page_.SaveSettings();
  ASSERT_EQ(Settings().GetDistributionPathArrayObjects().size(), 3u);
  // An entry added on the page is saved inactive, unlike the two configured entries, which are
  // saved active.
  EXPECT_FALSE(Settings().GetDistributionPathArrayObjects()[2].getStatus());
}

TEST_F(InstallerSettingsPage, EmptyingTheFolderCountsAndNeverLeavesIt) {
  const CVekTree tree = MakeTree(downloads_, 20);
  const std::string outside = dir_ / "outside";
  ASSERT_TRUE(vek::platform::CreateDirectories(outside));
  ASSERT_TRUE(vek::platform::WriteFileAtomically(outside + "/keep.txt", "keep"));
  // Links to a folder outside the download folder, one at the top level and one nested. Emptying
  // must remove the links themselves, never what they point to.
  fs::create_directory_symlink(outside, downloads_ + "/link");
  fs::create_directory_symlink(outside, downloads_ + "/Comp1/link");
  page_.LoadSettings(model_.get());
  // Entries: 20 files, 7 checksum files, the manifest, the folders Comp0..6,
  // their 7 "sub" folders and "manifests", two links (not followed).
  const int count = 20 + 7 + 1 + 7 + 7 + 1 + 2;
  // The seven "sub" folders come from i = 0, 3, 6, 9, 12, 15 and 18, whose values mod 7 (0, 3, 6,
  // 2, 5, 1, 4) hit each Comp folder once, so count is 45. One scripted Yes answers the question,
  // and the second box reports the same count.
  CVekScriptedBoxes boxes({CVekBoxAnswer::kYes});
  QTest::mouseClick(Find<QPushButton>("emptyDownloadDir"), Qt::LeftButton);
  ASSERT_EQ(boxes.shown.size(), 2u);
  EXPECT_EQ(boxes.shown[0].text, VekFormat(kIdsEmptyDownloadDirQuestion, {count, downloads_}));
  EXPECT_EQ(boxes.shown[1].text, VekFormat(kIdsDownloadDirEmptied, {count, downloads_}));
  // The folder itself stays; only its content goes.
  EXPECT_TRUE(vek::platform::ListDirectory(downloads_).empty());
  EXPECT_EQ(vek::platform::ReadWholeFile(outside + "/keep.txt").value_or(""), "keep");
  // A second click on the empty folder shows the already-empty message instead of the question.
  QTest::mouseClick(Find<QPushButton>("emptyDownloadDir"), Qt::LeftButton);
  EXPECT_EQ(boxes.shown.back().text, VekFormat(kIdsDownloadDirAlreadyEmpty, {downloads_}));
}

TEST_F(InstallerSettingsPage, MovingTheDownloadFolderLosesNothing) {
  const CVekTree tree = MakeTree(downloads_, 300);
  const std::string moved_to = dir_ / "new";
  // file200.bin lies in Comp4 without "sub" (200 mod 7 = 4 and 200 mod 3 = 2), which is the name
  // the folder made below takes.
  ASSERT_TRUE(vek::platform::CreateDirectories(moved_to));
  // Breaks the move off: a file's name is taken by a folder in the target.
  ASSERT_TRUE(vek::platform::CreateDirectories(moved_to + "/Comp4/file200.bin"));
  page_.LoadSettings(model_.get());
  auto* edit = Find<QLineEdit>("downloadDir");
  {
    // Yes answers the move question. The broken move must put back every file, leave no file in
    // the target, and return both the setting and the edit field to the old folder; the second box
    // names the blocking path and the old folder.
    CVekScriptedBoxes boxes({CVekBoxAnswer::kYes});
    edit->setText(QString::fromStdString(moved_to));
    page_.SaveSettings();
    EXPECT_EQ(ReadTree(downloads_), tree);
    // The target still holds the blocking folder, but ReadTree counts files only, so it reads as
    // empty.
    EXPECT_TRUE(ReadTree(moved_to).empty());
    EXPECT_EQ(Settings().GetDefaultDirectory(), downloads_);
    EXPECT_EQ(edit->text().toStdString(), downloads_);
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[1].text, VekFormat(kIdsMoveDownloadsUndone, {downloads_ + "/Comp4/file200.bin", downloads_}));
  }
  // With the obstacle gone, the same request completes, and the page's loaded folder follows the
  // setting.
  ASSERT_TRUE(fs::remove(moved_to + "/Comp4/file200.bin"));
  {
    CVekScriptedBoxes boxes({CVekBoxAnswer::kYes});
    edit->setText(QString::fromStdString(moved_to));
    page_.SaveSettings();
    EXPECT_EQ(ReadTree(moved_to), tree);
    EXPECT_TRUE(ReadTree(downloads_).empty());
    EXPECT_EQ(Settings().GetDefaultDirectory(), moved_to);
    EXPECT_EQ(page_.GetLoadedDirectory(), moved_to);
  }
  // A missing folder is created on request; declined, the old one stays.
  {
    // No declines creating the missing folder: the setting keeps the last folder and nothing is
    // created.
    CVekScriptedBoxes boxes({CVekBoxAnswer::kNo});
    edit->setText(QString::fromStdString(dir_ / "missing"));
    page_.SaveSettings();
    EXPECT_EQ(Settings().GetDefaultDirectory(), moved_to);
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
    EXPECT_EQ(boxes.shown[0].text, VekFormat(kIdsCreateFolderQuestion, {dir_ / "missing"}));
  }
}

// The copy path of the move (what another file system takes) broken off by a
// full disk at different points: never a lost or half file, no leftovers.
TEST(FolderMove, CopyBrokenOffAnywhereRestoresTheOldFolder) {
  // With fail_at 0 the first fault check breaks the copy at once; with 30 it breaks partway
  // through the 40 files plus checksum and manifest files.
  for (const int fail_at : {0, 30}) {
    vek::test::CVekTempDir dir;
    const CVekTree tree = MakeTree(dir / "old", 40);
    ASSERT_TRUE(vek::platform::CreateDirectories(dir / "new"));
    int seen = 0;
    vek::platform::CVekFolderMoveOptions options;
    options.bCopy = true;
    // seen counts fault checks from 0, so the callback reports a fault exactly once, on check
    // number fail_at.
    options.fault = [&](const std::string&) { return seen++ == fail_at; };
    const auto result = vek::platform::MoveFolderContent(dir / "old", dir / "new", options);
    EXPECT_FALSE(result.bComplete);
    EXPECT_TRUE(result.bRolledBack);
    EXPECT_EQ(ReadTree(dir / "old"), tree) << fail_at;
    EXPECT_TRUE(ReadTree(dir / "new").empty()) << fail_at;
  }
  // Here the target lies inside the source. strExcluded keeps the target out of what is moved, so
  // the copy does not take in its own output.
  vek::test::CVekTempDir dir;
  const CVekTree tree = MakeTree(dir / "old", 30);
  // inner is created after MakeTree, so it is not in `tree`, and the moved files can be compared
  // with `tree` directly.
  ASSERT_TRUE(vek::platform::CreateDirectories(dir / "old/inner"));
  vek::platform::CVekFolderMoveOptions options;
  options.bCopy = true;
  options.strExcluded = dir / "old/inner";
  const auto result = vek::platform::MoveFolderContent(dir / "old", dir / "old/inner", options);
  EXPECT_TRUE(result.bComplete);
  // Only inner is read: reading old would include inner itself.
  EXPECT_EQ(ReadTree(dir / "old/inner"), tree);
}

}  // namespace

/*
 * Edits the installer settings: the download folder, the distribution type with its path list or
 * removable drive, the update interval, the install mode, the sync flag and the languages.
 * LoadSettings copies the model's record into member state and widgets and enables each control
 * only while its overwrite flag is 0. User actions change member state, and ReadInto writes that
 * state into a record, both for IsChanged (into a scratch record) and for SaveSettings. The paths
 * are held per type in three arrays, with m_pCurrent pointing at the one on show, so switching
 * types keeps each type's edits. SaveSettings then lets ChangeDirectory create the new folder and
 * move the old content, and stores the folder that is finally in effect.
 */
#include "app/VekInstallerSettingsDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>

#include <algorithm>
#include <optional>

#include "app/HListBox.h"
#include "app/VekAddFolder.h"
#include "app/VekAppMessages.h"
#include "app/VekAppText.h"
#include "config/VekPropUpdateTool.h"
#include "platform/files.h"
#include "platform/folder_move.h"
#include "platform/paths.h"
#include "platform/removal.h"
#include "platform/system.h"
#include "resources/VekResourceIds.h"

namespace {

// The first entry of the drive combo, stored when no known drive fits the stored path.
constexpr const char* kAutoDrive = "<auto>";
// This path entry is hidden unless the settings make it visible, and it is the only entry for
// which the manifest folder option can be turned on.
constexpr const char* kManifestFiles = "/Manifestfiles/";
// Indexed by the type combo's row, in the order the combo is filled: 0 WEB, 1 REMOVABLE, 2 FOLDER,
// 3 HTTP.
constexpr const char* kTypes[] = {"WEB", "REMOVABLE", "FOLDER", "HTTP"};

bool Contains(const CVekStringArray& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

bool ListHoldsPath(const CVekDistributionPathArray& list, const std::string& path) {
  // Compares path strings exactly, so "/a" and "/a/" are different entries.
  return std::any_of(list.begin(), list.end(),
                     [&](const CVekDistributionPath& entry) { return entry.getDistributionPath() == path; });
}

// Counts the entries below `folder` whose names do not start with "."; links
// are counted, never followed. nullopt when a folder cannot be read.
std::optional<int> CountEntries(const std::string& folder) {
  const auto entries = vek::platform::ReadDirectoryEntries(folder);
  if (!entries) return std::nullopt;
  int count = 0;
  for (const auto& entry : *entries) {
    // A dot-named folder is skipped with its contents. Example: "a.txt", "sub/" holding "b.txt",
    // and ".cache/" holding five files count as 3.
    if (entry.name.empty() || entry.name[0] == '.') continue;
    ++count;
    if (entry.directory) {
      const auto below = CountEntries(vek::platform::JoinPath(folder, entry.name));
      // One unreadable subfolder makes the whole count nullopt.
      if (!below) return std::nullopt;
      count += *below;
    }
  }
  return count;
}

// Whether `folder` holds a file or folder (links and other entries do not
// count as content worth moving).
bool HasContent(const std::string& folder) {
  const auto entries = vek::platform::ReadDirectoryEntries(folder);
  // A folder that cannot be read counts as empty, so no move is offered from it.
  return entries && std::any_of(entries->begin(), entries->end(),
                                [](const auto& entry) { return entry.directory || entry.file; });
}

}  // namespace

CVekInstallerSettingsDlg::CVekInstallerSettingsDlg(QWidget* parent) : CVekConfigDialog(parent) {
  // Shows the menu at the mouse and returns the chosen action's data, a command id, or 0 when it
  // is dismissed. ManifestFolderMenu goes only through this member, and 0 changes nothing.
  m_MenuRunner = [](QMenu& menu) {
    const QAction* chosen = menu.exec(QCursor::pos());
    return chosen ? chosen->data().toInt() : 0;
  };
  BuildControls();
}

void CVekInstallerSettingsDlg::BuildControls() {
  auto* grid = new QGridLayout(this);
  auto button = [this](int text, const char* name) {
    auto* b = new QPushButton(VekText(text), this);
    b->setObjectName(name);
    b->setAutoDefault(false);
    return b;
  };
  auto combo = [this](const char* name, std::initializer_list<int> items) {
    auto* c = new QComboBox(this);
    c->setObjectName(name);
    for (int item : items) c->addItem(VekText(item));
    return c;
  };
  int row = 0;
  m_pDownloadDir = new QLineEdit(this);
  m_pDownloadDir->setObjectName("downloadDir");
  m_pBrowse = button(kIdsBrowseButton, "browseDownloadDir");
  m_pEmpty = button(kIdsEmptyDownloadDirButton, "emptyDownloadDir");
  m_pEmpty->setToolTip(VekText(kIdsEmptyDownloadDirTooltip));
  grid->addWidget(new QLabel(VekText(kIdsDownloadDirLabel), this), row, 0);
  grid->addWidget(m_pDownloadDir, row, 1, 1, 2);
  grid->addWidget(m_pBrowse, row, 3);
  grid->addWidget(m_pEmpty, row++, 4);

  m_pType = combo("distributionType",
                  {kIdsDistributionFtp, kIdsDistributionRemovable, kIdsDistributionFolder, kIdsDistributionHttp});
  grid->addWidget(new QLabel(VekText(kIdsDistributionLabel), this), row, 0);
  grid->addWidget(m_pType, row++, 1, 1, 2);

  m_pPathsLabel = new QLabel(VekText(kIdsDistributionPathsLabel), this);
  m_pPaths = new CHListBox(this);
  m_pPaths->setObjectName("distributionPaths");
  m_pAddPath = button(kIdsAddPathButton, "addPath");
  m_pRemovePath = button(kIdsRemovePathButton, "removePath");
  m_pManifestFolder = button(kIdsManifestFolderButton, "manifestFolderMenu");
  grid->addWidget(m_pPathsLabel, row, 0);
  // The path list spans the three rows of its buttons; the drive row below takes its place when it
  // is shown, and each of ShowPathList and ShowDriveCombo hides the other.
  grid->addWidget(m_pPaths, row, 1, 3, 2);
  grid->addWidget(m_pAddPath, row, 3);
  grid->addWidget(m_pRemovePath, row + 1, 3);
  grid->addWidget(m_pManifestFolder, row + 2, 3);
  row += 3;
  m_pDriveLabel = new QLabel(VekText(kIdsDriveLabel), this);
  m_pDriveLabel->setObjectName("driveLabel");
  m_pDrive = new QComboBox(this);
  m_pDrive->setObjectName("removableDrive");
  grid->addWidget(m_pDriveLabel, row, 0);
  grid->addWidget(m_pDrive, row++, 1, 1, 2);

  // The row order is the stored interval value: 0 four hours, 1 once, 2 daily.
  m_pInterval = combo("updateInterval", {kIdsIntervalFourHours, kIdsIntervalOnce, kIdsIntervalDaily});
  grid->addWidget(new QLabel(VekText(kIdsIntervalLabel), this), row, 0);
  grid->addWidget(m_pInterval, row++, 1, 1, 2);
  // The row order is m_nInstallMode: 0 on request, 1 download only, 2 automatic.
  m_pInstallMode = combo("installMode", {kIdsInstallOnRequest, kIdsInstallDownloadOnly, kIdsInstallAutomatically});
  grid->addWidget(new QLabel(VekText(kIdsInstallModeLabel), this), row, 0);
  grid->addWidget(m_pInstallMode, row++, 1, 1, 2);
  m_pSync = new QCheckBox(VekText(kIdsSyncActiveCheck), this);
  m_pSync->setObjectName("syncActive");
  grid->addWidget(m_pSync, row++, 1, 1, 2);

  m_pAvailable = new QListWidget(this);
  m_pAvailable->setObjectName("availableLanguages");
  m_pSelected = new QListWidget(this);
  m_pSelected->setObjectName("selectedLanguages");
  m_pAddLanguage = button(kIdsAddLanguageButton, "addLanguage");
  m_pRemoveLanguage = button(kIdsRemoveLanguageButton, "removeLanguage");
  grid->addWidget(new QLabel(VekText(kIdsAvailableLanguagesLabel), this), row, 0);
  grid->addWidget(new QLabel(VekText(kIdsSelectedLanguagesLabel), this), row++, 2);
  grid->addWidget(m_pAvailable, row, 0, 2, 1);
  grid->addWidget(m_pAddLanguage, row, 1);
  grid->addWidget(m_pRemoveLanguage, row + 1, 1);
  grid->addWidget(m_pSelected, row, 2, 2, 1);
  row += 2;
  m_pDefaultLanguage = new QComboBox(this);
  m_pDefaultLanguage->setObjectName("defaultLanguage");
  grid->addWidget(new QLabel(VekText(kIdsDefaultLanguageLabel), this), row, 0);
  grid->addWidget(m_pDefaultLanguage, row++, 1, 1, 2);

  connect(m_pBrowse, &QPushButton::clicked, this, [this] {
    const QString chosen = VekChooseFolder(this, VekText(kIdsBrowseDownloadDirTitle), m_pDownloadDir->text());
    // A cancelled chooser leaves both the field and the edited folder as they were.
    if (chosen.isEmpty()) return;
    // Only the browse button updates the edited folder here; typed text reaches it only in
    // ChangeDirectory, so the empty button follows the browsed folder, not the typed one.
    m_strEditedDir = VekStd(chosen);
    m_pDownloadDir->setText(chosen);
    RefreshEmptyButton();
  });
  connect(m_pEmpty, &QPushButton::clicked, this, [this] { EmptyDownloadDirectory(); });
  // activated fires only on the user's choice, not on the setCurrentIndex calls of LoadSettings.
  connect(m_pType, &QComboBox::activated, this, [this](int index) { OnTypeChosen(index); });
  connect(m_pDrive, &QComboBox::activated, this,
          [this](int index) { m_strRemovablePath = VekStd(m_pDrive->itemText(index)); });
  connect(m_pInterval, &QComboBox::activated, this,
          [this](int index) { m_uInterval = index >= 0 && index <= 2 ? static_cast<unsigned>(index) : 1u; });
  connect(m_pInstallMode, &QComboBox::activated, this, [this](int index) { m_nInstallMode = index; });
  connect(m_pDefaultLanguage, &QComboBox::activated, this,
          [this](int index) { m_strDefaultLanguage = VekStd(m_pDefaultLanguage->itemText(index)); });
  connect(m_pAddLanguage, &QPushButton::clicked, this, [this] { MoveLanguage(true); });
  connect(m_pRemoveLanguage, &QPushButton::clicked, this, [this] { MoveLanguage(false); });
  connect(m_pAddPath, &QPushButton::clicked, this, [this] { AddPath(); });
  connect(m_pRemovePath, &QPushButton::clicked, this, [this] { RemovePath(); });
  connect(m_pManifestFolder, &QPushButton::clicked, this, [this] { ManifestFolderMenu(false); });
  connect(m_pPaths, &CHListBox::CheckChanged, this, [this](int row) { OnPathCheckChanged(row); });
  // A double click opens the menu only for a checked "/Manifestfiles/" entry; see
  // ManifestFolderMenu.
  connect(m_pPaths, &QListWidget::itemDoubleClicked, this, [this] { ManifestFolderMenu(true); });
  connect(m_pPaths, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
    m_pPaths->setToolTip(item ? item->text() : QString());
  });
}

void CVekInstallerSettingsDlg::ApplyLocks(const CVekPropInstallerSettings& s) {
  // Every flag getter reads 1 while the page may not be edited at all.
  const bool directory = s.GetDefaultDirectory_OverwriteFlag() == 0;
  const bool distribution_on = s.GetDistributionEnabled() != 0;
  // Paths need both an unlocked flag and distribution turned on; the result is kept for the page's
  // later use.
  m_bPathsEditable = s.GetDistributionPaths_OverwriteFlag() == 0 && distribution_on;
  m_pDownloadDir->setEnabled(directory);
  m_pBrowse->setEnabled(directory);
  m_pEmpty->setEnabled(directory);
  m_pType->setEnabled(s.GetDistribution_OverwriteFlag() == 0 && distribution_on);
  m_pPaths->setEnabled(m_bPathsEditable);
  m_pAddPath->setEnabled(m_bPathsEditable);
  m_pRemovePath->setEnabled(m_bPathsEditable);
  // The drive controls depend only on the paths flag, so they stay enabled even with distribution
  // turned off.
  m_pDriveLabel->setEnabled(s.GetDistributionPaths_OverwriteFlag() == 0);
  m_pDrive->setEnabled(s.GetDistributionPaths_OverwriteFlag() == 0);
  m_pManifestFolder->setEnabled(s.GetUpdateCheckIntervalManifestFolder_OverwriteFlag() == 0 && distribution_on);
  // A move between the lists changes both of them.
  const bool optional = s.GetOptimalLangs_OverwriteFlag() == 0;
  const bool selected = s.GetSelectedLangs_OverwriteFlag() == 0;
  m_pAvailable->setEnabled(optional);
  m_pSelected->setEnabled(selected);
  // Moving a language needs both lists unlocked.
  m_pAddLanguage->setEnabled(optional && selected);
  m_pRemoveLanguage->setEnabled(optional && selected);
  m_pDefaultLanguage->setEnabled(s.GetDefaultLanguage_OverwriteFlag() == 0);
  m_pInterval->setEnabled(s.GetUpdateCheckInterval_OverwriteFlag() == 0);
  m_pInstallMode->setEnabled(s.GetInstallerStettings_OverwriteFlag() == 0);
  m_pSync->setEnabled(s.GetSyncActive_OverwriteFlag() == 0);
}

void CVekInstallerSettingsDlg::LoadSettings(CVekPropUpdateTool* model) {
  // With no model or no installer settings, the page keeps its current contents.
  if (!model || !model->GetPropInstallerSettings()) return;
  m_pModel = model;
  const CVekPropInstallerSettings& s = *model->GetPropInstallerSettings();
  ApplyLocks(s);

  // The loaded folder is the one ChangeDirectory moves from; the edited folder drives the empty
  // button.
  m_strLoadedDir = s.GetDefaultDirectory();
  m_strEditedDir = m_strLoadedDir;
  m_pDownloadDir->setText(VekQ(m_strLoadedDir));

  m_strDistribution = s.GetDistribution();
  m_strRemovablePath = s.GetDistributionPath();
  m_arrFtp.clear();
  m_arrHttp.clear();
  m_arrFolder.clear();
  // The loaded paths go only into the array of the stored type; the other arrays start empty.
  m_arrLoadedPaths = s.GetDistributionPathArrayObjects();
  m_pCurrent = nullptr;
  // A stored "NETWORKDRIVE" is shown as "FOLDER" and is written back as "FOLDER" on save.
  if (m_strDistribution == "NETWORKDRIVE") m_strDistribution = "FOLDER";
  {
    const QSignalBlocker block(m_pType);
    if (m_strDistribution == "WEB") {
      m_pType->setCurrentIndex(0);
      m_arrFtp = m_arrLoadedPaths;
      m_pCurrent = &m_arrFtp;
    } else if (m_strDistribution == "HTTP") {
      m_pType->setCurrentIndex(3);
      m_arrHttp = m_arrLoadedPaths;
      m_pCurrent = &m_arrHttp;
    } else if (m_strDistribution == "REMOVABLE") {
      // Removable has no path array, so m_pCurrent stays null and ReadInto writes back the paths
      // as loaded.
      m_pType->setCurrentIndex(1);
    } else if (m_strDistribution == "FOLDER") {
      m_pType->setCurrentIndex(2);
      m_arrFolder = m_arrLoadedPaths;
      m_pCurrent = &m_arrFolder;
    } else {
      // An unknown type selects no row, and the path list stays empty.
      m_pType->setCurrentIndex(-1);
    }
  }
  if (m_strDistribution == "REMOVABLE") ShowDriveCombo();
  else ShowPathList();

  m_strDefaultLanguage = s.GetDefaultLanguage();
  m_arrSelected = s.GetSelectedLanguages();
  m_arrOptional = s.GetOptionalLanguages();
  m_pAvailable->clear();
  m_pSelected->clear();
  {
    const QSignalBlocker block(m_pDefaultLanguage);
    m_pDefaultLanguage->clear();
    // The default-language combo holds the optional languages followed by the selected ones. The
    // available list gets only the optional languages that are not also selected.
    for (const std::string& language : m_arrOptional) {
      m_pDefaultLanguage->addItem(VekQ(language));
      if (!Contains(m_arrSelected, language)) m_pAvailable->addItem(VekQ(language));
    }
    for (const std::string& language : m_arrSelected) {
      m_pSelected->addItem(VekQ(language));
      m_pDefaultLanguage->addItem(VekQ(language));
    }
    int current = -1;
    for (int i = 0; i < m_pDefaultLanguage->count(); ++i) {
      // With duplicates, the last match wins. When the default is absent, the index stays -1 and
      // the combo shows nothing.
      if (VekStd(m_pDefaultLanguage->itemText(i)) == m_strDefaultLanguage) current = i;
    }
    m_pDefaultLanguage->setCurrentIndex(current);
  }

  m_uInterval = s.GetUpdateCheckInterval();
  {
    const QSignalBlocker block(m_pInterval);
    // 0 and 1 map to their own rows and every other value to row 2. Example: a stored 7 shows
    // "daily" and is saved as 2 only if the user picks a row.
    m_pInterval->setCurrentIndex(m_uInterval == 0 ? 0 : m_uInterval == 1 ? 1 : 2);
  }
  // Both flags set, or values other than 0 and 1, match no branch, and m_nInstallMode keeps the
  // value it had.
  if (s.GetDownloadOnly() == 0 && s.GetAUTOInstallation() == 0) m_nInstallMode = 0;
  else if (s.GetDownloadOnly() == 1 && s.GetAUTOInstallation() == 0) m_nInstallMode = 1;
  else if (s.GetDownloadOnly() == 0 && s.GetAUTOInstallation() == 1) m_nInstallMode = 2;
  {
    const QSignalBlocker block(m_pInstallMode);
    m_pInstallMode->setCurrentIndex(m_nInstallMode);
  }
  // Only a stored 1 checks the box.
  m_pSync->setChecked(s.GetSyncActive() == 1);
  m_uManifestFolder = s.GetUpdateCheckIntervalManifestFolder();
  RefreshEmptyButton();
}

bool CVekInstallerSettingsDlg::MayEmpty(const std::string& directory, const CVekPropInstallerSettings& settings) {
  // Emptying needs edit permission 1, an unlocked download folder and a folder that is not a
  // network path.
  return settings.GetInstallerSettingsEdit() == 1 && settings.GetDefaultDirectory_OverwriteFlag() == 0 &&
         !vek::platform::IsNetworkPath(directory);
}

void CVekInstallerSettingsDlg::RefreshEmptyButton() {
  const CVekPropInstallerSettings* s = m_pModel ? m_pModel->GetPropInstallerSettings() : nullptr;
  // Without settings, the button keeps the state ApplyLocks gave it.
  if (s) m_pEmpty->setEnabled(MayEmpty(m_strEditedDir, *s));
}

void CVekInstallerSettingsDlg::ShowPathList() {
  m_pDriveLabel->hide();
  m_pDrive->hide();
  m_pPathsLabel->show();
  m_pPaths->show();
  m_pAddPath->show();
  m_pRemovePath->show();
  m_pManifestFolder->show();
  // The list is rebuilt from the array on show. A hidden "/Manifestfiles/" entry stays in the
  // array and is still saved.
  m_pPaths->ResetContent();
  if (!m_pCurrent) return;
  const CVekPropInstallerSettings* s = m_pModel->GetPropInstallerSettings();
  const bool visible = s && s->GetManifestfilesVisible() != 0;
  for (const CVekDistributionPath& path : *m_pCurrent) {
    if (path.getDistributionPath() == kManifestFiles && !visible) continue;
    m_pPaths->AddString(VekQ(path.getDistributionPath()), path.getStatus(), path.getEditable());
  }
}

std::string CVekInstallerSettingsDlg::DriveOf(const std::string& stored, const std::vector<std::string>& mounts) {
  // Worked results: "E:\x" gives "E:". "/media/usb/data" with mounts "/media" and "/media/usb"
  // gives the longest one, "/media/usb". "/media/usbkey" does not fall under "/media/usb", because
  // the next character must be '/'. With no mount fitting, the stored path is passed through
  // StripTrailingSeparators. A relative path, or one shorter than two characters, gives an empty
  // result.
  if (stored.size() < 2) return {};
  if (stored == kAutoDrive) return kAutoDrive;
  // The cast keeps std::isalpha defined for bytes above 127.
  const unsigned char letter = static_cast<unsigned char>(stored[0]);
  if (std::isalpha(letter) && stored[1] == ':') return stored.substr(0, 2);
  if (stored[0] != '/') return {};
  std::string best;
  for (const std::string& mount : mounts) {
    const bool holds = stored == mount || (stored.size() > mount.size() && stored.compare(0, mount.size(), mount) == 0 &&
                                           (mount.back() == '/' || stored[mount.size()] == '/'));
    if (holds && mount.size() > best.size()) best = mount;
  }
  return best.empty() ? vek::platform::StripTrailingSeparators(stored) : best;
}

void CVekInstallerSettingsDlg::ShowDriveCombo() {
  m_pDriveLabel->show();
  m_pDrive->show();
  m_pPathsLabel->hide();
  m_pPaths->hide();
  m_pAddPath->hide();
  m_pRemovePath->hide();
  m_pManifestFolder->hide();
  const std::vector<std::string> mounts = vek::platform::ListRemovableMounts();
  const std::string drive = DriveOf(m_strRemovablePath, mounts);
  const QSignalBlocker block(m_pDrive);
  m_pDrive->clear();
  m_pDrive->addItem(kAutoDrive);
  for (const std::string& mount : mounts) m_pDrive->addItem(VekQ(mount));
  const int found = drive.empty() ? -1 : m_pDrive->findText(VekQ(drive), Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (found >= 0) {
    m_pDrive->setCurrentIndex(found);
  } else if (!drive.empty() && drive != kAutoDrive) {
    m_pDrive->addItem(VekQ(drive));
    m_pDrive->setCurrentIndex(m_pDrive->count() - 1);
  } else {
    m_pDrive->setCurrentIndex(0);
    // Only reached when DriveOf gave nothing, since "<auto>" is always the first row. The page
    // then saves "<auto>" in place of the unusable stored path.
    m_strRemovablePath = kAutoDrive;
  }
}

void CVekInstallerSettingsDlg::OnTypeChosen(int index) {
  // An index outside the four types sets "HTTP" without changing what is shown.
  if (index < 0 || index > 3) {
    m_strDistribution = "HTTP";
    return;
  }
  m_strDistribution = kTypes[index];
  if (index == 1) {
    ShowDriveCombo();
    return;
  }
  // Each type keeps its own array, so switching from FOLDER to WEB and back shows the FOLDER edits
  // again.
  m_pCurrent = index == 0 ? &m_arrFtp : index == 2 ? &m_arrFolder : &m_arrHttp;
  ShowPathList();
}

void CVekInstallerSettingsDlg::OnPathCheckChanged(int row) {
  const QListWidgetItem* item = m_pPaths->item(row);
  if (!item || !m_pCurrent) return;
  // The match goes by text, not by row, because a hidden "/Manifestfiles/" entry shifts the rows
  // against the array indices; every entry with that text takes the new state.
  const std::string text = VekStd(item->text());
  for (CVekDistributionPath& path : *m_pCurrent) {
    if (path.getDistributionPath() == text) path.setStatus(item->checkState() == Qt::Checked);
  }
}

void CVekInstallerSettingsDlg::AddPath() {
  if (!m_pCurrent || m_strDistribution == "REMOVABLE") return;
  std::string path;
  if (m_strDistribution == "FOLDER") {
    // FOLDER picks a local folder, while WEB and HTTP take a typed folder name from the add-folder
    // dialog.
    path = VekStd(VekChooseFolder(this, VekText(kIdsBrowseDistributionFolderTitle), QString()));
  } else {
    CVekAddFolder dialog(this);
    if (dialog.exec() != QDialog::Accepted) return;
    // A name of blanks only names no folder.
    if (dialog.GetFolder().trimmed().isEmpty()) return;
    // The name is stored as typed, including any surrounding blanks.
    path = VekStd(dialog.GetFolder());
  }
  // A cancelled folder chooser gives an empty path and adds nothing.
  if (path.empty()) return;
  if (ListHoldsPath(*m_pCurrent, path)) {
    VekMessageBox(this, VekText(kIdsPathAlreadyListed), QString(), CVekBoxButtons::kOk, CVekBoxIcon::kExclamation);
    return;
  }
  // New entries start unchecked and editable, both in the list and in the array.
  m_pPaths->AddString(VekQ(path), false, true);
  m_pCurrent->emplace_back(path, false);
}

void CVekInstallerSettingsDlg::RemovePath() {
  const int row = m_pPaths->currentRow();
  const QListWidgetItem* item = m_pPaths->item(row);
  if (!item || !item->isSelected()) return;
  const std::string text = VekStd(item->text());
  m_pPaths->DeleteString(row);
  if (m_pCurrent) {
    // Every array entry with the removed text goes, duplicates included.
    std::erase_if(*m_pCurrent, [&](const CVekDistributionPath& path) { return path.getDistributionPath() == text; });
  }
}

void CVekInstallerSettingsDlg::ManifestFolderMenu(bool from_list) {
  const QListWidgetItem* item = m_pPaths->currentItem();
  if (!item || !item->isSelected()) return;
  const bool manifest_files = VekStd(item->text()) == kManifestFiles;
  // The button opens the menu for any selected entry; a double click opens it only for a checked
  // "/Manifestfiles/" entry.
  if (from_list && !(manifest_files && item->checkState() == Qt::Checked)) return;
  QMenu menu(this);
  menu.setObjectName("manifestFolderMenu");
  QAction* on = menu.addAction(VekText(kIdsManifestFolderCheckOn));
  on->setData(kCmdManifestFolderOn);
  on->setCheckable(true);
  QAction* off = menu.addAction(VekText(kIdsManifestFolderCheckOff));
  off->setData(kCmdManifestFolderOff);
  off->setCheckable(true);
  // For any other entry, "on" is disabled and "off" is checked, and choosing "off" still writes 0.
  if (!manifest_files) {
    on->setEnabled(false);
    off->setChecked(true);
  } else if (m_uManifestFolder == 1) {
    on->setChecked(true);
  } else {
    off->setChecked(true);
  }
  // Without a runner, the command is 0 and the setting stays as it was.
  const int command = m_MenuRunner ? m_MenuRunner(menu) : 0;
  if (command == kCmdManifestFolderOn && on->isEnabled()) m_uManifestFolder = 1;
  if (command == kCmdManifestFolderOff) m_uManifestFolder = 0;
}

void CVekInstallerSettingsDlg::MoveLanguage(bool to_selected) {
  QListWidget* from = to_selected ? m_pAvailable : m_pSelected;
  QListWidget* to = to_selected ? m_pSelected : m_pAvailable;
  QListWidgetItem* item = from->currentItem();
  if (!item || !item->isSelected()) return;
  const std::string language = VekStd(item->text());
  to->addItem(item->text());
  // takeItem only detaches the item from the list, so it is deleted here.
  delete from->takeItem(from->row(item));
  CVekStringArray& add = to_selected ? m_arrSelected : m_arrOptional;
  CVekStringArray& remove = to_selected ? m_arrOptional : m_arrSelected;
  add.push_back(language);
  // Every equal name leaves the source array, and the language is appended at the end of the
  // target array. The default-language combo is not changed.
  std::erase(remove, language);
}

void CVekInstallerSettingsDlg::ReadInto(CVekPropInstallerSettings& s) const {
  constexpr unsigned keep = CVekPropInstallerSettings::kKeepOverwriteFlag;
  // The overwrite flags stay as the configuration set them: a locked list
  // stays locked after a save.
  s.SetDistributionPathArrayObjects(m_pCurrent ? *m_pCurrent : m_arrLoadedPaths, keep);
  s.SetDefaultDirectory(VekStd(m_pDownloadDir->text()), keep);
  s.SetDefaultLanguage(m_strDefaultLanguage, keep);
  s.SetOptionalLanguages(m_arrOptional, keep);
  s.SetSelectedLanguages(m_arrSelected, keep);
  s.SetDistribution(m_strDistribution, keep);
  s.SetDistributionPath(m_strRemovablePath, keep);
  s.SetUpdateCheckInterval(m_uInterval, keep);
  s.SetUpdateCheckIntervalManifestFolder(m_uManifestFolder, keep);
  // The mode splits into two flags: 0 gives (0,0), 1 gives download only (1,0), and 2 gives
  // automatic (0,1).
  s.SetDownloadOnly(m_nInstallMode == 1 ? 1 : 0, keep);
  s.SetAUTOInstallation(m_nInstallMode == 2 ? 1 : 0, keep);
  s.SetSyncActive(m_pSync->isChecked() ? 1 : 0, keep);
}

bool CVekInstallerSettingsDlg::IsChanged() {
  if (!m_pModel || !m_pModel->GetPropInstallerSettings()) return false;
  // The page is read into a scratch record and compared with the model, so nothing is written
  // while checking.
  CVekPropInstallerSettings page;
  ReadInto(page);
  return !page.Compare(m_pModel->GetPropInstallerSettings());
}

CVekPropUpdateTool* CVekInstallerSettingsDlg::SaveSettings() {
  if (!m_pModel) return nullptr;
  CVekPropInstallerSettings* s = m_pModel->GetPropInstallerSettings();
  if (!s) return m_pModel;
  // ReadInto stores the typed folder first. ChangeDirectory may fall back to the old folder, and
  // the next line stores whichever folder is in effect.
  ReadInto(*s);
  ChangeDirectory();
  s->SetDefaultDirectory(m_strLoadedDir, CVekPropInstallerSettings::kKeepOverwriteFlag);
  m_pModel->SetPropInstallerSettings(s);
  return m_pModel;
}

void CVekInstallerSettingsDlg::ChangeDirectory() {
  m_strEditedDir = VekStd(m_pDownloadDir->text());
  const std::string old_dir = m_strLoadedDir;
  const std::string new_dir = m_strEditedDir;
  // An unchanged folder, or none loaded before, is taken as it is, with no create or move step.
  if (new_dir == old_dir || old_dir.empty()) {
    m_strLoadedDir = new_dir;
    return;
  }
  std::string result = new_dir;
  if (!vek::platform::DirectoryExists(new_dir)) {
    const bool create = VekMessageBox(this, VekFormat(kIdsCreateFolderQuestion, {new_dir}),
                                      VekText(kIdsCreateFolderCaption), CVekBoxButtons::kYesNo,
                                      CVekBoxIcon::kQuestion) == CVekBoxAnswer::kYes;
    // A declined or failed creation keeps the old folder.
    if (!create || !vek::platform::CreateDirectories(new_dir)) result = old_dir;
  }
  // A move is offered only when the new folder is in effect and the old one holds a file or
  // folder. Declining keeps the new folder and leaves the content behind.
  if (result == new_dir && HasContent(old_dir) &&
      VekMessageBox(this, VekText(kIdsMoveDownloadsQuestion), VekText(kIdsMoveDownloadsCaption),
                    CVekBoxButtons::kYesNo, CVekBoxIcon::kQuestion) == CVekBoxAnswer::kYes) {
    if (!MoveContent(old_dir, new_dir)) result = old_dir;
  }
  m_strLoadedDir = result;
  m_strEditedDir = result;
  // The field shows the folder in effect, which may be the old one again.
  m_pDownloadDir->setText(VekQ(result));
  RefreshEmptyButton();
}

// Moves everything or nothing; on failure the old folder stays the download
// folder (it holds the checksum files again) and the user is told.
bool CVekInstallerSettingsDlg::MoveContent(const std::string& from, const std::string& to) {
  vek::platform::CVekFolderMoveOptions options;
  // The target is left out of the move, so a new folder inside the old one, such as "/d" to
  // "/d/new", is not moved into itself.
  options.strExcluded = to;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const vek::platform::CVekFolderMoveResult moved = vek::platform::MoveFolderContent(from, to, options);
  // The wait cursor ends before any message box appears.
  QApplication::restoreOverrideCursor();
  if (moved.bComplete) return true;
  if (moved.bRolledBack) {
    VekMessageBox(this, VekFormat(kIdsMoveDownloadsUndone, {moved.strFailed, from}), VekText(kIdsMoveDownloadsCaption),
                  CVekBoxButtons::kOk, CVekBoxIcon::kExclamation);
  } else {
    // The split message names the failed item, the new folder and the old folder.
    VekMessageBox(this, VekFormat(kIdsMoveDownloadsSplit, {moved.strFailed, to, from}),
                  VekText(kIdsMoveDownloadsCaption), CVekBoxButtons::kOk, CVekBoxIcon::kExclamation);
  }
  return false;
}

void CVekInstallerSettingsDlg::EmptyDownloadDirectory() {
  // The folder in the field is emptied, not the saved one.
  const std::string directory = VekStd(m_pDownloadDir->text());
  if (directory.empty() || !vek::platform::DirectoryExists(directory)) {
    VekMessageBox(this, VekFormat(kIdsDownloadDirMissing, {directory}), QString(), CVekBoxButtons::kOk,
                  CVekBoxIcon::kExclamation);
    return;
  }
  // The count skips dot-named entries, but the removal below takes every top-level entry, dot
  // names included.
  const std::optional<int> count = CountEntries(directory);
  if (!count) {
    // An unreadable folder anywhere below ends here before anything is removed.
    VekMessageBox(this, "HANDLE ERROR", QString(), CVekBoxButtons::kOk, CVekBoxIcon::kError);
    return;
  }
  // Example: a folder holding only ".hidden" counts 0 and is reported as already empty.
  if (*count == 0) {
    VekMessageBox(this, VekFormat(kIdsDownloadDirAlreadyEmpty, {directory}), QString(), CVekBoxButtons::kOk,
                  CVekBoxIcon::kInformation);
    return;
  }
  if (VekMessageBox(this, VekFormat(kIdsEmptyDownloadDirQuestion, {*count, directory}), VekText(kIdsConfirmCaption),
                    CVekBoxButtons::kYesNo, CVekBoxIcon::kQuestion) != CVekBoxAnswer::kYes) {
    return;
  }
  bool ok = true;
  const auto entries = vek::platform::ReadDirectoryEntries(directory);
  // A folder that cannot be read at this point removes nothing and reports failure.
  if (!entries) ok = false;
  for (const auto& entry : entries ? *entries : std::vector<vek::platform::CVekDirectoryEntry>{}) {
    using vek::platform::CVekRemoval;
    CVekRemoval removed;
    if (entry.directory) {
      removed = vek::platform::RemoveFolderBelow(directory, entry.name);
    } else if (entry.file) {
      removed = vek::platform::RemoveFileBelow(directory, entry.name);
    } else {
      // A link goes as a link; what it points to stays.
      removed = vek::platform::RemoveFile(vek::platform::JoinPath(directory, entry.name)) ? CVekRemoval::kRemoved
                                                                                          : CVekRemoval::kFailed;
    }
    // An entry already gone counts as removed. Any other failure marks the run failed, but the
    // remaining entries are still tried.
    if (removed != CVekRemoval::kRemoved && removed != CVekRemoval::kMissing) ok = false;
  }
  if (!ok) {
    VekMessageBox(this, VekText(kIdsEmptyDownloadDirFailed), QString(), CVekBoxButtons::kOk,
                  CVekBoxIcon::kExclamation);
  } else {
    VekMessageBox(this, VekFormat(kIdsDownloadDirEmptied, {*count, directory}), QString(), CVekBoxButtons::kOk,
                  CVekBoxIcon::kInformation);
  }
}

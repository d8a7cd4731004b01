// The Installer settings page: the download folder (moved with its content
// when it changes, emptied on request), the distribution kind with its path
// list or removable drive, the update check interval, the installation
// mode, the document languages, the default language and the
// synchronisation switch. A setting that the overwrite configuration
// imposed is shown but cannot be edited.
//
// Distribution kinds by combo index: 0 FTP server ("WEB"), 1 removable drive
// ("REMOVABLE"), 2 folder ("FOLDER"; "NETWORKDRIVE" is shown and saved as
// this), 3 HTTP server ("HTTP"). Each of FTP, folder and HTTP has its own
// path list while the page is on show; the list of the kind on show is
// written back. A page loaded with the removable drive writes back the path
// list the configuration had, until another kind is chosen.
//
// Drives: on this system a drive is the mount point of a removable device.
// A stored value in the form "E:" or "E:\Updates" is shown as "E:"; a path
// below a mounted removable device as that device's mount point; any other
// absolute path as it is. The stored value changes only when the user
// chooses a drive.
//
// User-interface thread only.
#pragma once

#include <functional>
#include <string>

#include "app/VekConfigDialog.h"
#include "config/VekPropInstallerSettings.h"

class CHListBox;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;

class CVekInstallerSettingsDlg : public CVekConfigDialog {
  Q_OBJECT

 public:
  // Commands of the manifest-folder menu.
  static constexpr int kCmdManifestFolderOn = 32774;
  static constexpr int kCmdManifestFolderOff = 32775;

  explicit CVekInstallerSettingsDlg(QWidget* parent = nullptr);

  void LoadSettings(CVekPropUpdateTool* model) override;
  CVekPropUpdateTool* SaveSettings() override;
  bool IsChanged() override;
  // Empties the download folder after asking (the empty button).
  virtual void EmptyDownloadDirectory();

  // Writes the page's values into `settings` (the overwrite flags stay).
  void ReadInto(CVekPropInstallerSettings& settings) const;

  // The drive a stored removable-drive value stands for: "" none, "<auto>",
  // "E:" for "E:" or "E:\Updates", the mount point in `mounts` that holds an
  // absolute path (the path itself when none does).
  static std::string DriveOf(const std::string& stored, const std::vector<std::string>& mounts);
  // Whether the empty button may be used for `directory`.
  static bool MayEmpty(const std::string& directory, const CVekPropInstallerSettings& settings);

  // Runs the manifest-folder menu and returns the chosen command (0: none).
  // The menu opens at the cursor; tests replace this.
  using CVekMenuRunner = std::function<int(QMenu& menu)>;
  void SetMenuRunner(CVekMenuRunner runner) { m_MenuRunner = std::move(runner); }
  // The manifest-folder menu of the button (from_list false) or of a double
  // click on the path list (from_list true).
  void ManifestFolderMenu(bool from_list);
  // Adds a path of the current kind (the add button).
  void AddPath();
  void RemovePath();

  const std::string& GetDistribution() const { return m_strDistribution; }
  const std::string& GetRemovablePath() const { return m_strRemovablePath; }
  unsigned int GetManifestFolderValue() const { return m_uManifestFolder; }
  const std::string& GetLoadedDirectory() const { return m_strLoadedDir; }

 private:
  void BuildControls();
  void ApplyLocks(const CVekPropInstallerSettings& settings);
  void ShowPathList();
  void ShowDriveCombo();
  void OnTypeChosen(int index);
  void OnPathCheckChanged(int row);
  void MoveLanguage(bool to_selected);
  void RefreshEmptyButton();
  void ChangeDirectory();
  bool MoveContent(const std::string& from, const std::string& to);

  CVekPropUpdateTool* m_pModel = nullptr;
  std::string m_strLoadedDir;
  std::string m_strEditedDir;
  std::string m_strDistribution;
  std::string m_strDefaultLanguage;
  CVekStringArray m_arrSelected;
  CVekStringArray m_arrOptional;
  std::string m_strRemovablePath;
  CVekDistributionPathArray m_arrFtp;
  CVekDistributionPathArray m_arrHttp;
  CVekDistributionPathArray m_arrFolder;
  // The configuration's list when the page was loaded with the removable
  // drive: written back while no other kind was chosen.
  CVekDistributionPathArray m_arrLoadedPaths;
  CVekDistributionPathArray* m_pCurrent = nullptr;
  unsigned int m_uInterval = 0;
  unsigned int m_uManifestFolder = 0;
  int m_nInstallMode = 0;
  bool m_bPathsEditable = true;  // the distribution paths are not locked
  CVekMenuRunner m_MenuRunner;

  QLineEdit* m_pDownloadDir = nullptr;
  QPushButton* m_pBrowse = nullptr;
  QPushButton* m_pEmpty = nullptr;
  QComboBox* m_pType = nullptr;
  QLabel* m_pPathsLabel = nullptr;
  CHListBox* m_pPaths = nullptr;
  QPushButton* m_pAddPath = nullptr;
  QPushButton* m_pRemovePath = nullptr;
  QPushButton* m_pManifestFolder = nullptr;
  QLabel* m_pDriveLabel = nullptr;
  QComboBox* m_pDrive = nullptr;
  QComboBox* m_pInterval = nullptr;
  QComboBox* m_pInstallMode = nullptr;
  QCheckBox* m_pSync = nullptr;
  QListWidget* m_pAvailable = nullptr;
  QListWidget* m_pSelected = nullptr;
  QPushButton* m_pAddLanguage = nullptr;
  QPushButton* m_pRemoveLanguage = nullptr;
  QComboBox* m_pDefaultLanguage = nullptr;
};

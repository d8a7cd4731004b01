// The Installations page: upgrade, downgrade or reinstall one product by
// hand. It reads the manifest copies kept in the download folder's
// "manifests" folder, asks the full update strategy's quick lists what each
// product's installed state is and sorts the products into three lists
// (upgrade, downgrade, installed). An entry carries the download folder of
// its product's component; entries for installed versions carry none.
// Choosing an entry stores the request in the model's installations record
// and tells the record's observers (the tab control, which switches to the
// Status page, where the request runs).
//
// The manifests read for the lists are owned by the page and released when
// the lists are rebuilt and when the page goes. User-interface thread only.
#pragma once

#include <memory>
#include <vector>

#include "app/VekConfigDialog.h"

class CVekPropInstallations;
class CVekUpdateManifestOwner;
class QListWidget;
class QPushButton;

class CVekInstallationsDlg : public CVekConfigDialog {
  Q_OBJECT

 public:
  // What a choice requests, with the option the observers receive.
  enum class CVekChoice { kUpgrade, kDowngrade, kReinstall };

  explicit CVekInstallationsDlg(QWidget* parent = nullptr);
  ~CVekInstallationsDlg() override;

  void LoadSettings(CVekPropUpdateTool* model) override;
  CVekPropUpdateTool* SaveSettings() override;
  bool IsChanged() override { return false; }

  // Upgrade, downgrade or reinstall the selected entry of the variant's
  // list (the buttons and double clicks).
  void Choose(CVekChoice choice);

  QListWidget* GetUpgradeList() const { return m_pUpgradeList; }
  QListWidget* GetDowngradeList() const { return m_pDowngradeList; }
  QListWidget* GetReinstallList() const { return m_pReinstallList; }
  // How many manifests the page holds for its lists.
  size_t GetManifestCount() const { return m_arrManifests.size(); }

 private:
  void ReleaseManifests();
  void FillLists();
  QListWidget* ListOf(CVekChoice choice) const;

  CVekPropUpdateTool* m_pModel = nullptr;
  CVekPropInstallations* m_pInstallations = nullptr;
  QListWidget* m_pUpgradeList = nullptr;
  QListWidget* m_pDowngradeList = nullptr;
  QListWidget* m_pReinstallList = nullptr;
  QPushButton* m_pUpgradeButton = nullptr;
  QPushButton* m_pDowngradeButton = nullptr;
  std::vector<std::unique_ptr<CVekUpdateManifestOwner>> m_arrManifests;
};

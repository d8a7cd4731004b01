/*
 * Builds the Installations page and fills its three lists from the manifest copies ("*.xmc" files)
 * in the "manifests" folder below the installer settings' default directory. For each manifest,
 * the full update strategy's quick execution list picks one list. Each of the product's components
 * whose download folder holds a manifest copy becomes an entry that carries that folder, and
 * installed versions go to the reinstall list with no folder. Choose turns the selected entry into
 * an option on the installations record and passes its folder to each observer. Choose can only
 * act after LoadSettings has stored the model and the record.
 */
#include "app/VekInstallationsDlg.h"

#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "app/VekAppMessages.h"
#include "app/VekAppText.h"
#include "config/VekPropUpdateTool.h"
#include "engine/VekComponent.h"
#include "engine/VekInstaller.h"
#include "engine/VekPathGuard.h"
#include "engine/VekProductUpdate.h"
#include "engine/VekUpdateManifestOwner.h"
#include "engine/VekUpdateStrategy.h"
#include "engine/VekXmlUpdateManifestReader.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "resources/VekResourceIds.h"

namespace {

// The folder an entry stands for; none for an installed version.
constexpr int kFolderRole = Qt::UserRole;

// Matches the whole text, case-sensitively, so "1.0" and "1.00" count as different entries.
bool ListHolds(const QListWidget* list, const QString& text) {
  return !list->findItems(text, Qt::MatchExactly | Qt::MatchCaseSensitive).isEmpty();
}

// Whether `folder` holds a manifest copy ("*.xmc", a file) left there by an
// installation.
bool HoldsManifestCopy(const std::string& folder) {
  for (const std::string& name : vek::platform::ListDirectory(folder)) {
    // The suffix check ignores case, so "A.XMC" counts, but a folder named "x.xmc" does not,
    // because only plain files qualify.
    if (vek::platform::EndsWithNoCase(name, ".xmc") && vek::platform::IsPlainFile(vek::platform::JoinPath(folder, name))) {
      return true;
    }
  }
  return false;
}

}  // namespace

CVekInstallationsDlg::CVekInstallationsDlg(QWidget* parent) : CVekConfigDialog(parent) {
  auto* layout = new QGridLayout(this);
  auto make_list = [this](const char* name) {
    auto* list = new QListWidget(this);
    list->setObjectName(name);
    // With sorting off, the entries keep the order in which FillLists adds them, which is the
    // order of the manifest folder listing.
    list->setSortingEnabled(false);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    return list;
  };
  m_pUpgradeList = make_list("upgradeList");
  m_pDowngradeList = make_list("downgradeList");
  m_pReinstallList = make_list("reinstallList");
  // There is no reinstall button; the reinstall list is chosen from only by double click.
  m_pUpgradeButton = new QPushButton(VekText(kIdsUpgradeButton), this);
  m_pUpgradeButton->setObjectName("upgradeButton");
  m_pDowngradeButton = new QPushButton(VekText(kIdsDowngradeButton), this);
  m_pDowngradeButton->setObjectName("downgradeButton");
  layout->addWidget(new QLabel(VekText(kIdsUpgradeListLabel), this), 0, 0);
  layout->addWidget(m_pUpgradeList, 1, 0);
  layout->addWidget(m_pUpgradeButton, 2, 0);
  layout->addWidget(new QLabel(VekText(kIdsDowngradeListLabel), this), 0, 1);
  layout->addWidget(m_pDowngradeList, 1, 1);
  layout->addWidget(m_pDowngradeButton, 2, 1);
  layout->addWidget(new QLabel(VekText(kIdsReinstallListLabel), this), 3, 0, 1, 2);
  layout->addWidget(m_pReinstallList, 4, 0, 1, 2);

  // Buttons and double clicks all end in Choose, which acts on the list's current selected item,
  // not on the clicked one.
  connect(m_pUpgradeButton, &QPushButton::clicked, this, [this] { Choose(CVekChoice::kUpgrade); });
  connect(m_pDowngradeButton, &QPushButton::clicked, this, [this] { Choose(CVekChoice::kDowngrade); });
  connect(m_pUpgradeList, &QListWidget::itemDoubleClicked, this, [this] { Choose(CVekChoice::kUpgrade); });
  connect(m_pDowngradeList, &QListWidget::itemDoubleClicked, this, [this] { Choose(CVekChoice::kDowngrade); });
  connect(m_pReinstallList, &QListWidget::itemDoubleClicked, this, [this] { Choose(CVekChoice::kReinstall); });
}

CVekInstallationsDlg::~CVekInstallationsDlg() { ReleaseManifests(); }

void CVekInstallationsDlg::ReleaseManifests() { m_arrManifests.clear(); }

void CVekInstallationsDlg::LoadSettings(CVekPropUpdateTool* model) {
  // Without a model, the page keeps its lists and any model it had before.
  if (!model) return;
  m_pModel = model;
  m_pInstallations = model->GetPropInstallations();
  m_pUpgradeList->clear();
  m_pDowngradeList->clear();
  m_pReinstallList->clear();
  // The old manifests are released before the refill, so GetManifestCount counts only this load's
  // reads.
  ReleaseManifests();
  FillLists();
}

void CVekInstallationsDlg::FillLists() {
  const CVekPropInstallerSettings* settings = m_pModel->GetPropInstallerSettings();
  // Without installer settings or a default directory, the lists stay empty.
  if (!settings) return;
  const std::string directory = settings->GetDefaultDirectory();
  if (directory.empty()) return;
  const std::string manifest_folder = vek::platform::JoinPath(directory, "manifests");

  CVekXmlUpdateManifestReader reader;
  const CVekFullUpdateStrategy strategy(directory);
  for (const std::string& name : vek::platform::ListDirectory(manifest_folder)) {
    if (!vek::platform::EndsWithNoCase(name, ".xmc")) continue;
    const std::string path = vek::platform::JoinPath(manifest_folder, name);
    if (!vek::platform::IsPlainFile(path)) continue;
    auto owner = std::make_unique<CVekUpdateManifestOwner>();
    reader.Read(path, owner->Get(), false);
    // The manifest is kept even when the strategy below fails for it, so the manifest count can
    // exceed the number of listed products.
    const CVekUpdateManifest& manifest = m_arrManifests.emplace_back(std::move(owner))->Get();

    CVekProductUpdate update;
    // A store that cannot be read tells nothing about this product.
    if (!strategy.CreateExecutionListQuick(manifest, update, settings->GetSelectedLanguages())) continue;
    // The first non-empty group wins: a product with both an update and a reinstall appears only
    // in the upgrade list. With no group, target is null, and its components are still checked for
    // installers but are not listed.
    QListWidget* target = !update.arrUpdate.empty()      ? m_pUpgradeList
                          : !update.arrDowngrade.empty() ? m_pDowngradeList
                          : !update.arrReinstall.empty() ? m_pReinstallList
                                                         : nullptr;
    for (const CVekComponent* component : manifest.GetProduct().GetComponents()) {
      if (!component) continue;
      // A component without installers is a broken manifest: the lists keep
      // what was added before it, and nothing more is read.
      if (component->GetInstallers().empty() || !component->GetInstallers().front()) return;
      if (!target || !IsSafeComponentName(component->GetName())) continue;
      // The first installer's path is the component's download folder. When it is empty, the
      // folder is derived from the component name below the download directory, and a name that
      // yields no relative path skips the component.
      std::string folder = component->GetInstallers().front()->GetPath();
      if (folder.empty()) {
        const auto relative = ManifestRelativePath(component->GetName(), "");
        if (!relative) continue;
        folder = vek::platform::JoinPath(directory, *relative);
      }
      if (!HoldsManifestCopy(folder)) continue;
      const QString text = VekQ(component->GetName());
      // Duplicates are skipped only in the reinstall list; the same component name can appear
      // twice in the upgrade or downgrade list when two manifests name it.
      if (target == m_pReinstallList && ListHolds(target, text)) continue;
      auto* item = new QListWidgetItem(text, target);
      item->setData(kFolderRole, VekQ(folder));
    }
    std::vector<std::string> installed;
    strategy.GetInstalledVersions(manifest, installed);
    // Version entries carry no folder, so choosing one of them shows the cannot-reinstall message
    // instead of starting anything.
    for (const std::string& version : installed) {
      const QString text = VekQ(version);
      if (!ListHolds(m_pReinstallList, text)) m_pReinstallList->addItem(text);
    }
  }
}

CVekPropUpdateTool* CVekInstallationsDlg::SaveSettings() {
  // Writes back the same installations record that Choose may have changed; the model returned may
  // be null before the first load.
  if (m_pModel) m_pModel->SetPropInstallations(m_pInstallations);
  return m_pModel;
}

QListWidget* CVekInstallationsDlg::ListOf(CVekChoice choice) const {
  switch (choice) {
    case CVekChoice::kUpgrade:
      return m_pUpgradeList;
    case CVekChoice::kDowngrade:
      return m_pDowngradeList;
    default:
      // kReinstall and any other value both map to the reinstall list.
      return m_pReinstallList;
  }
}

void CVekInstallationsDlg::Choose(CVekChoice choice) {
  const QListWidget* list = ListOf(choice);
  const QListWidgetItem* item = list->currentItem();
  // The current item must also be selected, so a list whose selection was cleared does nothing.
  if (!item || !item->isSelected()) return;
  const QVariant data = item->data(kFolderRole);
  if (!data.isValid() || !m_pInstallations) {
    const int text = choice == CVekChoice::kUpgrade     ? kIdsCannotUpgrade
                     : choice == CVekChoice::kDowngrade ? kIdsCannotDowngrade
                                                        : kIdsCannotReinstall;
    VekMessageBox(this, VekText(text), VekText(kIdsInstallationsCaption), CVekBoxButtons::kOk,
                  CVekBoxIcon::kExclamation);
    return;
  }
  const std::string folder = VekStd(data.toString());
  // The option passed to observers is 1 for upgrade, 0 for downgrade and 2 for reinstall; only the
  // matching option flag on the record is set to 1.
  int16_t option = 2;
  if (choice == CVekChoice::kUpgrade) {
    m_pInstallations->SetUpgradeOption(1);
    option = 1;
  } else if (choice == CVekChoice::kDowngrade) {
    m_pInstallations->SetDowngradeOption(1);
    option = 0;
  } else {
    m_pInstallations->SetReinstallOption(1);
  }
  m_pInstallations->SetManifestPath(folder);
  // An observer may change the list while it is told.
  const std::vector<CVekUpdateObserver*> observers = m_pInstallations->GetUpdateObserver();
  for (CVekUpdateObserver* observer : observers) {
    // Null observers in the copied list are skipped.
    if (observer) observer->OnDoUpDowngrade(folder, option);
  }
}

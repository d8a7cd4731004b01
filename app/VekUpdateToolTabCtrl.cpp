/*
 * Implements the tab control that holds the update tool's pages. The constructor builds the four
 * pages and their tabs, and sends every later tab change through Select. The updater's observer
 * calls set m_nSwitchToStatus or m_nRunParticular on the user-interface thread and then call
 * Select, which reads these flags and clears them. Select runs AskSave before it leaves an edited
 * page, loads the model into a newly shown page, and pauses the updater while the Status page is
 * hidden. WireEngine builds the engine once and rewires it on later calls. The destructor stops
 * the updater's threads before it deletes any page.
 */
#include "app/VekUpdateToolTabCtrl.h"

#include <QTabBar>

#include "app/VekAppMessages.h"
#include "app/VekAppText.h"
#include "app/VekConnectionSettingsDlg.h"
#include "app/VekGuiThread.h"
#include "app/VekInstallationsDlg.h"
#include "app/VekInstallerSettingsDlg.h"
#include "app/VekStatusDlg.h"
#include "config/VekPropUpdateTool.h"
#include "engine/VekLogger.h"
#include "engine/VekProductUpdate.h"
#include "engine/VekUpdater.h"
#include "frontend/VekEngineHost.h"
#include "frontend/VekMachineConfiguration.h"
#include "platform/context.h"
#include "resources/VekResourceIds.h"

CVekUpdateToolTabCtrl::CVekUpdateToolTabCtrl(std::unique_ptr<CVekPropUpdateTool> model, QWidget* parent)
    : QTabWidget(parent), m_pModel(std::move(model)) {
  setObjectName("tabs");
  // The slots follow the Page enum, and addTab appends them in array order, so each tab index
  // equals its page index.
  m_arrPages[kStatusPage] = new CVekStatusDlg(this, this);
  m_arrPages[kInstallerSettingsPage] = new CVekInstallerSettingsDlg(this);
  m_arrPages[kConnectionSettingsPage] = new CVekConnectionSettingsDlg(this);
  m_arrPages[kInstallationsPage] = new CVekInstallationsDlg(this);
  // The captions are indexed by page and must stay in enum order.
  const int captions[kPageCount] = {kIdsTabStatus, kIdsTabInstallerSettings, kIdsTabConnectionSettings,
                                    kIdsTabInstallations};
  for (int i = 0; i < kPageCount; ++i) addTab(m_arrPages[i], VekText(captions[i]));
  // A model without an installations record gets no registration, and the destructor skips the
  // removal in the same way.
  if (CVekPropInstallations* installations = m_pModel->GetPropInstallations()) {
    installations->AddUpdateObserver(this);
  }
  // Select calls setCurrentIndex itself, which raises currentChanged again; m_bSelecting stops
  // that inner signal from starting a nested Select.
  connect(this, &QTabWidget::currentChanged, this, [this](int) {
    if (!m_bSelecting) Select();
  });
}

CVekUpdateToolTabCtrl::~CVekUpdateToolTabCtrl() {
  // Removing the pages changes the selection; nothing may be selected now.
  disconnect(this, &QTabWidget::currentChanged, this, nullptr);
  // The engine's threads end first: nothing may call into a page that goes.
  if (CVekUpdater* updater = GetUpdater()) {
    updater->StopListentingUpdates();
    updater->AbortCall();
    updater->JoinThreads();
    updater->RemoveUpdateObserver(this);
  }
  if (CVekLogger* logger = m_pEngine ? m_pEngine->GetLogger() : nullptr) {
    // A log kept for a download or an installation stays for the upload of
    // a later run; Close deletes any other.
    logger->PutMessage("CVekUpdateToolTabCtrl", "close tool");
    logger->Close();
  }
  if (CVekPropInstallations* installations = m_pModel->GetPropInstallations()) {
    // GetUpdateObserver returns a const reference, so the cast is needed to edit the list in
    // place; std::erase drops every entry equal to this control, duplicates included.
    auto& observers = const_cast<std::vector<CVekUpdateObserver*>&>(installations->GetUpdateObserver());
    std::erase(observers, static_cast<CVekUpdateObserver*>(this));
  }
  // Pages are deleted in reverse creation order, and each slot is nulled so GetPage returns null
  // for the rest of the teardown.
  for (int i = kPageCount - 1; i >= 0; --i) {
    delete m_arrPages[i];
    m_arrPages[i] = nullptr;
  }
  // The engine goes before the model, the same order the members would be destroyed in.
  m_pEngine.reset();
  m_pModel.reset();
}

CVekConfigDialog* CVekUpdateToolTabCtrl::GetPage(int index) const {
  // Out-of-range indexes, such as -1 before the first Select, give null; AskSave relies on this.
  return index >= 0 && index < kPageCount ? m_arrPages[index] : nullptr;
}
CVekStatusDlg* CVekUpdateToolTabCtrl::GetStatusPage() const {
  return static_cast<CVekStatusDlg*>(m_arrPages[kStatusPage]);
}
CVekInstallerSettingsDlg* CVekUpdateToolTabCtrl::GetInstallerSettingsPage() const {
  return static_cast<CVekInstallerSettingsDlg*>(m_arrPages[kInstallerSettingsPage]);
}
CVekConnectionSettingsDlg* CVekUpdateToolTabCtrl::GetConnectionSettingsPage() const {
  return static_cast<CVekConnectionSettingsDlg*>(m_arrPages[kConnectionSettingsPage]);
}
CVekInstallationsDlg* CVekUpdateToolTabCtrl::GetInstallationsPage() const {
  return static_cast<CVekInstallationsDlg*>(m_arrPages[kInstallationsPage]);
}

CVekUpdater* CVekUpdateToolTabCtrl::GetUpdater() const { return m_pEngine ? &m_pEngine->GetUpdater() : nullptr; }

bool CVekUpdateToolTabCtrl::WireEngine(std::string& error, bool& first) {
  // first is cleared up front, so every failing return reports false.
  first = false;
  const CVekMachineConfiguration config = CVekMachineConfiguration::FromModel(*m_pModel);
  CVekUpdateSettings settings;
  // On either failure the error is filled in and any existing engine stays as it was.
  if (!config.ConfiguredSource(settings.source, error)) return false;
  if (!config.CompleteSettings({}, true, settings, error)) return false;
  settings.bSynchronisation = config.bSyncActive;
  // The deployment's redirections of the fixed server ports (VEK_CONNECT_TO).
  if (settings.source.arrConnectTo.empty()) {
    settings.source.arrConnectTo = vek::platform::CVekContext::Current()->GetConnectTo();
  }
  // The application has chosen the language module by the exact tag.
  settings.bLoadLanguageModule = false;
  // An empty tool name keeps the default already in settings.
  settings.strToolName = m_pModel->GetToolname().empty() ? settings.strToolName : m_pModel->GetToolname();
  settings.strLogTitle = settings.strToolName;
  const CVekBorrowedTransfers borrowed = CVekBorrowedTransfers::Of(*m_pModel);
  // An existing engine is rewired in place: first stays false and the observer is not added a
  // second time.
  if (m_pEngine) return m_pEngine->Rewire(settings, error, &borrowed);
  auto engine = std::make_unique<CVekEngineHost>();
  // If Build fails, m_pEngine stays null, so the next call tries to build again.
  if (!engine->Build(settings, error, borrowed)) return false;
  m_pEngine = std::move(engine);
  // The log is kept only once a download or an installation began.
  if (CVekLogger* logger = m_pEngine->GetLogger()) logger->SetKeep(false);
  m_pEngine->AddObserver(this);
  first = true;
  return true;
}

void CVekUpdateToolTabCtrl::OnUpdateAvailable(CVekUpdater*, const CVekProductUpdateArray& updates) {
  bool any = false;
  for (const CVekProductUpdate& update : updates) {
    if (!update.arrDownload.empty() || !update.arrInstall.empty()) any = true;
  }
  // Only an entry with something to download or install counts; an empty array, or entries that
  // are all empty, leave the page as it is.
  if (!any) return;
  // The flag and Select run on the user-interface thread, not on the updater thread that called
  // this method.
  VekOnGuiThread(this, [this] {
    m_nSwitchToStatus = 1;
    Select();
  });
}

void CVekUpdateToolTabCtrl::OnDoUpDowngrade(const std::string&, const int16_t&) {
  VekOnGuiThread(this, [this] {
    // The path and option arguments go unused here; Select reads both from the installations
    // record.
    m_nRunParticular = 1;
    Select();
  });
}

void CVekUpdateToolTabCtrl::Select() {
  // The guard restores the earlier value of m_bSelecting on every return, including the early
  // ones.
  struct Guard {
    bool& flag;
    bool saved;
    explicit Guard(bool& f) : flag(f), saved(f) { flag = true; }
    ~Guard() { flag = saved; }
  } guard(m_bSelecting);
  CVekStatusDlg* status = GetStatusPage();
  // While the Status page is busy, a tab switch the user makes is undone, unless an update forces
  // the switch.
  if (m_nCurrentPage == kStatusPage && status->IsBusy() && m_nSwitchToStatus == 0) {
    setCurrentIndex(kStatusPage);
    return;
  }
  // On Cancel the tab bar goes back to the page still recorded as current.
  if (!AskSave()) {
    setCurrentIndex(m_nCurrentPage);
    return;
  }
  // A found update or a run request forces the Status page; otherwise the tab the user clicked is
  // shown.
  int page = m_nSwitchToStatus == 1 ? kStatusPage : currentIndex();
  if (m_nRunParticular) page = kStatusPage;
  if (currentIndex() != page) setCurrentIndex(page);
  // Settings are reloaded only on a real page change, so reselecting the same page keeps its
  // edits.
  if (page != m_nCurrentPage) m_arrPages[page]->LoadSettings(m_pModel.get());
  CVekUpdater* updater = GetUpdater();
  if (page != kStatusPage) {
    if (updater) updater->SetPaused(true);
  } else {
    if (updater) updater->SetPaused(false);
    // The request is used once; the flag is cleared even when there is no installations record.
    if (m_nRunParticular == 1) {
      CVekPropInstallations* installations = m_pModel->GetPropInstallations();
      if (installations) status->RunParticular(installations->GetManifestPath(), installations->GetInstallOption());
      m_nRunParticular = 0;
    }
  }
  // In silent mode m_nSwitchToStatus is not cleared, so the next Select also forces the Status
  // page.
  if (m_nSwitchToStatus && !m_nSilent) {
    m_arrPages[page]->setFocus();
    m_nSwitchToStatus = 0;
    emit BringToFront();
  }
  // This is recorded last, so the checks above compare against the page shown before.
  m_nCurrentPage = page;
}

bool CVekUpdateToolTabCtrl::AskSave() {
  CVekConfigDialog* page = GetPage(m_nCurrentPage);
  if (!page || !page->IsChanged()) return true;
  switch (VekMessageBox(this, VekText(kIdsSaveChangesQuestion), VekText(kIdsSaveChangesCaption),
                        CVekBoxButtons::kYesNoCancel, CVekBoxIcon::kQuestion)) {
    case CVekBoxAnswer::kCancel:
      return false;
    case CVekBoxAnswer::kYes:
      if (CVekPropUpdateTool* saved = page->SaveSettings()) {
        // The switch goes ahead even when storing fails; the refusal text or a fixed message is
        // shown instead.
        if (!saved->StoreInformation()) {
          const std::string& refusal = saved->GetLocalStoreRefusal();
          VekMessageBox(this, VekQ(refusal.empty() ? "The configuration could not be stored." : refusal),
                        VekText(kIdsSaveChangesCaption), CVekBoxButtons::kOk, CVekBoxIcon::kError);
        }
      }
      return true;
    default:
      // No, or any other answer, discards the edits by reloading the model's values into the page.
      page->LoadSettings(m_pModel.get());
      return true;
  }
}

// The tab control of the main dialog: owns the settings model, the update
// engine built from it and the four pages (Status, Installer settings,
// Connection settings, Installations; tab index = page index). Switching
// pages asks to save an edited page, pauses the cyclic check while a
// settings page is on show and snaps back to the Status page while it is
// busy. As an update observer it brings the main dialog forward when updates
// are found, and it hands the Installations page's requests to the Status
// page.
//
// Threads: a widget of the user-interface thread. The observer calls come on
// the updater's threads and are queued to the user-interface thread.
#pragma once

#include <QTabWidget>

#include <atomic>
#include <memory>
#include <string>

#include "engine/VekUpdateObserver.h"

class CVekConfigDialog;
class CVekConnectionSettingsDlg;
class CVekEngineHost;
class CVekInstallationsDlg;
class CVekInstallerSettingsDlg;
class CVekPropUpdateTool;
class CVekStatusDlg;
class CVekUpdater;

class CVekUpdateToolTabCtrl : public QTabWidget, public CVekUpdateObserver {
  Q_OBJECT

 public:
  enum Page { kStatusPage = 0, kInstallerSettingsPage = 1, kConnectionSettingsPage = 2, kInstallationsPage = 3 };
  static constexpr int kPageCount = 4;

  // Takes the model, creates the four pages and the tabs, and registers
  // with the model's installations record. Nothing is shown or loaded until
  // the first Select.
  explicit CVekUpdateToolTabCtrl(std::unique_ptr<CVekPropUpdateTool> model, QWidget* parent = nullptr);
  // Writes "close tool" to the log, closes and deletes the log file, removes
  // itself as observer, deletes the pages in reverse order, then the engine
  // and the model.
  ~CVekUpdateToolTabCtrl() override;

  CVekPropUpdateTool* GetModel() const { return m_pModel.get(); }
  CVekConfigDialog* GetPage(int index) const;
  CVekStatusDlg* GetStatusPage() const;
  CVekInstallerSettingsDlg* GetInstallerSettingsPage() const;
  CVekConnectionSettingsDlg* GetConnectionSettingsPage() const;
  CVekInstallationsDlg* GetInstallationsPage() const;
  // The page on show; -1 before the first Select.
  int GetCurrentPage() const { return m_nCurrentPage; }

  // The engine, built on the first call from the model's values and re-wired
  // on later ones (the old source is detached before it goes). False with
  // `error` when the model's values cannot work (no download folder, an
  // unknown distribution); `first` tells whether this call built it.
  bool WireEngine(std::string& error, bool& first);
  // Null until WireEngine succeeded once.
  CVekEngineHost* GetEngine() const { return m_pEngine.get(); }
  CVekUpdater* GetUpdater() const;

  // Shows the page of the tab selection (see the class comment).
  void Select();
  // Asks whether to store an edited page: false when the user cancelled.
  bool AskSave();

  void SetSilent(int silent) { m_nSilent = silent; }
  int GetSilent() const { return m_nSilent; }

  // Update observer.
  void OnUpdateAvailable(CVekUpdater* updater, const CVekProductUpdateArray& updates) override;
  void OnDoUpDowngrade(const std::string& manifestPath, const int16_t& option) override;

 signals:
  // The main dialog is to come to the front (updates were found).
  void BringToFront();

 private:
  std::unique_ptr<CVekPropUpdateTool> m_pModel;
  std::unique_ptr<CVekEngineHost> m_pEngine;
  CVekConfigDialog* m_arrPages[kPageCount] = {};
  int m_nCurrentPage = -1;
  int m_nSwitchToStatus = 0;
  int m_nRunParticular = 0;
  int m_nSilent = 0;
  bool m_bSelecting = false;  // Select changes the selection itself
};

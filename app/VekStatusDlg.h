// The Status page: where the tray application meets the update engine. On
// its first show it builds the engine and the configured file source and
// arms the cyclic check (not for a removable drive); later shows re-wire the
// source and the settings. It shows what the updater reports (a log box of
// at most 1001 lines, the current and total progress, a marquee while
// manifests are analysed, the transfer rate), starts a check on request and
// runs the single-product requests of the Installations page.
//
// Threads: a widget of the user-interface thread. Checks and single-product
// runs run on worker threads of the page; the rate is sampled on a thread
// of its own; observer calls come on the updater's threads. All of them
// reach the widgets through queued calls.
#pragma once

#include <QPointer>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/VekConfigDialog.h"
#include "engine/VekUpdateObserver.h"

class CVekUpdateToolTabCtrl;
class CVekFTPWrapper;
class CVekHTTPWrapper;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

class CVekStatusDlg : public CVekConfigDialog, public CVekUpdateObserver {
  Q_OBJECT

 public:
  // The log box keeps at most this many lines; the oldest go first.
  static constexpr int kMaxLogLines = 1001;
  // How often the transfer rate is sampled, and after how many unchanged
  // samples an idle transfer shows 0.
  static constexpr int kRateIntervalMs = 250;
  static constexpr int kIdleSamples = 8;

  explicit CVekStatusDlg(CVekUpdateToolTabCtrl* tabs, QWidget* parent = nullptr);
  // Stops the rate thread, waits for the page's workers, removes the
  // observer.
  ~CVekStatusDlg() override;

  void LoadSettings(CVekPropUpdateTool* model) override;
  CVekPropUpdateTool* SaveSettings() override;
  bool IsChanged() override { return false; }

  // Starts a check on a worker thread (the check button).
  void CheckNow();
  // Runs the request of the Installations page: option 1 upgrade, 0
  // downgrade, 2 reinstallation; other values do nothing.
  void RunParticular(const std::string& manifest_path, int option);
  // The tool is ending: aborts what the updater does and waits for it and
  // for the page's workers, serving the user-interface thread meanwhile.
  void StopAndWait();

  // A manual check or an installation runs.
  bool IsBusy() const { return m_bBusy; }
  // Whether the cyclic check was armed and the rate thread started.
  bool IsCyclicCheckArmed() const { return m_bArmed; }
  bool IsRateThreadRunning() const { return m_RateThread.joinable(); }
  // Appends a line to the log box (see kMaxLogLines).
  void AppendLine(const QString& line);
  // The log box's lines and the rate text, as shown.
  QStringList GetLogLines() const;
  QString GetRateText() const;
  QPushButton* GetCheckButton() const { return m_pCheckButton; }
  QProgressBar* GetCurrentBar() const { return m_pCurrentBar; }
  QProgressBar* GetTotalBar() const { return m_pTotalBar; }
  QProgressBar* GetMarqueeBar() const { return m_pMarqueeBar; }
  // The distribution the engine was last wired for ("" before).
  const std::string& GetDistribution() const { return m_strDistribution; }

  // Update observer.
  void OnBeginDownload(CVekUpdater* updater, CVekUpdateProgress* progress) override;
  void OnBeginInstallation(CVekUpdater* updater, CVekUpdateProgress* progress) override;
  void OnEndInstallation(CVekUpdater* updater, CVekUpdateProgress* progress) override;
  void OnUpdateAvailable(CVekUpdater* updater, const CVekProductUpdateArray& updates) override;
  void OnUpdateProgress(CVekUpdater* updater, CVekUpdateProgress& progress) override;
  void OnError(CVekUpdater* updater, CVekUpdaterException* exception, bool& handled) override;
  void OnAnalyzeManifest(const int& on) override;

 private:
  struct CVekProgressView;
  void ShowProgress(const CVekProgressView& view, bool begin, bool end);
  void RefreshBusy();
  void LogMessage(const QString& text);
  void StartWorker(std::function<void()> work);
  void CheckNowWork();
  void RunParticularWork(std::string manifest_path, int option);
  void RateThread();
  void RefreshTransfers();
  QString TransferStatusText(int status) const;
  void AppendUpdateLines(const CVekProductUpdateArray& updates, bool log);

  CVekUpdateToolTabCtrl* m_pTabs;
  CVekPropUpdateTool* m_pModel = nullptr;
  QPlainTextEdit* m_pLog = nullptr;
  QProgressBar* m_pCurrentBar = nullptr;
  QProgressBar* m_pTotalBar = nullptr;
  QProgressBar* m_pMarqueeBar = nullptr;
  QLabel* m_pRate = nullptr;
  QPushButton* m_pCheckButton = nullptr;

  std::string m_strDistribution;
  std::string m_strLastAction;
  std::string m_strParticularManifest;
  std::atomic<bool> m_bClosing{false};
  std::atomic<bool> m_bBusy{false};
  std::atomic<bool> m_bArmed{false};
  int m_nSilent = 0;

  // The wrappers whose rates are shown (the model's; null when none).
  std::atomic<CVekFTPWrapper*> m_pFtpWrapper{nullptr};
  std::atomic<CVekHTTPWrapper*> m_pHttpWrapper{nullptr};
  std::atomic<int> m_nRateKind{0};  // 0 none, 1 FTP, 2 HTTP
  std::thread m_RateThread;
  // Workers of checks and single-product runs, and how many still run.
  std::mutex m_WorkersLock;
  std::vector<std::thread> m_arrWorkers;
  std::atomic<int> m_nRunningWorkers{0};
};

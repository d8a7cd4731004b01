/*
 * Shows the updater's work on a status page: a capped log, a current-step bar that a busy
 * indicator replaces while a manifest is analysed, a total bar, a transfer-rate label and a
 * check-now button. LoadSettings wires the engine through the tab control, registers the page as
 * an observer on the wiring call and, unless the distribution is a removable drive, starts cyclic
 * listening and a rate-sampling thread. Manual checks and particular-manifest runs each go through
 * StartWorker on their own thread; they, the rate thread and the observer callbacks reach the
 * widgets through VekOnGuiThread with copied values. m_bClosing stops new work and ends the rate
 * thread; the destructor and StopAndWait abort the updater and wait for the threads.
 */
#include "app/VekStatusDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <chrono>

#include "app/VekAppText.h"
#include "app/VekConnectionSettingsDlg.h"
#include "app/VekGuiThread.h"
#include "app/VekUpdateToolTabCtrl.h"
#include "config/VekFTP.h"
#include "config/VekHTTP.h"
#include "config/VekPropUpdateTool.h"
#include "engine/VekLogger.h"
#include "engine/VekProduct.h"
#include "engine/VekProductUpdate.h"
#include "engine/VekUpdateManifest.h"
#include "engine/VekUpdateProgress.h"
#include "engine/VekUpdater.h"
#include "engine/VekUpdaterException.h"
#include "frontend/VekEngineHost.h"
#include "ftp/VekFTPWrapper.h"
#include "http/VekHTTPWrapper.h"
#include "platform/system.h"
#include "resources/VekResourceIds.h"
#include "sources/VekFileSourceFtp.h"
#include "sources/VekFileSourceHTTP.h"

namespace {

// Tag under which LogMessage files each message with the engine logger.
constexpr char kSource[] = "CVekStatusDlg";

// Formats bytes per second as kilobytes with two decimals: 2048 gives "2.00kb/s", 1536 gives
// "1.50kb/s".
QString RateText(unsigned long bytes_per_second) {
  return QString::asprintf("%.2fkb/s", static_cast<double>(bytes_per_second) / 1024.0);
}

}  // namespace

// What a progress record says, copied on the reporting thread.
struct CVekStatusDlg::CVekProgressView {
  int total = 0;
  int maxTotal = 0;
  int current = 0;
  int maxCurrent = 0;
  int status = 0;
  std::string action;

  // Copies every field at once, so the lambda posted to the GUI thread carries values and not the
  // progress object itself.
  explicit CVekProgressView(const CVekUpdateProgress& progress)
      : total(progress.GetTotalProgress()),
        maxTotal(progress.GetMaxTotalProgress()),
        current(progress.GetCurrentProgress()),
        maxCurrent(progress.GetMaxCurrentProgress()),
        status(progress.GetcurrentStatus()),
        action(progress.GetCurrentAction()) {}
};

CVekStatusDlg::CVekStatusDlg(CVekUpdateToolTabCtrl* tabs, QWidget* parent) : CVekConfigDialog(parent), m_pTabs(tabs) {
  setObjectName("statusPage");
  m_pLog = new QPlainTextEdit(this);
  m_pLog->setObjectName("log");
  m_pLog->setReadOnly(true);
  // The log keeps at most kMaxLogLines blocks; Qt drops the oldest ones as new lines arrive.
  m_pLog->setMaximumBlockCount(kMaxLogLines);
  m_pCurrentBar = new QProgressBar(this);
  m_pCurrentBar->setObjectName("currentProgress");
  m_pCurrentBar->setTextVisible(false);
  m_pMarqueeBar = new QProgressBar(this);
  m_pMarqueeBar->setObjectName("marquee");
  m_pMarqueeBar->setTextVisible(false);
  m_pTotalBar = new QProgressBar(this);
  m_pTotalBar->setObjectName("totalProgress");
  m_pTotalBar->setTextVisible(false);
  m_pRate = new QLabel(this);
  m_pRate->setObjectName("rate");
  m_pCheckButton = new QPushButton(VekText(kIdsCheckNowButton), this);
  m_pCheckButton->setObjectName("checkNow");

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_pLog, 1);
  auto* current = new QHBoxLayout;
  current->addWidget(new QLabel(VekText(kIdsCurrentStepLabel), this));
  current->addWidget(m_pCurrentBar, 1);
  current->addWidget(m_pMarqueeBar, 1);
  layout->addLayout(current);
  auto* total = new QHBoxLayout;
  total->addWidget(new QLabel(VekText(kIdsTotalProgressLabel), this));
  total->addWidget(m_pTotalBar, 1);
  layout->addLayout(total);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(new QLabel(VekText(kIdsTransferRateLabel), this));
  bottom->addWidget(m_pRate);
  bottom->addStretch(1);
  bottom->addWidget(m_pCheckButton);
  layout->addLayout(bottom);

  // The busy indicator stays hidden until OnAnalyzeManifest reports analysis; the rate stays empty
  // until the rate thread posts a value.
  m_pMarqueeBar->hide();
  m_pRate->setText("");
  connect(m_pCheckButton, &QPushButton::clicked, this, [this] { CheckNow(); });
}

// Sets m_bClosing first so the rate thread leaves its loop, then aborts the updater's running call
// and stops its callbacks before joining the rate thread and every worker.
CVekStatusDlg::~CVekStatusDlg() {
  m_bClosing = true;
  if (CVekUpdater* updater = m_pTabs->GetUpdater()) {
    updater->AbortCall();
    updater->RemoveUpdateObserver(this);
  }
  if (m_RateThread.joinable()) m_RateThread.join();
  // Workers are joined under the lock, so StartWorker cannot add one meanwhile.
  std::lock_guard lock(m_WorkersLock);
  for (std::thread& worker : m_arrWorkers) {
    if (worker.joinable()) worker.join();
  }
}

void CVekStatusDlg::LoadSettings(CVekPropUpdateTool* model) {
  if (!model) return;
  // `later` is true when the page is loaded again with the model it already holds; the transfer
  // wrappers are then refreshed first.
  const bool later = m_pModel == model;
  m_pModel = model;
  CVekPropInstallerSettings* settings = model->GetPropInstallerSettings();
  if (!settings) return;
  if (later) RefreshTransfers();
  std::string error;
  bool first = false;
  // WireEngine reports through `first` whether this call wired the engine. On failure the page
  // shows the missing-download-folder text when no default directory is set, else the engine's
  // error, and disables the check button.
  if (!m_pTabs->WireEngine(error, first)) {
    AppendLine(settings->GetDefaultDirectory().empty() ? VekText(kIdsNoDownloadFolder) : VekQ(error));
    m_pCheckButton->setEnabled(false);
    return;
  }
  CVekUpdater* updater = m_pTabs->GetUpdater();
  // Observer registration and wrapper caching happen only on the call that wired the engine.
  if (first) {
    m_pTabs->GetEngine()->AddObserver(this);
    RefreshTransfers();
  }
  m_strDistribution = settings->GetDistribution();
  updater->SetSilent(m_nSilent);
  updater->SetUpdateInterval(settings->GetUpdateCheckInterval());
  updater->SetUpdateIntervalManifestFolder(settings->GetUpdateCheckIntervalManifestFolder());
  // Any sync value other than 1 is passed as 0.
  updater->SetSyncActive(settings->GetSyncActive() == 1 ? 1 : 0);
  updater->SetParentDlg(static_cast<QWidget*>(this));
  // Selects what the rate thread samples: "WEB" 1 (FTP), "HTTP" 2, any other kind 0. With 0 no
  // rate is read, so both rates stay 0 and the label falls to "0.00kb/s" after the idle samples.
  m_nRateKind = m_strDistribution == "WEB" ? 1 : m_strDistribution == "HTTP" ? 2 : 0;
  m_pCheckButton->setEnabled(!updater->IsHardWorking());
  // A removable drive is checked when it is inserted, never cyclically.
  if (first && m_strDistribution != "REMOVABLE") {
    updater->StartListentingUpdates();
    m_bArmed = true;
    // The rate thread starts only here, so m_RateThread is joinable only after cyclic listening
    // began.
    m_RateThread = std::thread([this] { RateThread(); });
  }
}

// Returns the loaded model unchanged; the page has no editable values.
CVekPropUpdateTool* CVekStatusDlg::SaveSettings() { return m_pModel; }

// The wrappers take what the configuration says now: the connection page
// may have changed the server or the proxy profile.
void CVekStatusDlg::RefreshTransfers() {
  // For each protocol the mapped configuration replaces the stored one and the wrapper's only when
  // the stored configuration exists and mapping succeeds. The wrapper pointer is cached for the
  // rate thread either way; it stays as before when the model has no FTP or HTTP object.
  if (!m_pModel) return;
  if (CVekFTP* ftp = m_pModel->GetFTP()) {
    CVekFTPConfiguration configuration;
    if (ftp->GetConfiguration() && m_pModel->MapFTPConfiguration(configuration)) {
      *ftp->GetConfiguration() = configuration;
      if (ftp->GetFTPWrapper()) ftp->GetFTPWrapper()->SetConfig(configuration);
    }
    m_pFtpWrapper = ftp->GetFTPWrapper();
  }
  if (CVekHTTP* http = m_pModel->GetHTTP()) {
    CVekHTTPConfiguration configuration;
    if (http->GetHTTPConfiguration() && m_pModel->MapHTTPConfiguration(configuration)) {
      *http->GetHTTPConfiguration() = configuration;
      if (http->GetHTTPWrapper()) http->GetHTTPWrapper()->SetConfig(configuration);
    }
    m_pHttpWrapper = http->GetHTTPWrapper();
  }
}

// Each worker decrements m_nRunningWorkers when its work returns; StopAndWait and RefreshBusy read
// that count, and the destructor joins the kept threads.
void CVekStatusDlg::StartWorker(std::function<void()> work) {
  std::lock_guard lock(m_WorkersLock);
  // Finished workers are collected here.
  std::erase_if(m_arrWorkers, [](std::thread& worker) { return !worker.joinable(); });
  ++m_nRunningWorkers;
  m_arrWorkers.emplace_back([this, work = std::move(work)] {
    work();
    --m_nRunningWorkers;
  });
}

// Requests are dropped when there is no updater or the page is closing, and while m_bBusy is set
// unless the updater reports hard work. The button stays disabled until CheckNowWork's final
// GUI-thread step.
void CVekStatusDlg::CheckNow() {
  CVekUpdater* updater = m_pTabs->GetUpdater();
  if (!updater || m_bClosing) return;
  if (m_bBusy && !updater->IsHardWorking()) return;
  m_bBusy = true;
  m_pCheckButton->setEnabled(false);
  StartWorker([this] { CheckNowWork(); });
}

// Runs on a worker thread. Cyclic checks are blocked for the manual check and unblocked
// afterwards, and the hard-working flag is cleared before the GUI step resets the button and both
// bars.
void CVekStatusDlg::CheckNowWork() {
  CVekUpdater* updater = m_pTabs->GetUpdater();
  CVekPropInstallerSettings* settings = m_pModel->GetPropInstallerSettings();
  updater->BlockUpdateCyclically(true);
  updater->SetDocLanguage(settings->GetSelectedLanguages());
  updater->SetUploadContentFlag(5);
  CVekStringList paths;
  CVekProductUpdateArray updates;
  CVekManifestArray manifests;
  updater->CheckForUpdates(paths, updates, manifests);
  // Found updates are shown but not logged; CompleteUpdateManifest runs only when Update returns
  // more than 1.
  if (!updates.empty()) {
    AppendUpdateLines(updates, false);
    if (updater->Update(updates, 1) > 1) updater->CompleteUpdateManifest(paths);
  } else {
    // The status is read only when the source type matches the distribution: an FTP source for
    // "WEB", an HTTP source for "HTTP"; any other pairing leaves 0.
    int status = 0;
    CVekFileSource* source = updater->GetSource();
    if (auto* ftp = dynamic_cast<CVekFileSourceFtp*>(source); ftp && m_strDistribution == "WEB") {
      status = ftp->GetFTPStatus();
    } else if (auto* http = dynamic_cast<CVekFileSourceHTTP*>(source); http && m_strDistribution == "HTTP") {
      status = http->getHTTPStatus();
    }
    const int connection = source ? source->GetConnectionStatus() : 0;
    QString line;
    bool append = false;
    // A transfer status above 0 wins over the connection status: FTP status 301 with the network
    // up shows the login-failed text, with it down the no-internet text. Status 0 shows
    // no-update-found only when the connection status is 0 or below; otherwise nothing is
    // appended.
    if (status > 0) {
      line = vek::platform::IsNetworkConnected() ? TransferStatusText(status) : VekText(kIdsNoInternetConnection);
      append = true;
    } else if (connection <= 0) {
      line = VekText(kIdsNoUpdateFound);
      append = true;
    }
    if (append) VekOnGuiThread(this, [this, line] { AppendLine(line); });
  }
  CVekUpdater::FreeManifests(manifests);
  updater->BlockUpdateCyclically(false);
  if (settings->GetSyncActive() == 1) updater->SetSyncManual(true);
  updater->SetHardWorking(false);
  VekOnGuiThread(this, [this] {
    m_bBusy = false;
    m_pCheckButton->setEnabled(true);
    m_pCurrentBar->setValue(0);
    m_pTotalBar->setValue(0);
  });
}

// Status 1000 names the source's destination for either protocol, empty when there is no updater
// or source. The HTTP kind then maps only 4 and 404, and every unlisted code of either kind falls
// back to the no-update-found text.
QString CVekStatusDlg::TransferStatusText(int status) const {
  const std::string destination = m_pTabs->GetUpdater() && m_pTabs->GetUpdater()->GetSource()
                                      ? m_pTabs->GetUpdater()->GetSource()->getDestination()
                                      : std::string();
  if (status == 1000) return VekFormat(kIdsDestinationNotCreated, {destination});
  if (m_strDistribution == "HTTP") {
    // CheckNowWork still appends this empty string as an empty log line.
    if (status == 4) return QString();
    if (status == 404) return VekText(kIdsHttpNotFound);
    return VekText(kIdsNoUpdateFound);
  }
  switch (status) {
    case 1: return VekText(kIdsFtpNoHostname);
    case 2: return VekText(kIdsFtpDnsFailed);
    case 3: return VekText(kIdsFtpDnsTimeout);
    case 4:
    case 5: return VekText(kIdsFtpConnectAborted);
    case 6: return VekText(kIdsFtpConnectTimeout);
    case 7: return VekText(kIdsFtpConnectRejected);
    case 8: return VekText(kIdsFtpConnectFailed);
    case 100: return VekText(kIdsFtpTlsInternal);
    case 101: return VekText(kIdsFtpTlsStart);
    case 102: return VekText(kIdsFtpTlsUnexpected);
    case 103: return VekText(kIdsFtpTlsHandshake);
    case 104: return VekText(kIdsFtpTlsNoCertificate);
    case 200: return VekText(kIdsFtpNoGreeting);
    case 201: return VekText(kIdsFtpAuthTlsFailed);
    case 300: return VekText(kIdsFtpBusy);
    case 301: return VekText(kIdsFtpLoginFailed);
    case 400: return VekText(kIdsFtpTransferFailed);
    case 401: return VekText(kIdsFtpUploadFailed);
    case 402: return VekText(kIdsFtpLocalFolderFailed);
    case 403: return VekText(kIdsFtpNoConnection);
    default: return VekText(kIdsNoUpdateFound);
  }
}

// The manifest path is stored even when the request is rejected; only options 0, 1 and 2 start a
// worker.
void CVekStatusDlg::RunParticular(const std::string& manifest_path, int option) {
  m_strParticularManifest = manifest_path;
  if (option != 0 && option != 1 && option != 2) return;
  if (!m_pTabs->GetUpdater() || m_bClosing) return;
  StartWorker([this, manifest_path, option] { RunParticularWork(manifest_path, option); });
}

// Option 1 installs the found updates; option 0 calls UninstallProduct, even with no updates, then
// installs; option 2 updates without downloads. Options 1 and 0 download unless the distribution
// is a removable drive.
void CVekStatusDlg::RunParticularWork(std::string manifest_path, int option) {
  CVekUpdater* updater = m_pTabs->GetUpdater();
  CVekManifestArray manifests;
  CVekProductUpdateArray updates;
  updater->CheckParticularManifest(manifest_path, manifests, updates);
  const int with_downloads = m_strDistribution != "REMOVABLE" ? 1 : 0;
  if (option == 1) {
    if (!updates.empty()) updater->Update(updates, with_downloads);
  } else if (option == 0) {
    updater->UninstallProduct(updates);
    if (!updates.empty()) updater->Update(updates, with_downloads);
  } else if (!updates.empty()) {
    updater->Update(updates, 0);
  }
  CVekUpdater::FreeManifests(manifests);
  VekOnGuiThread(this, [this] { RefreshBusy(); });
}

// Blocks the GUI thread, aborting the updater's call and handling events on each pass, until the
// updater is no longer hard working and no worker runs. m_bClosing stays set, so CheckNow and
// RunParticular start nothing afterwards.
void CVekStatusDlg::StopAndWait() {
  m_bClosing = true;
  CVekUpdater* updater = m_pTabs->GetUpdater();
  while ((updater && updater->IsHardWorking()) || m_nRunningWorkers > 0) {
    if (updater) updater->AbortCall();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Samples the chosen wrapper every kRateIntervalMs and posts the label text each pass, changed or
// not. The loop ends once m_bClosing is set or no wrapper is cached.
void CVekStatusDlg::RateThread() {
  unsigned long down = 0;
  unsigned long up = 0;
  int idle = 0;
  QString text;
  for (;;) {
    CVekFTPWrapper* ftp = m_pFtpWrapper;
    CVekHTTPWrapper* http = m_pHttpWrapper;
    if (!((ftp && !m_bClosing) || (http && (!m_bClosing || m_bBusy)))) break;
    if (m_bClosing) break;
    unsigned long new_down = 0;
    unsigned long new_up = 0;
    bool idle_disabled = false;
    if (m_nRateKind == 1 && ftp) {
      new_down = ftp->GetDownloadRate();
      new_up = ftp->GetUploadRate();
    } else if (m_nRateKind == 2 && http) {
      new_down = http->GetDownloadRate();
      new_up = http->GetUploadRate();
      idle_disabled = http->getDisableIdleCounter();
    }
    // A changed download rate overrides a changed upload rate in the same sample and resets the
    // idle count; an upload change alone also resets it. Still samples add one idle count unless
    // the HTTP wrapper disables it; past kIdleSamples the label shows "0.00kb/s" and the count
    // drops back to kIdleSamples, so each further still sample shows 0 again.
    if (new_up != up) text = RateText(new_up);
    if (new_down != down) {
      text = RateText(new_down);
      idle = 0;
    } else if (new_up == up) {
      if (!idle_disabled) ++idle;
      if (idle > kIdleSamples) {
        text = RateText(0);
        --idle;
      }
    } else {
      idle = 0;
    }
    VekOnGuiThread(this, [this, text] { m_pRate->setText(text); });
    std::this_thread::sleep_for(std::chrono::milliseconds(kRateIntervalMs));
    down = new_down;
    up = new_up;
  }
}

// Keeps the newest line in view and refreshes the busy state and button after each line.
void CVekStatusDlg::AppendLine(const QString& line) {
  m_pLog->appendPlainText(line);
  m_pLog->verticalScrollBar()->setValue(m_pLog->verticalScrollBar()->maximum());
  RefreshBusy();
}

// The button follows the updater alone while m_bBusy also counts running workers, so the button
// can be enabled while CheckNow still drops clicks.
void CVekStatusDlg::RefreshBusy() {
  CVekUpdater* updater = m_pTabs->GetUpdater();
  const bool working = updater && updater->IsHardWorking();
  m_bBusy = working || m_nRunningWorkers > 0;
  m_pCheckButton->setEnabled(updater && !working);
}

// An empty log splits into one empty string, which is dropped so the result is an empty list.
QStringList CVekStatusDlg::GetLogLines() const {
  QStringList lines = m_pLog->toPlainText().split('\n');
  if (lines.size() == 1 && lines.front().isEmpty()) lines.clear();
  return lines;
}

QString CVekStatusDlg::GetRateText() const { return m_pRate->text(); }

// Does nothing when no engine or logger is present.
void CVekStatusDlg::LogMessage(const QString& text) {
  if (CVekEngineHost* engine = m_pTabs->GetEngine()) {
    if (CVekLogger* logger = engine->GetLogger()) logger->PutMessage(kSource, VekStd(text));
  }
}

// Entries without a manifest are skipped. The count is the download list's size, or the install
// list's when nothing is to be downloaded: 0 downloads and 3 installs report 3. Lines are built
// and optionally logged on the calling thread, then appended on the GUI thread.
void CVekStatusDlg::AppendUpdateLines(const CVekProductUpdateArray& updates, bool log) {
  QStringList lines;
  for (const CVekProductUpdate& update : updates) {
    if (!update.pManifest) continue;
    const size_t count = !update.arrDownload.empty() ? update.arrDownload.size() : update.arrInstall.size();
    const CVekProduct& product = update.pManifest->GetProduct();
    lines << VekFormat(kIdsUpdatesAvailable, {static_cast<int>(count), product.GetName()});
  }
  if (log) {
    for (const QString& line : lines) LogMessage(line);
  }
  VekOnGuiThread(this, [this, lines] {
    for (const QString& line : lines) AppendLine(line);
  });
}

// begin forces the current bar to 0 and end to its maximum. The action is appended on begin and
// whenever it differs from the remembered one; begin does not remember it, so the next report
// compares with the action recorded before.
void CVekStatusDlg::ShowProgress(const CVekProgressView& view, bool begin, bool end) {
  m_pTotalBar->setRange(0, view.maxTotal);
  m_pCurrentBar->setRange(0, view.maxCurrent);
  m_pCurrentBar->setValue(begin ? 0 : end ? view.maxCurrent : view.current);
  m_pTotalBar->setValue(view.total);
  if (begin || view.action != m_strLastAction) {
    if (!begin) m_strLastAction = view.action;
    AppendLine(VekQ(view.action));
    LogMessage(VekQ(view.action));
  }
  RefreshBusy();
}

// Makes the logger keep its messages once a download starts; installation start does the same.
void CVekStatusDlg::OnBeginDownload(CVekUpdater*, CVekUpdateProgress*) {
  if (CVekEngineHost* engine = m_pTabs->GetEngine()) {
    if (CVekLogger* logger = engine->GetLogger()) logger->SetKeep(true);
  }
}

// A null progress only sets the logger flag.
void CVekStatusDlg::OnBeginInstallation(CVekUpdater* updater, CVekUpdateProgress* progress) {
  OnBeginDownload(updater, progress);
  if (!progress) return;
  CVekProgressView view(*progress);
  VekOnGuiThread(this, [this, view] { ShowProgress(view, true, false); });
}

void CVekStatusDlg::OnEndInstallation(CVekUpdater*, CVekUpdateProgress* progress) {
  if (!progress) return;
  CVekProgressView view(*progress);
  VekOnGuiThread(this, [this, view] { ShowProgress(view, false, true); });
}

// Shows a copy of the progress on the GUI thread; status 4 also switches to the connection page
// unless the page is closing.
void CVekStatusDlg::OnUpdateProgress(CVekUpdater*, CVekUpdateProgress& progress) {
  CVekProgressView view(progress);
  VekOnGuiThread(this, [this, view] {
    ShowProgress(view, false, false);
    // The connection was lost: the connection page offers the system proxy.
    if (view.status == 4 && !m_bClosing) {
      m_pTabs->setCurrentIndex(CVekUpdateToolTabCtrl::kConnectionSettingsPage);
      m_pTabs->GetConnectionSettingsPage()->NoConnectionPrompt();
    }
  });
}

void CVekStatusDlg::OnUpdateAvailable(CVekUpdater*, const CVekProductUpdateArray& updates) {
  AppendUpdateLines(updates, true);
}

// Marks every error handled. A null exception gives an empty message and the generic engine-error
// path. "-1" appends and logs the server-unreachable text; any other message appends the generic
// text and logs the message itself with each CRLF replaced by "%".
void CVekStatusDlg::OnError(CVekUpdater*, CVekUpdaterException* exception, bool& handled) {
  const std::string message = exception ? exception->GetErrorMessage() : std::string();
  handled = true;
  VekOnGuiThread(this, [this, message] {
    QString text;
    if (message == "-1") {
      text = VekText(kIdsServerUnreachable);
      AppendLine(text);
    } else {
      AppendLine(VekText(kIdsEngineError));
      text = VekQ(message);
    }
    LogMessage(text.replace("\r\n", "%"));
  });
}

// Swaps the current-step bar for the busy indicator while a manifest is analysed, and back when
// `on` is 0.
void CVekStatusDlg::OnAnalyzeManifest(const int& on) {
  const bool analysing = on != 0;
  VekOnGuiThread(this, [this, analysing] {
    m_pCurrentBar->setVisible(!analysing);
    m_pMarqueeBar->setVisible(analysing);
    // A range of 0..0 makes the bar a busy indicator.
    m_pMarqueeBar->setRange(0, analysing ? 0 : 100);
  });
}

/*
 * Owns the main dialog and the tray icon with its menu, and routes the menu's commands to showing
 * the dialog, closing the tool and the About box. SetSilent has to come before Create: a silent
 * start builds no menu, and ShowDialog then does nothing. Create builds the menu that
 * CreateTrayIcon attaches, so Create runs before AddTrayIcon if the icon is to get a context menu.
 * CloseTool shuts the parts down in a fixed order before it leaves the event loop.
 */
#include "app/MainWindow.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QTimer>

#include <memory>

#include "app/VekAppMessages.h"
#include "app/VekAppText.h"
#include "app/VekStatusDlg.h"
#include "app/VekUpdateToolDlg.h"
#include "app/VekUpdateToolTabCtrl.h"
#include "config/VekPropUpdateTool.h"
#include "engine/VekLogger.h"
#include "engine/VekUpdater.h"
#include "frontend/VekEngineHost.h"
#include "resources/VekResourceIds.h"

CMainWindow::CMainWindow(std::unique_ptr<CVekPropUpdateTool> model, CVekQtQuestions* questions, QObject* parent)
    : QObject(parent), m_pDialog(std::make_unique<CVekUpdateToolDlg>(std::move(model))), m_pQuestions(questions) {}

CMainWindow::~CMainWindow() {
  RemoveTrayIcon();
  // The menu is created without a parent, so it is deleted here by hand. The icon that uses it as
  // its context menu is removed first.
  delete m_pTrayMenu;
}

void CMainWindow::Create() {
  if (!m_nSilent) {
    m_pTrayMenu = new QMenu();
    m_pTrayMenu->setObjectName("trayMenu");
    m_pShow = m_pTrayMenu->addAction(VekText(kIdsTrayMenuShow), this, [this] { ShowDialog(); });
    m_pClose = m_pTrayMenu->addAction(VekText(kIdsTrayMenuClose), this, [this] { CloseTool(); });
    m_pTrayMenu->addSeparator();
    m_pAbout = m_pTrayMenu->addAction(VekText(kIdsTrayMenuAbout), this, [this] { About(); });
  }
  // The silent flag reaches both the dialog and its tabs, and the About signal is connected,
  // before InitDialog runs.
  m_pDialog->SetSilent(m_nSilent);
  m_pDialog->GetTabs()->SetSilent(m_nSilent);
  connect(m_pDialog.get(), &CVekUpdateToolDlg::AboutRequested, this, [this] { About(); });
  m_pDialog->InitDialog();
  if (m_pDialog->GetShowAtStart()) m_pDialog->show();
}

bool CMainWindow::AddTrayIcon(const std::string& tip) {
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    CreateTrayIcon(tip);
    return true;
  }
  // Without a notification area the tool would run unseen: the dialog
  // stands in for the icon.
  const QString why = VekText(kIdsNoNotificationArea);
  CVekUpdateToolTabCtrl* tabs = m_pDialog->GetTabs();
  tabs->GetStatusPage()->AppendLine(why);
  if (CVekEngineHost* engine = tabs->GetEngine()) {
    if (CVekLogger* logger = engine->GetLogger()) logger->PutMessage("CMainWindow", VekStd(why));
  }
  m_pDialog->show();
  // A session's panel may come up after its autostart programs.
  auto* timer = new QTimer(this);
  // The elapsed time sits in a shared counter because the lambda is copied into the connection.
  // With 500 ms ticks and a 30000 ms limit, the timer gives up after 60 ticks.
  auto waited = std::make_shared<int>(0);
  connect(timer, &QTimer::timeout, this, [this, timer, waited, tip] {
    *waited += kTrayPollMs;
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
      CreateTrayIcon(tip);
      timer->deleteLater();
    } else if (*waited >= kTrayWaitMs) {
      timer->deleteLater();
    }
  });
  timer->start(kTrayPollMs);
  return false;
}

void CMainWindow::CreateTrayIcon(const std::string& tip) {
  // Guards against a second icon if the icon is requested again after one already exists.
  if (m_pTrayIcon) return;
  m_pTrayIcon = new QSystemTrayIcon(VekToolIcon(), this);
  m_pTrayIcon->setObjectName("trayIcon");
  m_pTrayIcon->setToolTip(VekQ(tip));
  if (m_pTrayMenu) m_pTrayIcon->setContextMenu(m_pTrayMenu);
  connect(m_pTrayIcon, &QSystemTrayIcon::activated, this, &CMainWindow::OnTrayActivated);
  m_pTrayIcon->show();
}

void CMainWindow::RemoveTrayIcon() {
  if (!m_pTrayIcon) return;
  m_pTrayIcon->hide();
  delete m_pTrayIcon;
  m_pTrayIcon = nullptr;
}

void CMainWindow::OnTrayActivated(QSystemTrayIcon::ActivationReason reason) {
  if (reason == QSystemTrayIcon::DoubleClick) ShowDialog();
}

void CMainWindow::ShowDialog() {
  if (m_nSilent) return;
  m_pDialog->show();
  m_pDialog->raise();
  m_pDialog->activateWindow();
}

bool CMainWindow::CloseTool() {
  if (VekMessageBox(nullptr, VekText(kIdsCloseToolQuestion), VekText(kIdsConfirmCaption), CVekBoxButtons::kYesNo,
                    CVekBoxIcon::kExclamation) != CVekBoxAnswer::kYes) {
    return false;
  }
  m_pDialog->hide();
  CVekUpdateToolTabCtrl* tabs = m_pDialog->GetTabs();
  // From here on no question waits for an answer.
  if (m_pQuestions) m_pQuestions->Close();
  if (CVekUpdater* updater = tabs->GetUpdater()) {
    // The updater is told to stop synchronising and to stop listening before the status page is
    // stopped and waited for.
    updater->SetSyncStop(1);
    updater->StopListentingUpdates();
  }
  tabs->GetStatusPage()->StopAndWait();
  QCoreApplication::exit(0);
  return true;
}

void CMainWindow::About() {
  CAboutDlg about(VekDisplayToolName(*m_pDialog->GetTabs()->GetModel()), m_pDialog.get());
  about.exec();
}

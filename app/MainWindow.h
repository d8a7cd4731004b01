// The tray side of the application: the notification-area icon with its
// menu (show, close the tool, About), the main dialog, and the close
// command that ends the tool in order.
#pragma once

#include <QObject>
#include <QSystemTrayIcon>

#include <memory>
#include <string>

class CVekPropUpdateTool;
class CVekQtQuestions;
class CVekUpdateToolDlg;
class QAction;
class QMenu;

class CMainWindow : public QObject {
  Q_OBJECT

 public:
  explicit CMainWindow(std::unique_ptr<CVekPropUpdateTool> model, CVekQtQuestions* questions = nullptr,
                       QObject* parent = nullptr);
  ~CMainWindow() override;

  // The tray menu (unless silent) and the main dialog with its start
  // (shown at start only when the configuration asks for it).
  void Create();
  // How long a start without a notification area waits for one to appear
  // (a panel started in the same session moments later), and how often it
  // looks.
  static constexpr int kTrayWaitMs = 30000;
  static constexpr int kTrayPollMs = 500;

  // Adds the icon to the notification area. False when the desktop has
  // none: the main dialog is shown instead and the log says why; the icon
  // is added when a notification area appears within kTrayWaitMs.
  bool AddTrayIcon(const std::string& tip);
  void RemoveTrayIcon();

  // The menu's commands.
  void ShowDialog();
  // Asks, then ends the tool: hides the dialog, stops the synchronisation,
  // aborts and waits for the update work, and leaves the event loop with 0.
  // False when the user said No.
  bool CloseTool();
  void About();

  void SetSilent(int silent) { m_nSilent = silent; }
  CVekUpdateToolDlg* GetDialog() const { return m_pDialog.get(); }
  QMenu* GetTrayMenu() const { return m_pTrayMenu; }
  QSystemTrayIcon* GetTrayIcon() const { return m_pTrayIcon; }
  QAction* GetShowAction() const { return m_pShow; }
  QAction* GetCloseAction() const { return m_pClose; }
  QAction* GetAboutAction() const { return m_pAbout; }

 private:
  void OnTrayActivated(QSystemTrayIcon::ActivationReason reason);
  void CreateTrayIcon(const std::string& tip);

  std::unique_ptr<CVekUpdateToolDlg> m_pDialog;
  CVekQtQuestions* m_pQuestions;
  QMenu* m_pTrayMenu = nullptr;
  QSystemTrayIcon* m_pTrayIcon = nullptr;
  QAction* m_pShow = nullptr;
  QAction* m_pClose = nullptr;
  QAction* m_pAbout = nullptr;
  int m_nSilent = 0;
};

#include "app/VekUpdateToolApp.h"

#include <QApplication>
#include <QGuiApplication>

#include <cstdio>

#include "app/MainWindow.h"
#include "app/VekAppMessages.h"
#include "app/VekAppText.h"
#include "app/VekStatusDlg.h"
#include "app/VekUpdateToolDlg.h"
#include "app/VekUpdateToolTabCtrl.h"
#include "config/VekPropUpdateTool.h"
#include "engine/VekUpdateUtils.h"
#include "engine/VekUpdater.h"
#include "platform/context.h"
#include "platform/paths.h"
#include "platform/resources.h"
#include "resources/VekResourceIds.h"

namespace {

// A message of the start that ends the tool. It also goes to standard error:
// on a display nobody sees (Qt's offscreen platform) no box is shown, as
// nobody could answer it.
void StartupMessage(const QString& text, const QString& caption, CVekBoxIcon icon) {
  std::fprintf(stderr, "%s: %s\n", caption.toUtf8().constData(), text.toUtf8().constData());
  const QString platform = QGuiApplication::platformName();
  if (platform == "offscreen" || platform == "minimal") return;
  VekMessageBox(nullptr, text, caption, CVekBoxButtons::kOk, icon);
}

}  // namespace

CVekUpdateToolApp::CVekUpdateToolApp() = default;

CVekUpdateToolApp::~CVekUpdateToolApp() {
  // The graph goes before the question handler it may still use.
  m_pMainWindow.reset();
  if (m_pQuestions) vek::platform::SetMessageBoxHandler(nullptr);
}

std::string CVekUpdateToolApp::InstanceLockPath(const std::string& tool_name) {
  const auto context = vek::platform::CVekContext::Current();
  return vek::platform::JoinPath(vek::platform::JoinPath(context->GetMachineDataFolder(), "Varnholt"),
                                 tool_name + ".instance.lock");
}

bool CVekUpdateToolApp::InitInstance(std::unique_ptr<CVekPropUpdateTool> model) {
  std::string tool_name;
  CVekUpdateUtils::GetToolName(tool_name);
  if (tool_name.empty()) tool_name = "VekUpdateTool";

  // Every text, the failure of the others included, needs the English module.
  if (!vek::platform::LoadResourceModule(vek::platform::kEnglishResourceModule)) {
    StartupMessage(QString("Unable to load the language module %1%2.")
                       .arg(QString::fromUtf8(vek::platform::kEnglishResourceModule.data(),
                                              vek::platform::kEnglishResourceModule.size()),
                            QString::fromUtf8(vek::platform::kResourceModuleExtension.data(),
                                              vek::platform::kResourceModuleExtension.size())),
                   VekQ(tool_name), CVekBoxIcon::kError);
    m_nExitCode = kExitNoLanguageModule;
    return false;
  }

  // One instance on the machine, whichever user or session started it. The
  // lock is taken before anything reads or writes the configuration, so a
  // second start changes nothing.
  m_pLock = std::make_unique<vek::platform::CVekInstanceLock>(InstanceLockPath(tool_name));
  if (!m_pLock->TryLock()) {
    if (!m_pLock->IsBusy()) std::fprintf(stderr, "%s\n", m_pLock->GetError().c_str());
    StartupMessage(VekText(kIdsAnotherInstanceRunning), VekQ(tool_name), CVekBoxIcon::kNone);
    m_nExitCode = kExitAnotherInstance;
    return false;
  }

  m_pQuestions = std::make_unique<CVekQtQuestions>();
  vek::platform::SetMessageBoxHandler(m_pQuestions.get());
  if (!model) model = std::make_unique<CVekPropUpdateTool>(CVekPropStartup{true, true, false});
  m_pMainWindow = std::make_unique<CMainWindow>(std::move(model), m_pQuestions.get());
  m_pMainWindow->SetSilent(m_nSilent);
  m_pMainWindow->Create();
  CVekUpdateToolTabCtrl* tabs = m_pMainWindow->GetDialog()->GetTabs();
  m_pMainWindow->AddTrayIcon(VekDisplayToolName(*tabs->GetModel()));
  return true;
}

int CVekUpdateToolApp::ExitInstance() {
  if (m_pMainWindow) m_pMainWindow->RemoveTrayIcon();
  m_pLock.reset();
  return m_nExitCode;
}

int VekUpdateToolMain(int argc, char** argv) {
  QApplication application(argc, argv);
  // The tool lives in the notification area: hiding its last window does
  // not end it.
  QApplication::setQuitOnLastWindowClosed(false);
  CVekUpdateToolApp tool;
  if (!tool.InitInstance()) return tool.GetExitCode();
  const int code = QApplication::exec();
  tool.ExitInstance();
  return code;
}

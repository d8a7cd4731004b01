// The tray application: start-up in order (the English language module, one
// instance on the whole machine, the settings model read from the tool's
// configuration, the main dialog whose Status page wires the update engine,
// the tray icon) and the end (icon removed, lock released, then the whole
// graph destroyed).
//
// The QApplication exists before the object is used; everything runs on its
// thread.
#pragma once

#include <memory>
#include <string>

#include "platform/instance_lock.h"

class CMainWindow;
class CVekPropUpdateTool;
class CVekQtQuestions;

class CVekUpdateToolApp {
 public:
  // The exit codes of a start that ends at once.
  static constexpr int kExitAnotherInstance = 4;
  static constexpr int kExitNoLanguageModule = 5;

  CVekUpdateToolApp();
  ~CVekUpdateToolApp();
  CVekUpdateToolApp(const CVekUpdateToolApp&) = delete;
  CVekUpdateToolApp& operator=(const CVekUpdateToolApp&) = delete;

  // True: run the event loop. False: end at once with GetExitCode(). `model`
  // replaces the model read from the configuration (tests).
  bool InitInstance(std::unique_ptr<CVekPropUpdateTool> model = nullptr);
  // Removes the tray icon and releases the instance lock.
  int ExitInstance();
  int GetExitCode() const { return m_nExitCode; }
  CMainWindow* GetMainWindow() const { return m_pMainWindow.get(); }

  // The single-instance lock file of a tool name.
  static std::string InstanceLockPath(const std::string& tool_name);

 private:
  std::unique_ptr<CVekQtQuestions> m_pQuestions;
  std::unique_ptr<vek::platform::CVekInstanceLock> m_pLock;
  std::unique_ptr<CMainWindow> m_pMainWindow;
  int m_nSilent = 0;
  int m_nExitCode = 0;
};

// The launcher's entry point: the QApplication, the start, the event loop.
int VekUpdateToolMain(int argc, char** argv);

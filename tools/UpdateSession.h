// What "vekupdate update", "cycle" and "uninstall" share: the engine built
// from command-line options as the desktop application builds it from its
// settings, a console observer and a console question handler.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/VekLogger.h"
#include "engine/VekUpdateStrategy.h"
#include "engine/VekUpdater.h"
#include "platform/message_box.h"
#include "engine/VekFileSource.h"
#include "tools/Command.h"

// Options every engine command takes (see kEngineOptionsHelp).
extern const std::vector<std::string> kEngineValueOptions;
extern const std::vector<std::string> kEngineSwitches;
extern const char* kEngineOptionsHelp;

// Prints the engine's notifications: each step on its own line, a progress
// bar for transfers when standard output is a terminal. Also writes them to
// the tool's log file. Called on the updater's working thread.
class CVekConsoleObserver final : public CVekUpdateObserver {
 public:
  CVekConsoleObserver(CVekLogger* logger, bool quiet);
  void OnBeginDownload(CVekUpdater*, CVekUpdateProgress* progress) override;
  void OnBeginInstallation(CVekUpdater*, CVekUpdateProgress* progress) override;
  void OnEndInstallation(CVekUpdater*, CVekUpdateProgress* progress) override;
  void OnUpdateAvailable(CVekUpdater*, const CVekProductUpdateArray& updates) override;
  void OnBeginUpdate(CVekUpdater*) override;
  void OnEndUpdate(CVekUpdater*) override;
  void OnUpdateProgress(CVekUpdater*, CVekUpdateProgress& progress) override;
  void OnError(CVekUpdater*, CVekUpdaterException* exception, bool& handled) override;

 private:
  void Line(const std::string& text);
  CVekLogger* m_pLogger;
  bool m_bQuiet;
  bool m_bTerminal;
  bool m_bBarShown = false;
  std::string m_strLastAction;
};

// Answers the engine's questions: always yes with --yes, else a y/N prompt
// on a terminal, else no.
class CVekConsoleQuestions : public vek::platform::IVekMessageBox {
 public:
  explicit CVekConsoleQuestions(bool always_yes) : m_bAlwaysYes(always_yes) {}
  bool AskYesNo(const std::string& text, const std::string& caption, void* owner) override;

 private:
  bool m_bAlwaysYes;
};

// The engine of one command run.
class CVekUpdateSession {
 public:
  ~CVekUpdateSession();
  // Builds source, strategy, logger and updater from the options; false
  // with `error` on a bad option.
  bool Build(const CVekArgs& args, std::string& error);

  CVekUpdater& Updater() { return *m_pUpdater; }
  CVekLogger& Logger() { return *m_pLogger; }

 private:
  std::unique_ptr<CVekFileSource> m_pSource;
  std::unique_ptr<CVekUpdateStrategy> m_pStrategy;
  std::unique_ptr<CVekLogger> m_pLogger;
  std::unique_ptr<CVekConsoleObserver> m_pObserver;
  std::unique_ptr<CVekConsoleQuestions> m_pQuestions;
  std::unique_ptr<CVekUpdater> m_pUpdater;
};

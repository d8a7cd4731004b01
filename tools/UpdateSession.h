// What "vekupdate check", "update" and "cycle" share: the options that
// describe the distribution and the installation, declared once on each
// command's parser and turned into the engine's settings; and, for update and
// cycle, the engine of one run (CVekEngineHost) with a console observer
// and a console question handler.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/VekUpdater.h"
#include "platform/message_box.h"
#include "frontend/VekEngineHost.h"
#include "tools/Command.h"
#include "tools/FtpServerOptions.h"
#include "tools/HttpServerOptions.h"

// The options of the engine commands as parsed.
struct CVekMachineConfiguration;

struct CVekEngineOptions {
  // Empty: not given (the configuration's, else FOLDER).
  std::string distribution;
  std::vector<std::string> paths;
  std::optional<std::string> drive;
  // --distribution HTTP: the server, and the server folder of the installers
  // (unset: "/Downloadfiles/").
  CVekHttpServerOptions server;
  // --distribution WEB: the FTP server, its shared options read from
  // `server` (see FtpServerOptions.h).
  CVekFtpServerOptions ftp;
  std::optional<std::string> installer_folder;
  std::string download_dir;
  std::vector<std::string> languages;  // repeated and comma lists accumulate
  std::string default_language;
  std::string install_source;
  bool partial = false;
  bool yes = false;
  bool silent = false;
  bool download_only = false;
  bool allow_unverified = false;
  bool quiet = false;
  // --no-config: the workstation's configuration is not read.
  bool no_config = false;
  // Reading the configuration may apply the enhancement file and store
  // what the overwrite file imposes (update, cycle), as the desktop tool's
  // start does; check and upload-logs change nothing.
  bool apply_configuration = false;

  // The source and selection options (check, update, cycle). `required`:
  // --download-dir must be given, and --path too for every kind but HTTP
  // (check, which reads no registry).
  void DeclareSource(CLI::App& app, bool required);
  // The distribution kind and the server options alone (upload-logs).
  void DeclareServer(CLI::App& app);
  // The installation options (update, cycle).
  void DeclareInstallation(CLI::App& app);
  // The engine's settings; the registry fills what update and cycle leave out
  // (`registry_defaults`: download folder, languages, default language, tool
  // name). False with `error` for a combination the parser cannot judge.
  // For HTTP the server's password may be asked on the terminal here.
  bool ToSettings(bool registry_defaults, CVekUpdateSettings& settings, std::string& error) const;
  // Only the source's kind and server (upload-logs): no download folder
  // needed. False with `error` as above.
  bool ToSourceSettings(CVekFileSourceSettings& source, std::string& error) const;
  // The configuration's interval of the cyclic check (0 four hours, 1
  // once, 2 daily), or nullopt when there is none or it is not read.
  std::optional<unsigned int> ConfiguredInterval() const;

 private:
  // The configuration (read once; empty with --no-config).
  const CVekMachineConfiguration& Configuration() const;
  bool ToSourceSettingsWith(const CVekMachineConfiguration& config, CVekFileSourceSettings& source,
                            std::string& error) const;
  mutable std::shared_ptr<CVekMachineConfiguration> m_pConfiguration;
  bool m_bPathRequired = false;
};

// Footer of update's and cycle's help: the folder and server layouts and
// the log.
extern const char* kEngineLayoutHelp;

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

// The engine of one update or cycle run: the runner, the console observer
// registered with its updater, the question handler installed.
class CVekUpdateSession {
 public:
  ~CVekUpdateSession();
  // Builds the engine from the options; false with `error` when they
  // cannot work.
  bool Build(const CVekEngineOptions& options, std::string& error);

  CVekUpdater& Updater() { return m_Host.GetUpdater(); }
  CVekLogger* Logger() { return m_Host.GetLogger(); }

 private:
  // Declared first: outlive the host, whose updater calls them.
  std::unique_ptr<CVekConsoleObserver> m_pObserver;
  std::unique_ptr<CVekConsoleQuestions> m_pQuestions;
  CVekEngineHost m_Host;
};

// The end of a check, update or cycle pass in words: the cause on standard
// error when not every manifest was checked. Returns the exit status for it
// (kExitOk when everything was checked).
int ReportCheckFailure(CVekCheckFailure failure, const std::string& text, size_t checked);

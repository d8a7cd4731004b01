// The one path from settings to a running update engine, for every front
// end (the command-line tool's check, update, cycle and upload-logs, the
// tray application): the file source of the distribution (over wrappers of
// its own, or over the transfer holders a settings model lends), the
// strategy (full or partial), an optional log, the updater wired to them
// with the synchronisation when asked for, the language module of the
// default language and the front end's question handler. Front ends differ
// only in their observers and their question handler.
//
// Ownership: the host owns source, strategy, logger and updater; observers,
// question handler and borrowed holders stay with the front end and must
// outlive the host. The download folder belongs to the settings: the host
// makes it absolute once and every part gets it from there.
//
// Threads: built, re-wired and destroyed on the front end's thread; the
// updater's own rules apply to everything else.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/VekFileSource.h"
#include "engine/VekLogger.h"
#include "engine/VekUpdateStrategy.h"
#include "engine/VekUpdater.h"
#include "platform/message_box.h"
#include "sources/VekFileSourceFactory.h"

class CVekPropUpdateTool;

struct CVekUpdateSettings {
  CVekFileSourceSettings source;      // its download folder is the updater's too (required)
  bool bPartial = false;              // the partial strategy instead of the full one
  std::vector<std::string> arrLanguages;  // the selected document languages
  std::string strDefaultLanguage;     // passed to installers as /LANGUAGE; picks the language module
  std::string strInstallSource;       // passed to installers as /INSTALLSOURCE
  bool bDownloadOnly = false;
  bool bAutoInstallation = false;     // download and install without asking
  bool bSilent = false;               // unattended: no questions, aggregated exit code
  bool bRunUnverified = false;        // also run installers with checksum "NO"
  bool bSynchronisation = false;      // the updater gets the folder synchronisation (not started)
  std::string strToolName = "VekUpdateTool";  // captions of the questions
  std::string strLogTitle;            // header of a kept log; empty: no log
  // Build makes the module of the default language current (English when
  // there is none); a front end that picks the module itself says false.
  bool bLoadLanguageModule = true;
};

// Transfer holders of a settings model that the engine uses instead of
// wrappers of its own: the source of the configured server distribution and
// the synchronisation. Null members: none lent.
struct CVekBorrowedTransfers {
  CVekHTTPConfiguration* pHttpConfiguration = nullptr;
  CVekHTTPWrapper* pHttpWrapper = nullptr;
  CVekFTPWrapper* pFtpWrapper = nullptr;

  // The holders of `model`, created from its selected servers when it has
  // none yet (a model read without its engine).
  static CVekBorrowedTransfers Of(CVekPropUpdateTool& model);
};

class CVekEngineHost {
 public:
  CVekEngineHost() = default;
  // Removes the question handler and the observers, stops the cyclic check,
  // joins the updater's threads, closes the log.
  ~CVekEngineHost();
  CVekEngineHost(const CVekEngineHost&) = delete;
  CVekEngineHost& operator=(const CVekEngineHost&) = delete;

  // Builds the engine; false with `error` when the settings cannot work (no
  // download folder). Once per host. Loads the language module of the
  // default language (English when there is none for it).
  bool Build(const CVekUpdateSettings& settings, std::string& error, const CVekBorrowedTransfers& borrowed = {});
  // A new source and settings for the same updater (the configuration
  // changed): the old source is detached from the updater before it goes.
  // `borrowed`, when given, replaces the holders lent at Build (the
  // front end's model built them anew).
  bool Rewire(const CVekUpdateSettings& settings, std::string& error, const CVekBorrowedTransfers* borrowed = nullptr);

  // Registered with the updater until the host goes.
  void AddObserver(CVekUpdateObserver* observer);
  // Answers the engine's questions until the host goes (null: none).
  void SetQuestionHandler(vek::platform::IVekMessageBox* questions);

  CVekUpdater& GetUpdater() { return *m_pUpdater; }
  CVekFileSource& GetSource() { return *m_pSource; }
  CVekUpdateStrategy& GetStrategy() { return *m_pStrategy; }
  // Null without a log title.
  CVekLogger* GetLogger() { return m_pLogger.get(); }
  const CVekUpdateSettings& GetSettings() const { return m_Settings; }

 private:
  bool MakeSource(const CVekUpdateSettings& settings, std::string& error);
  void ApplySettings();

  CVekUpdateSettings m_Settings;
  CVekBorrowedTransfers m_Borrowed;
  std::vector<CVekUpdateObserver*> m_arrObservers;
  vek::platform::IVekMessageBox* m_pQuestions = nullptr;
  std::unique_ptr<CVekFileSource> m_pSource;
  std::unique_ptr<CVekUpdateStrategy> m_pStrategy;
  std::unique_ptr<CVekLogger> m_pLogger;
  std::unique_ptr<CVekUpdater> m_pUpdater;
};

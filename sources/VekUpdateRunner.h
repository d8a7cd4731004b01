// One update engine built from one settings struct: the file source (through
// CVekFileSourceFactory), the strategy (full or partial), an optional log and
// the updater wired to them. Every front end builds its engine here (the
// command-line tool's check, update and cycle, the tray application), so they
// check and update the same way; the pass itself is CVekUpdater::RunPass and
// the check half CVekUpdater::CheckManifests.
//
// Ownership: the runner owns source, strategy, logger and updater; observers
// and question handlers stay with the front end, which removes its observers
// before the runner goes. Threads: built and destroyed on the front end's
// thread; the updater's own rules apply to everything else.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/VekFileSource.h"
#include "engine/VekLogger.h"
#include "engine/VekUpdateStrategy.h"
#include "engine/VekUpdater.h"
#include "sources/VekFileSourceFactory.h"

struct CVekUpdateSettings {
  CVekFileSourceSettings source;      // its download folder is the updater's too (required)
  bool bPartial = false;              // the partial strategy instead of the full one
  std::vector<std::string> arrLanguages;  // the selected document languages
  std::string strDefaultLanguage;     // passed to installers as /LANGUAGE
  std::string strInstallSource;       // passed to installers as /INSTALLSOURCE
  bool bDownloadOnly = false;
  bool bAutoInstallation = false;     // download and install without asking
  bool bSilent = false;               // unattended: no questions, aggregated exit code
  bool bRunUnverified = false;        // also run installers with checksum "NO"
  std::string strToolName = "VekUpdateTool";  // captions of the questions
  std::string strLogTitle;            // header of a kept log; empty: no log
};

class CVekUpdateRunner {
 public:
  CVekUpdateRunner() = default;
  // Stops the cyclic check, joins the updater's threads, closes the log.
  ~CVekUpdateRunner();
  CVekUpdateRunner(const CVekUpdateRunner&) = delete;
  CVekUpdateRunner& operator=(const CVekUpdateRunner&) = delete;

  // Builds the engine; false with `error` when the settings cannot work (no
  // download folder). Once per runner.
  bool Build(const CVekUpdateSettings& settings, std::string& error);

  CVekUpdater& GetUpdater() { return *m_pUpdater; }
  CVekFileSource& GetSource() { return *m_pSource; }
  CVekUpdateStrategy& GetStrategy() { return *m_pStrategy; }
  // Null without a log title.
  CVekLogger* GetLogger() { return m_pLogger.get(); }
  const CVekUpdateSettings& GetSettings() const { return m_Settings; }

 private:
  CVekUpdateSettings m_Settings;
  std::unique_ptr<CVekFileSource> m_pSource;
  std::unique_ptr<CVekUpdateStrategy> m_pStrategy;
  std::unique_ptr<CVekLogger> m_pLogger;
  std::unique_ptr<CVekUpdater> m_pUpdater;
};

/*
 * Builds and owns one update engine. From the settings it creates the file source, the update
 * strategy, an optional logger and the CVekUpdater, which is handed raw pointers to the source and
 * strategy. Build must succeed once before the engine is used. The destructor stops and joins the
 * updater's threads, releases it, then closes the logger.
 */
#include "sources/VekUpdateRunner.h"

#include "platform/paths.h"

CVekUpdateRunner::~CVekUpdateRunner() {
  // The updater is stopped, joined and released in the body, while the source and strategy it
  // points to are still alive, since members are destroyed only after the body.
  if (m_pUpdater) {
    m_pUpdater->StopListentingUpdates();
    m_pUpdater->JoinThreads();
  }
  m_pUpdater.reset();
  if (m_pLogger) m_pLogger->Close();
}

bool CVekUpdateRunner::Build(const CVekUpdateSettings& settings, std::string& error) {
  // A second Build is refused and leaves the existing engine and its settings untouched.
  if (m_pUpdater) {
    error = "the engine is already built";
    return false;
  }
  if (settings.source.strDownloadDir.empty()) {
    error = "no download folder";
    return false;
  }
  m_Settings = settings;
  // Folders given relative to the current folder (a command line) are made
  // absolute once, so that every later comparison and path agrees.
  m_Settings.source.strDownloadDir = vek::platform::MakeAbsolute(settings.source.strDownloadDir);
  // Server folders of a network distribution are not local paths.
  if (m_Settings.source.eKind != CVekDistributionKind::kHttp && m_Settings.source.eKind != CVekDistributionKind::kWeb) {
    for (std::string& path : m_Settings.source.arrPaths) path = vek::platform::MakeAbsolute(path);
  }
  // This refers into m_Settings, so the source, strategy and updater all receive the absolute
  // folder.
  const std::string& download_dir = m_Settings.source.strDownloadDir;
  m_pSource = CVekFileSourceFactory::Create(m_Settings.source);
  if (!m_pSource) {
    error = "unknown distribution kind";
    return false;
  }
  if (settings.bPartial) m_pStrategy = std::make_unique<CVekPartialUpdateStrategy>(download_dir);
  else m_pStrategy = std::make_unique<CVekFullUpdateStrategy>(download_dir);
  // Without a log title no logger is made, and the destructor then skips Close.
  if (!settings.strLogTitle.empty()) {
    m_pLogger = std::make_unique<CVekLogger>(settings.strLogTitle);
    m_pLogger->SetKeep(true);
  }

  m_pUpdater = std::make_unique<CVekUpdater>(m_pSource.get(), download_dir, m_pStrategy.get(), std::string());
  m_pUpdater->SetDownloadDir(download_dir);
  m_pUpdater->SetToolname(settings.strToolName);
  m_pUpdater->SetDocLanguage(settings.arrLanguages);
  m_pUpdater->SetDefaultLanguage(settings.strDefaultLanguage);
  m_pUpdater->SetInstallSource(settings.strInstallSource);
  m_pUpdater->SetDownloadOnly(settings.bDownloadOnly);
  m_pUpdater->SetAutoInstallation(settings.bAutoInstallation);
  // The flag is passed as 1 or 0.
  m_pUpdater->SetSilent(settings.bSilent ? 1 : 0);
  m_pUpdater->SetRunUnverifiedInstallers(settings.bRunUnverified);
  return true;
}

/*
 * Turns update settings into a running engine and tears it down in reverse. Build makes the source
 * through MakeSource, then creates the strategy, the optional logger and the updater, and pushes
 * the settings with ApplySettings. Rewire swaps only the source and reapplies the settings to the
 * existing updater. Build must come first: Rewire fails before it, and AddObserver ignores calls
 * made before it. The destructor stops the updater before anything it uses is destroyed.
 */
#include "frontend/VekEngineHost.h"

#include "config/VekFTP.h"
#include "config/VekHTTP.h"
#include "config/VekPropUpdateTool.h"
#include "platform/paths.h"
#include "platform/resources.h"
#include "platform/strings.h"
#include "resources/VekLanguageModules.h"
#include "sync/VekSyncCloud.h"

CVekBorrowedTransfers CVekBorrowedTransfers::Of(CVekPropUpdateTool& model) {
  // Missing configurations are created from the model first; a holder that is still null
  // afterwards leaves its members null.
  if (!model.GetHTTP()) model.SetHTTPConfiguration();
  if (!model.GetFTP()) model.SetFTPConfiguration();
  CVekBorrowedTransfers borrowed;
  if (CVekHTTP* http = model.GetHTTP()) {
    borrowed.pHttpConfiguration = http->GetHTTPConfiguration();
    borrowed.pHttpWrapper = http->GetHTTPWrapper();
  }
  if (CVekFTP* ftp = model.GetFTP()) borrowed.pFtpWrapper = ftp->GetFTPWrapper();
  return borrowed;
}

CVekEngineHost::~CVekEngineHost() {
  // The global handler is cleared only if this host installed one, so it never points at the front
  // end's object after the host is gone.
  if (m_pQuestions) vek::platform::SetMessageBoxHandler(nullptr);
  if (m_pUpdater) {
    // Listening is stopped and the threads are joined before observers are removed, so no thread
    // notifies an observer during removal.
    m_pUpdater->StopListentingUpdates();
    m_pUpdater->JoinThreads();
    for (CVekUpdateObserver* observer : m_arrObservers) m_pUpdater->RemoveUpdateObserver(observer);
  }
  // The updater first: its synchronisation and threads use the source, the
  // strategy and the borrowed holders.
  m_pUpdater.reset();
  // The updater is already gone here; the logger, strategy and source are then destroyed in
  // reverse order of declaration.
  if (m_pLogger) m_pLogger->Close();
}

bool CVekEngineHost::MakeSource(const CVekUpdateSettings& settings, std::string& error) {
  // The check comes before m_Settings is assigned, so on failure the previous settings stay in
  // place.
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
  // The borrowed wrappers may be null; the factory receives them as they are.
  m_pSource = CVekFileSourceFactory::Create(m_Settings.source, m_Borrowed.pHttpWrapper, m_Borrowed.pFtpWrapper);
  if (!m_pSource) {
    error = "unknown distribution kind";
    return false;
  }
  return true;
}

bool CVekEngineHost::Build(const CVekUpdateSettings& settings, std::string& error,
                           const CVekBorrowedTransfers& borrowed) {
  // Build runs once per host; a second call fails without changing anything.
  if (m_pUpdater) {
    error = "the engine is already built";
    return false;
  }
  // The borrowed holders are stored before MakeSource because it hands them to the factory.
  m_Borrowed = borrowed;
  if (!MakeSource(settings, error)) return false;
  // The texts of the configured language, English otherwise.
  if (m_Settings.bLoadLanguageModule) {
    vek::platform::LoadResourceModule(VekLanguageModuleFor(vek::platform::ToUpper(m_Settings.strDefaultLanguage)));
  }
  const std::string& download_dir = m_Settings.source.strDownloadDir;
  if (m_Settings.bPartial) m_pStrategy = std::make_unique<CVekPartialUpdateStrategy>(download_dir);
  else m_pStrategy = std::make_unique<CVekFullUpdateStrategy>(download_dir);
  if (!m_Settings.strLogTitle.empty()) {
    m_pLogger = std::make_unique<CVekLogger>(m_Settings.strLogTitle);
    m_pLogger->SetKeep(true);
  }
  // The synchronisation is built with the updater when its creator is
  // installed; it talks to the lent HTTP server only.
  if (m_Settings.bSynchronisation) CVekSyncCloud::InstallCreator();
  // When synchronisation is asked for but no HTTP wrapper was lent, the creator is still
  // installed, but the updater is built without an HTTP configuration.
  if (m_Settings.bSynchronisation && m_Borrowed.pHttpWrapper) {
    m_pUpdater = std::make_unique<CVekUpdater>(m_pSource.get(), download_dir, m_pStrategy.get(), std::string(),
                                               m_Borrowed.pHttpConfiguration, m_Borrowed.pHttpWrapper);
  } else {
    m_pUpdater = std::make_unique<CVekUpdater>(m_pSource.get(), download_dir, m_pStrategy.get(), std::string());
  }
  ApplySettings();
  return true;
}

bool CVekEngineHost::Rewire(const CVekUpdateSettings& settings, std::string& error,
                            const CVekBorrowedTransfers* borrowed) {
  if (!m_pUpdater) {
    error = "the engine is not built";
    return false;
  }
  // Detached before it goes: a pass must never reach a deleted source.
  m_pUpdater->SetSource(nullptr);
  m_pSource.reset();
  // The new holders replace the old ones before MakeSource, so the new source is built over them.
  if (borrowed) m_Borrowed = *borrowed;
  const bool made = MakeSource(settings, error);
  if (made) m_pUpdater->SetSource(m_pSource.get());
  // This runs even when MakeSource failed. If it failed on an empty download folder, m_Settings
  // still holds the previous folder, and the strategy keeps it.
  m_pStrategy->SetDownloadDirectory(m_Settings.source.strDownloadDir);
  ApplySettings();
  return made;
}

void CVekEngineHost::ApplySettings() {
  const std::string& download_dir = m_Settings.source.strDownloadDir;
  m_pUpdater->SetDownloadDir(download_dir);
  m_pUpdater->SetToolname(m_Settings.strToolName);
  m_pUpdater->SetDocLanguage(m_Settings.arrLanguages);
  m_pUpdater->SetDefaultLanguage(m_Settings.strDefaultLanguage);
  m_pUpdater->SetInstallSource(m_Settings.strInstallSource);
  m_pUpdater->SetDownloadOnly(m_Settings.bDownloadOnly);
  m_pUpdater->SetAutoInstallation(m_Settings.bAutoInstallation);
  // The updater takes silence as an integer, 1 or 0.
  m_pUpdater->SetSilent(m_Settings.bSilent ? 1 : 0);
  m_pUpdater->SetRunUnverifiedInstallers(m_Settings.bRunUnverified);
}

void CVekEngineHost::AddObserver(CVekUpdateObserver* observer) {
  // A null observer, or one added before Build, is dropped without notice. Each accepted observer
  // is recorded so the destructor can remove it.
  if (!m_pUpdater || !observer) return;
  m_pUpdater->AddUpdateObserver(observer);
  m_arrObservers.push_back(observer);
}

void CVekEngineHost::SetQuestionHandler(vek::platform::IVekMessageBox* questions) {
  m_pQuestions = questions;
  // A null handler clears the global handler; the pointer is kept so the destructor knows whether
  // to clear it.
  vek::platform::SetMessageBoxHandler(questions);
}

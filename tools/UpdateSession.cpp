#include "tools/UpdateSession.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "engine/VekInstaller.h"
#include "engine/VekProductUpdate.h"
#include "engine/VekUpdateManifest.h"
#include "engine/VekUpdateUtils.h"
#include "platform/resources.h"
#include "platform/strings.h"
#include "resources/VekLanguageModules.h"
#include "tools/FileSourceOptions.h"

const std::vector<std::string> kEngineValueOptions = {"distribution", "path", "download-dir", "languages",
                                                      "default-language", "install-source", "drive"};
const std::vector<std::string> kEngineSwitches = {"partial", "yes", "silent", "download-only", "allow-unverified",
                                                  "quiet"};

const char* kEngineOptionsHelp =
    "Source and selection:\n"
    "  --distribution FOLDER|REMOVABLE  where updates come from (default FOLDER)\n"
    "  --path DIR                distribution folder (repeat for several, tried in order)\n"
    "  --drive MOUNTPOINT        REMOVABLE only: the drive (default: the first removable\n"
    "                            drive that carries manifests)\n"
    "  --download-dir DIR        local download folder (default: the tool key's\n"
    "                            \"DownloadDirectory\")\n"
    "  --languages EN,DE         languages to install (default: the tool key's Lang\n"
    "                            values marked SELECTED); installers without a\n"
    "                            language always count\n"
    "  --partial                 take every installer of the manifests, whatever is\n"
    "                            installed (default: only what is missing or older)\n"
    "Installation:\n"
    "  --yes                     answer the download and installation questions yes\n"
    "  --silent                  unattended: no questions; the exit status is the\n"
    "                            aggregated installation exit code (0 ok, 3 an\n"
    "                            installer failed)\n"
    "  --download-only           download and verify, run nothing\n"
    "  --install-source TEXT     passed to installers as /INSTALLSOURCE=\"TEXT\"\n"
    "  --default-language TAG    passed to installers as /LANGUAGE (EN DE IT FR NL ES\n"
    "                            RU PT PL; default: the tool key's \"DefaultLanguage\")\n"
    "  --allow-unverified        also run installers whose manifest checksum is \"NO\"\n"
    "                            (by default they are downloaded but never run)\n"
    "  --quiet                   print only errors and the summary\n"
    "Distribution folder layout: <path>/manifests/*.xmc (encrypted manifests),\n"
    "<path>/<component name>/<file name> (installers), <path>/<file name>\n"
    "(prerequisites). The tool's log goes to <application data>/Varnholt/VekUpdateTool/logs.\n";

// ---------------------------------------------------------------------------

CVekConsoleObserver::CVekConsoleObserver(CVekLogger* logger, bool quiet)
    : m_pLogger(logger), m_bQuiet(quiet), m_bTerminal(::isatty(STDOUT_FILENO) != 0) {}

void CVekConsoleObserver::Line(const std::string& text) {
  if (text.empty()) return;
  if (m_pLogger) m_pLogger->PutMessage("vekupdate", text);
  if (m_bQuiet) return;
  if (m_bBarShown) {
    std::cout << "\n";
    m_bBarShown = false;
  }
  std::cout << text << std::endl;
}

void CVekConsoleObserver::OnBeginDownload(CVekUpdater*, CVekUpdateProgress*) { Line("Downloading installers"); }

void CVekConsoleObserver::OnBeginInstallation(CVekUpdater*, CVekUpdateProgress* progress) {
  if (progress) {
    m_strLastAction = progress->GetCurrentAction();
    Line(m_strLastAction);
  }
}

void CVekConsoleObserver::OnEndInstallation(CVekUpdater*, CVekUpdateProgress* progress) {
  if (progress) {
    m_strLastAction = progress->GetCurrentAction();
    Line(m_strLastAction);
  }
}

void CVekConsoleObserver::OnUpdateAvailable(CVekUpdater*, const CVekProductUpdateArray& updates) {
  for (const CVekProductUpdate& u : updates) {
    const std::string product = u.pManifest ? u.pManifest->GetProduct().GetName() : std::string("?");
    Line("Update available for " + product + ": " + std::to_string(u.arrDownload.size()) + " to download, " +
         std::to_string(u.arrInstall.size()) + " to install");
    for (const CVekInstaller* i : u.arrInstall) Line("  install  " + i->GetFilename() + "  (" + i->GetGuid() + ")");
    for (const CVekInstaller* i : u.arrDownload) {
      if (!i->GetExecute()) Line("  download " + i->GetFilename());
    }
  }
}

void CVekConsoleObserver::OnBeginUpdate(CVekUpdater*) {}
void CVekConsoleObserver::OnEndUpdate(CVekUpdater*) {}

void CVekConsoleObserver::OnUpdateProgress(CVekUpdater*, CVekUpdateProgress& progress) {
  const std::string& action = progress.GetCurrentAction();
  if (action != m_strLastAction) {
    m_strLastAction = action;
    Line(action);
  }
  // A transfer's percentage: a bar on a terminal, nothing otherwise.
  if (m_bTerminal && !m_bQuiet && progress.GetMaxCurrentProgress() == 100 && progress.GetCurrentProgress() > 0 &&
      progress.GetCurrentProgress() < 100) {
    const int pct = progress.GetCurrentProgress();
    std::string bar(static_cast<size_t>(pct / 5), '#');
    bar.resize(20, ' ');
    std::printf("\r  [%s] %3d%%", bar.c_str(), pct);
    std::fflush(stdout);
    m_bBarShown = true;
  }
}

void CVekConsoleObserver::OnError(CVekUpdater*, CVekUpdaterException* exception, bool& handled) {
  const std::string text = exception ? exception->GetErrorMessage() : std::string("unknown error");
  if (m_pLogger) m_pLogger->PutMessage("vekupdate", "error: " + text);
  std::cerr << "vekupdate: " << text << std::endl;
  handled = true;
}

bool CVekConsoleQuestions::AskYesNo(const std::string& text, const std::string& caption, void*) {
  if (m_bAlwaysYes) return true;
  if (!::isatty(STDIN_FILENO)) return false;
  std::cout << caption << "\n" << text << " [y/N] " << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  answer = vek::platform::ToLower(vek::platform::Trim(answer));
  return answer == "y" || answer == "yes";
}

// ---------------------------------------------------------------------------

CVekUpdateSession::~CVekUpdateSession() {
  vek::platform::SetMessageBoxHandler(nullptr);
  if (m_pUpdater) {
    m_pUpdater->StopListentingUpdates();
    m_pUpdater->JoinThreads();
    if (m_pObserver) m_pUpdater->RemoveUpdateObserver(m_pObserver.get());
  }
  m_pUpdater.reset();
  if (m_pLogger) {
    m_pLogger->PutMessage("vekupdate", "close tool");
    m_pLogger->Close();
  }
}

bool CVekUpdateSession::Build(const CVekArgs& args, std::string& error) {
  const std::string distribution = vek::platform::ToUpper(args.Value("distribution").value_or("FOLDER"));
  std::string download_dir = args.Value("download-dir").value_or("");
  if (download_dir.empty()) CVekUpdateUtils::GetDownloadDirFromRegistry(download_dir);
  if (download_dir.empty()) {
    error = "no download folder: give --download-dir or set the tool key's DownloadDirectory";
    return false;
  }
  if (distribution != "REMOVABLE" && distribution != "FOLDER") {
    error = "unknown distribution '" + distribution + "' (FOLDER or REMOVABLE)";
    return false;
  }
  m_pSource = MakeFileSource(distribution == "REMOVABLE", args.Value("drive"), args.Values("path"), download_dir);

  if (args.Has("partial")) m_pStrategy = std::make_unique<CVekPartialUpdateStrategy>(download_dir);
  else m_pStrategy = std::make_unique<CVekFullUpdateStrategy>(download_dir);

  std::string tool;
  CVekUpdateUtils::GetToolName(tool);
  if (tool.empty()) tool = "VekUpdateTool";

  // The texts of the user's configured language, English otherwise.
  std::string language = args.Value("default-language").value_or("");
  if (language.empty()) CVekUpdateUtils::GetDefaultLangFromRegistry(language);
  vek::platform::LoadResourceModule(VekLanguageModuleFor(vek::platform::ToUpper(language)));

  CVekStringList languages;
  if (auto list = args.Value("languages")) {
    for (const std::string& l : vek::platform::Split(*list, ',')) {
      if (!vek::platform::Trim(l).empty()) languages.push_back(vek::platform::Trim(l));
    }
  } else {
    CVekStringList optional;
    CVekUpdateUtils::GetLangFromRegistry(languages, optional);
  }

  m_pLogger = std::make_unique<CVekLogger>(tool + " command-line run");
  m_pLogger->SetKeep(true);
  m_pObserver = std::make_unique<CVekConsoleObserver>(m_pLogger.get(), args.Has("quiet"));
  m_pQuestions = std::make_unique<CVekConsoleQuestions>(args.Has("yes"));
  vek::platform::SetMessageBoxHandler(m_pQuestions.get());

  m_pUpdater = std::make_unique<CVekUpdater>(m_pSource.get(), download_dir, m_pStrategy.get(), std::string());
  m_pUpdater->SetDownloadDir(download_dir);
  m_pUpdater->SetToolname(tool);
  m_pUpdater->SetDocLanguage(languages);
  m_pUpdater->SetDefaultLanguage(language);
  m_pUpdater->SetInstallSource(args.Value("install-source").value_or(""));
  m_pUpdater->SetDownloadOnly(args.Has("download-only"));
  m_pUpdater->SetSilent(args.Has("silent") ? 1 : 0);
  m_pUpdater->SetRunUnverifiedInstallers(args.Has("allow-unverified"));
  m_pUpdater->AddUpdateObserver(m_pObserver.get());
  return true;
}

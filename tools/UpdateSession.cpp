/*
 * Turns the engine commands' options into source and update settings, and wires the console to an
 * update run. The Declare* functions put the options on a parser. Configuration loads the machine
 * configuration once. ToSourceSettingsWith settles the distribution kind and decides, for each
 * option, whether that kind accepts it and whether the configured value applies. ToSettings adds
 * the remaining overrides for CompleteSettings. CVekUpdateSession::Build feeds those settings to
 * its host and registers a console observer, which prints and logs progress, and a question
 * handler, which answers from --yes or the terminal.
 */
#include "tools/UpdateSession.h"

#include <cstdio>
#include <iostream>
#include <set>

#include "engine/VekInstaller.h"
#include "engine/VekProductUpdate.h"
#include "engine/VekUpdateManifest.h"
#include "engine/VekUpdateUtils.h"
#include "platform/console.h"
#include "platform/resources.h"
#include "platform/strings.h"
#include "resources/VekLanguageModules.h"
#include "resources/VekResourceIds.h"
#include "frontend/VekMachineConfiguration.h"

namespace {

// The languages --default-language accepts (the language modules' tags).
std::vector<std::string> LanguageTags() {
  // One tag per language module, in table order, so --default-language accepts exactly what the
  // modules provide.
  std::vector<std::string> tags;
  for (const CVekLanguageModule& language : kVekLanguageModules) tags.emplace_back(language.tag);
  return tags;
}

}  // namespace

namespace {

const char* const kDistributionHelp =
    "where updates come from: FOLDER (default) or NETWORKDRIVE, folders or mounted shares; REMOVABLE, a "
    "removable drive; HTTP, an update server (see --host); WEB, an FTP server (see --host)";

}  // namespace

// The order of declaration matters: DeclareBeside is told where the HTTP options start among the
// app's options.
void CVekEngineOptions::DeclareServer(CLI::App& app) {
  app.add_option("--distribution", distribution, kDistributionHelp)
      ->type_name("KIND")
      ->check(CLI::IsMember(DistributionKindNames(), CLI::ignore_case));
  app.add_flag("--no-config", no_config,
               "do not read the workstation's configuration (see vekupdate config); by default it gives every "
               "setting the command line leaves out: distribution kind, paths or server with its proxy profile, "
               "download folder, languages, default language, interval");
  // Taken right before server.Declare, so index first_server_option is --host. Any option added
  // between the two calls would shift what DeclareBeside reads.
  const size_t first_server_option = app.get_options().size();
  // Host is never required by the parser here: ToSourceSettingsWith decides per kind whether a
  // server is needed.
  server.Declare(app, false, "HTTP only: ");
  ftp.DeclareBeside(app, server, first_server_option);
}

// m_bPathRequired is read later by ToSourceSettingsWith, only for the kinds without a server.
void CVekEngineOptions::DeclareSource(CLI::App& app, bool required) {
  m_bPathRequired = required;
  DeclareServer(app);
  // allow_extra_args(false) makes each --path take exactly one value, so several folders need
  // --path repeated.
  app.add_option("--path", paths,
                 std::string("a distribution folder, enabled; repeat for several, they are tried in order. A path "
                             "equal to the download folder (ignoring letter case) is the download folder itself: "
                             "its manifests are taken as they are. HTTP and WEB: a server folder whose manifests "
                             "are listed (default: /Manifestfiles/)") +
                     (required ? "; required for every other kind unless configured" : "") +
                     ". Default: the configured distribution paths of the configured kind")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->allow_extra_args(false)
      ->type_name("DIR");
  app.add_option("--installer-folder", installer_folder,
                 "HTTP and WEB: the server folder of the installers, <DIR>/<component>/<file> (default: "
                 "/Downloadfiles/)")
      ->type_name("DIR");
  app.add_option("--download-dir", download_dir,
                 "the local download folder: manifests are copied to DIR/manifests/, installers are looked for "
                 "in DIR/<component>/ (prerequisites directly in DIR). Default: the configured download folder "
                 "(DefaultDirectory, or the tool key's \"DownloadDirectory\")")
      ->type_name("DIR");
  app.add_option("--drive", drive,
                 "REMOVABLE only: the drive's mount point (default: the first removable drive that carries "
                 "manifests, at MOUNTPOINT/*.xmc, flat layout, or MOUNTPOINT/manifests/*.xmc)")
      ->type_name("MOUNTPOINT");
  // Repeated values are kept whole here; ToSettings splits them at commas, so "EN,DE" and two
  // --languages options give the same list.
  app.add_option("--languages", languages,
                 std::string("the selected languages, comma-separated or repeated (EN,DE or --languages EN "
                             "--languages DE; letter case is ignored); an installer with a language is taken only "
                             "when it is selected, one without a language always is. Default: ") +
                     "the configured languages (SelectedLanguages, or the tool key's Lang values marked "
                     "SELECTED), else none")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->allow_extra_args(false)
      ->type_name("LIST");
  app.add_flag("--partial", partial,
               "the partial strategy: every installer of the manifests, whatever is installed (default: only "
               "what is missing or older)");
}

void CVekEngineOptions::DeclareInstallation(CLI::App& app) {
  app.add_flag("--yes", yes, "answer the download and installation questions yes");
  app.add_flag("--silent", silent,
               "unattended: no questions; the exit status is the aggregated installation exit code (0 ok, 3 an "
               "installer failed), or 1 when not every manifest could be checked");
  app.add_flag("--download-only", download_only, "download and verify, run nothing");
  app.add_option("--install-source", install_source, "passed to installers as /INSTALLSOURCE=\"TEXT\"")->type_name("TEXT");
  // The check ignores letter case. The tag is passed on as typed, since default_language is copied
  // unchanged in ToSettings.
  app.add_option("--default-language", default_language,
                 "passed to installers as /LANGUAGE (EN DE IT FR NL ES RU PT PL; default: the configured "
                 "DefaultLanguage, or the tool key's \"DefaultLanguage\")")
      ->type_name("TAG")
      ->check(CLI::IsMember(LanguageTags(), CLI::ignore_case));
  app.add_flag("--allow-unverified", allow_unverified,
               "also run installers whose manifest checksum is \"NO\" (by default they are downloaded but never "
               "run)");
  app.add_flag("--quiet", quiet, "print only errors and the summary");
}

// Loads lazily and only once. The result is cached behind a const method, so problems are printed
// as warnings at most once per object. With --no-config the cache holds a default-constructed
// configuration.
const CVekMachineConfiguration& CVekEngineOptions::Configuration() const {
  if (!m_pConfiguration) {
    m_pConfiguration = std::make_shared<CVekMachineConfiguration>();
    if (!no_config) {
      *m_pConfiguration = CVekMachineConfiguration::Load(apply_configuration);
      for (const std::string& problem : m_pConfiguration->arrProblems) PrintError("warning: " + problem);
    }
  }
  return *m_pConfiguration;
}

std::optional<unsigned int> CVekEngineOptions::ConfiguredInterval() const {
  const CVekMachineConfiguration& config = Configuration();
  // An empty strFolder yields "no configured interval" whatever nInterval holds.
  if (config.strFolder.empty()) return std::nullopt;
  return config.nInterval;
}

bool CVekEngineOptions::ToSourceSettings(CVekFileSourceSettings& source, std::string& error) const {
  return ToSourceSettingsWith(Configuration(), source, error);
}

bool CVekEngineOptions::ToSourceSettingsWith(const CVekMachineConfiguration& config, CVekFileSourceSettings& source,
                                             std::string& error) const {
  // --distribution wins over the configured kind. When neither gives a kind, the error is whatever
  // config.Kind left in `error`; only a bad --distribution value replaces it here.
  const auto kind = distribution.empty() ? config.Kind(error) : ParseDistributionKind(distribution);
  if (!kind) {
    if (!distribution.empty()) {
      error = "--distribution must be FOLDER, NETWORKDRIVE, REMOVABLE, HTTP or WEB, not '" + distribution + "'";
    }
    return false;
  }
  // The configured paths, drive and server belong to the configured kind:
  // another kind on the command line takes none of them.
  const auto configuredKind = ParseDistributionKind(config.strDistribution);
  // When the configuration has kind HTTP but the command line says FOLDER, sameKind is false, and
  // none of the configured paths, drive or server is used.
  const bool sameKind = configuredKind && *configuredKind == *kind;
  if (drive && *kind != CVekDistributionKind::kRemovable) {
    error = "--drive is only meaningful with --distribution REMOVABLE";
    return false;
  }
  // One set of server options whose meaning follows the kind: each option
  // is refused with the kinds that do not take it.
  const bool web = *kind == CVekDistributionKind::kWeb;
  const bool http = *kind == CVekDistributionKind::kHttp;
  std::string refused, kinds;
  // The order decides which error a mix gets. With FOLDER and "--root x", the HTTP-only check
  // names --root. With FOLDER and "--host h", only the shared check catches it, giving "--host is
  // only meaningful with --distribution HTTP or WEB".
  if (!http && !ftp.FirstHttpOnlyGiven().empty()) {
    refused = ftp.FirstHttpOnlyGiven();
    kinds = "HTTP";
  } else if (!web && !ftp.FirstGiven().empty()) {
    refused = ftp.FirstGiven();
    kinds = "WEB";
  } else if (!http && !web && !server.FirstGiven().empty()) {
    refused = server.FirstGiven();
    kinds = "HTTP or WEB";
  } else if (!http && !web && installer_folder) {
    refused = "--installer-folder";
    kinds = "HTTP or WEB";
  }
  if (!refused.empty()) {
    error = refused + " is only meaningful with --distribution " + kinds;
    return false;
  }
  // An empty --path value is refused for every kind, before any path is used.
  for (const std::string& path : paths) {
    if (path.empty()) {
      error = "--path needs a folder";
      return false;
    }
  }
  source.eKind = *kind;
  source.arrPaths = paths;
  // Configured paths fill in only when no --path was given and the kinds match.
  if (source.arrPaths.empty() && sameKind) source.arrPaths = config.arrPaths;
  // An explicit --drive wins. Otherwise the configured drive applies only for a configured
  // REMOVABLE kind; in all other cases the drive is "".
  source.strDrive = drive.value_or(sameKind && *kind == CVekDistributionKind::kRemovable ? config.strDrive : "");
  // Kinds without a server end here. Their paths may stay empty unless DeclareSource asked for
  // them.
  if (*kind != CVekDistributionKind::kHttp && !web) {
    if (m_bPathRequired && source.arrPaths.empty()) {
      error = std::string("--path is required with --distribution ") + DistributionKindName(*kind) +
              " (or distribution paths in the configuration)";
      return false;
    }
    return true;
  }
  // No --host: the configured server and its proxy profile, with the
  // session options of the command line.
  const bool configuredServer = sameKind && (web ? config.bFtpServer : config.bHttpServer);
  if (server.host.empty() && !configuredServer) {
    error = web ? "--distribution WEB needs --host (the FTP server's host name); no FTP server is configured"
                : "--distribution HTTP needs --host (the update server's host name); no HTTP server is configured";
    return false;
  }
  // An empty --installer-folder is refused; the default applies only when the option was not
  // given.
  if (installer_folder && installer_folder->empty()) {
    error = "--installer-folder needs a server folder";
    return false;
  }
  // With no path from the command line or the configuration, the default manifest folder is used.
  if (source.arrPaths.empty()) source.arrPaths.emplace_back(kDefaultManifestRepository);
  if (installer_folder) source.strProductsRepository = *installer_folder;
  if (server.host.empty()) {
    // The configured server comes with its own credentials and proxies;
    // only the options of the session itself may be added.
    const std::set<std::string> session{"--connect-to", "--ca-file", "--timeout", "--no-mlsd"};
    std::string given = server.FirstGiven(session);
    // The shared options are checked through `server`; this second call catches the FTP-only ones
    // such as --active.
    if (given.empty()) given = ftp.FirstGiven(session);
    if (!given.empty()) {
      error = given + " needs --host: without it the configured server is used as it is configured";
      return false;
    }
    // The configured server's credentials and proxies are taken as they are. Only the session
    // options listed above come from the command line.
    if (web) {
      // The configured server; the session options still come from the
      // command line.
      source.ftpConfig = config.ftp;
      source.bFtpUseMlsd = !ftp.noMlsd;
      source.arrConnectTo = ftp.ConnectTo();
    } else {
      source.httpConfig = config.http;
      source.arrConnectTo = server.connectTo;
      source.strCAFile = server.caFile;
      source.nTimeoutLimit = server.timeout;
    }
    return true;
  }
  // With --host, every setting comes from the command line; the configured server is not used.
  if (web) return ftp.FillSourceSettings(source, error);
  return server.FillSourceSettings(source, error);
}

// The source settings are settled first, so a usage error stops the run before any other override
// is looked at. `registry_defaults` is passed through unchanged to CompleteSettings.
bool CVekEngineOptions::ToSettings(bool registry_defaults, CVekUpdateSettings& settings, std::string& error) const {
  const CVekMachineConfiguration& config = Configuration();
  if (!ToSourceSettingsWith(config, settings.source, error)) return false;
  CVekSettingsOverrides given;
  given.strDownloadDir = download_dir;
  // Splits each --languages value at commas and joins the pieces into one list.
  given.arrLanguages = vek::platform::SplitLists(languages, ',');
  given.strDefaultLanguage = default_language;
  given.strInstallSource = install_source;
  given.bPartial = partial;
  given.bDownloadOnly = download_only;
  given.bSilent = silent;
  given.bRunUnverified = allow_unverified;
  return config.CompleteSettings(given, registry_defaults, settings, error);
}

const char* kEngineLayoutHelp =
    "Distribution folder layout: <path>/manifests/*.xmc (encrypted manifests),\n"
    "<path>/<component name>/<file name> (installers), <path>/<file name>\n"
    "(prerequisites).\n"
    "HTTP server layout (below --root; a WEB distribution's FTP server the same,\n"
    "absolute paths): <path>/*.xmc for every --path (default\n"
    "/Manifestfiles/), <installer-folder>/<component name>/<file name> (default\n"
    "/Downloadfiles/), installers encrypted with the machine key; an installer is\n"
    "downloaded to <file>.lock, decrypted into place and verified (MD5). Manifests\n"
    "are fetched as <name>.xmc.lock and renamed to <name>.xmc after a completed run.\n"
    "The tool's log goes to <application data>/Varnholt/VekUpdateTool/logs.\n";

// Success needs both no failure and at least one manifest checked. kNone with checked 0 still
// prints "nothing was checked: no manifest was read" and fails. A failure with checked 3 prints
// "not every manifest was checked: " followed by the text.
int ReportCheckFailure(CVekCheckFailure failure, const std::string& text, size_t checked) {
  if (failure == CVekCheckFailure::kNone && checked > 0) return kExitOk;
  const std::string cause = text.empty() ? std::string("no manifest was read") : text;
  if (checked == 0) PrintError("nothing was checked: " + cause);
  else PrintError("not every manifest was checked: " + cause);
  return kExitFailure;
}

// ---------------------------------------------------------------------------

CVekConsoleObserver::CVekConsoleObserver(CVekLogger* logger, bool quiet)
    : m_pLogger(logger), m_bQuiet(quiet), m_bTerminal(vek::platform::IsTerminal(vek::platform::CVekStandardStream::kOutput)) {}

// Every non-empty line is logged, even with --quiet. Empty text is neither logged nor printed.
void CVekConsoleObserver::Line(const std::string& text, CVekProgressSeverity severity) {
  if (text.empty()) return;
  if (m_pLogger) m_pLogger->PutMessage("vekupdate", text);
  // --quiet keeps the failures a run's summary refers to.
  if (m_bQuiet && severity != CVekProgressSeverity::kFailure) return;
  // The bar is drawn with "\r" and no newline, so a newline first keeps the next line from joining
  // or overwriting it.
  if (m_bBarShown) {
    std::cout << "\n";
    m_bBarShown = false;
  }
  std::cout << text << std::endl;
}

void CVekConsoleObserver::OnBeginDownload(CVekUpdater*, CVekUpdateProgress*) {
  Line(VekLoadText(kIdsDownloadingInstallers), CVekProgressSeverity::kInfo);
}

// Remembering the action keeps OnUpdateProgress from printing the same action a second time.
void CVekConsoleObserver::OnBeginInstallation(CVekUpdater*, CVekUpdateProgress* progress) {
  if (progress) {
    m_strLastAction = progress->GetCurrentAction();
    Line(m_strLastAction, progress->GetSeverity());
  }
}

void CVekConsoleObserver::OnEndInstallation(CVekUpdater*, CVekUpdateProgress* progress) {
  if (progress) {
    m_strLastAction = progress->GetCurrentAction();
    Line(m_strLastAction, progress->GetSeverity());
  }
}

void CVekConsoleObserver::OnUpdateAvailable(CVekUpdater*, const CVekProductUpdateArray& updates) {
  for (const CVekProductUpdate& u : updates) {
    // A null manifest shows as "?" instead of ending the listing.
    const std::string product = u.pManifest ? u.pManifest->GetProduct().GetName() : std::string("?");
    const CVekProgressSeverity info = CVekProgressSeverity::kInfo;
    Line("Update available for " + product + ": " + std::to_string(u.arrDownload.size()) + " to download, " +
             std::to_string(u.arrInstall.size()) + " to install",
         info);
    for (const CVekInstaller* i : u.arrInstall) {
      Line("  install  " + i->GetFilename() + "  (" + i->GetGuid() + ")", info);
    }
    // Download lines are printed only for installers whose GetExecute() is false.
    for (const CVekInstaller* i : u.arrDownload) {
      if (!i->GetExecute()) Line("  download " + i->GetFilename(), info);
    }
  }
}

void CVekConsoleObserver::OnBeginUpdate(CVekUpdater*) {}
void CVekConsoleObserver::OnEndUpdate(CVekUpdater*) {}

// Each new action text is printed once; repeated progress calls with the same text only move the
// bar.
void CVekConsoleObserver::OnUpdateProgress(CVekUpdater*, CVekUpdateProgress& progress) {
  const std::string& action = progress.GetCurrentAction();
  if (action != m_strLastAction) {
    m_strLastAction = action;
    Line(action, progress.GetSeverity());
  }
  // A transfer's percentage: a bar on a terminal, nothing otherwise.
  if (m_bTerminal && !m_bQuiet && progress.GetMaxCurrentProgress() == 100 && progress.GetCurrentProgress() > 0 &&
      progress.GetCurrentProgress() < 100) {
    const int pct = progress.GetCurrentProgress();
    std::string bar(static_cast<size_t>(pct / 5), '#');
    bar.resize(20, ' ');
    std::printf("\r  [%s] %3d%%", bar.c_str(), pct);
    // printf bypasses std::cout's buffer, so stdout is flushed for the bar to appear at once.
    std::fflush(stdout);
    m_bBarShown = true;
  }
}

// Errors go to standard error even with --quiet, and are logged with an "error: " prefix. Setting
// handled tells the updater the error was dealt with.
void CVekConsoleObserver::OnError(CVekUpdater*, CVekUpdaterException* exception, bool& handled) {
  const std::string text = exception ? exception->GetErrorMessage() : std::string("unknown error");
  if (m_pLogger) m_pLogger->PutMessage("vekupdate", "error: " + text);
  std::cerr << "vekupdate: " << text << std::endl;
  handled = true;
}

bool CVekConsoleQuestions::AskYesNo(const std::string& text, const std::string& caption, void*) {
  if (m_bAlwaysYes) return true;
  // Without a terminal on standard input the answer is no, so runs with redirected or empty input
  // never wait. End of input also means no.
  if (!vek::platform::IsTerminal(vek::platform::CVekStandardStream::kInput)) return false;
  std::cout << caption << "\n" << text << " [y/N] " << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  // Only "y" or "yes" after trimming, in any letter case, count as yes.
  answer = vek::platform::ToLower(vek::platform::Trim(answer));
  return answer == "y" || answer == "yes";
}

// ---------------------------------------------------------------------------

CVekUpdateSession::~CVekUpdateSession() {
  // Logs the closing line only when the host has a logger.
  if (CVekLogger* logger = Logger()) logger->PutMessage("vekupdate", "close tool");
}

bool CVekUpdateSession::Build(const CVekEngineOptions& options, std::string& error) {
  CVekUpdateSettings settings;
  // Settings come with the configuration's defaults (true); any usage error stops the build before
  // the host is touched.
  if (!options.ToSettings(true, settings, error)) return false;
  settings.strLogTitle = settings.strToolName + " command-line run";
  if (!m_Host.Build(settings, error)) return false;
  // Created after m_Host.Build because the observer takes the host's logger. Both objects are
  // owned here and handed to the host as raw pointers, so they live as long as the session.
  m_pObserver = std::make_unique<CVekConsoleObserver>(m_Host.GetLogger(), options.quiet);
  m_pQuestions = std::make_unique<CVekConsoleQuestions>(options.yes);
  m_Host.SetQuestionHandler(m_pQuestions.get());
  m_Host.AddObserver(m_pObserver.get());
  return true;
}

// vekupdate update / cycle / uninstall
#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>

#include "engine/VekFileSource.h"
#include "engine/VekProductUpdate.h"
#include "engine/VekUpdateManifestOwner.h"
#include "engine/VekUpdatePass.h"
#include "engine/VekUpdateUtils.h"
#include "engine/VekXmlUpdateManifestReader.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "tools/UpdateSession.h"

namespace {

// With --silent: the aggregated installation exit code, unless it is 0 and
// not every manifest was checked.
int SilentStatus(int32_t installation, const CVekPassResult& pass) {
  // A non-zero installation code is returned as it is, whatever the pass checked.
  if (installation != 0) return installation;
  // Example: installation 0, no failure and 3 manifests checked gives kExitOk. Installation 0 with
  // nChecked 0 gives kExitFailure even though no failure is recorded.
  return pass.eFailure == CVekCheckFailure::kNone && pass.nChecked > 0 ? kExitOk : kExitFailure;
}

// Builds a session, runs one pass over ordinary content, and then returns either the silent status
// or a printed summary whose status also depends on the download-only mode.
int RunUpdate(const CVekEngineOptions& options) {
  CVekUpdateSession session;
  std::string error;
  // A session that cannot be built is a usage error, and no pass runs.
  if (!session.Build(options, error)) {
    PrintError(error);
    return kExitUsage;
  }
  CVekUpdater& updater = session.Updater();
  const CVekPassResult pass = updater.RunPass(CVekFileSource::kContentOrdinary);
  // The pass's failure and checked count are reported in every mode, but the result is used only
  // on the non-silent paths below.
  const int checked = ReportCheckFailure(pass.eFailure, pass.strFailure, pass.nChecked);
  // With --silent none of the summary lines below are printed. The status comes only from the
  // aggregated installation code and the pass.
  if (options.silent) return SilentStatus(updater.GetPymExitCode(), pass);

  // When there are no updates, the "Nothing to do" line appears only if the check succeeded. A
  // check failure status is returned without it.
  if (pass.nUpdates == 0) {
    if (checked == kExitOk) {
      std::cout << "Nothing to do: " << pass.nChecked << " manifest(s) checked, every product is up to date."
                << std::endl;
    }
    return checked;
  }
  // nUpdateResult is a bit mask. For example, in download-only mode, kVerified set without
  // kInstalled still counts as success.
  const uint32_t result = pass.nUpdateResult;
  // Download only by the flag or by the configured installation mode.
  const bool ok = updater.GetDownloadOnly() ? (result & CVekUpdater::kVerified) != 0
                                        : (result & CVekUpdater::kInstalled) != 0;
  std::cout << (ok ? "Update finished." : "Update did not complete (see the lines above).");
  // The log file name is added only when the session created a logger.
  if (CVekLogger* logger = session.Logger()) std::cout << " Log: " << logger->GetFilename();
  std::cout << std::endl;
  // On success the check status is kept, and it can itself be kExitFailure when some manifests
  // were not checked. An incomplete update always gives kExitFailure.
  return ok ? checked : kExitFailure;
}

// interval is taken by value because it is filled in when empty. Its name is printed in the start
// message.
int RunCycle(const CVekEngineOptions& options, std::string interval, bool now) {
  // Only "once" and "daily" change the mode, so "4h", or a configured value other than those two,
  // keeps the four-hour default.
  uint32_t mode = CVekUpdater::kIntervalFourHours;
  if (interval.empty()) {
    // Not given: the configured interval (anything else than once or daily
    // is every four hours), else four hours.
    const std::optional<unsigned int> configured = options.ConfiguredInterval();
    // The configured number is turned back into its option name so that the start message shows
    // it.
    if (configured && *configured == CVekUpdater::kIntervalOnce) interval = "once";
    else if (configured && *configured == CVekUpdater::kIntervalDaily) interval = "daily";
    else interval = "4h";
  }
  if (interval == "once") mode = CVekUpdater::kIntervalOnce;
  else if (interval == "daily") mode = CVekUpdater::kIntervalDaily;

  // SIGINT and SIGTERM are taken by this thread only (held back before any
  // engine thread starts, so those inherit the mask).
  vek::platform::CVekStopSignals stop_signals;

  CVekUpdateSession session;
  std::string error;
  if (!session.Build(options, error)) {
    PrintError(error);
    return kExitUsage;
  }
  CVekUpdater& updater = session.Updater();
  updater.SetUpdateInterval(mode);
  // -1 means the quit hook never ran, and then the silent status at the end is skipped. The lambda
  // captures the variable by reference, and it stays alive until after JoinThreads.
  std::atomic<int> quit_code{-1};
  updater.SetQuitHook([&quit_code](int32_t code) { quit_code = code; });
  // true asks for the first pass at once instead of after the usual delay.
  updater.SetFirstPassAtOnce(now);
  std::cout << "Cyclic check started (" << interval << "); stop with SIGINT or SIGTERM." << std::endl;
  updater.StartListentingUpdates();

  bool signalled = false;
  // Each wait lasts at most 200 ms, so the loop sees within that time when listening ends on its
  // own. A stop signal leaves the loop with signalled set.
  while (updater.IsListening()) {
    if (stop_signals.WaitForStopSignal(std::chrono::milliseconds(200))) {
      signalled = true;
      break;
    }
  }
  // Listening is stopped, then the threads are joined. The last pass result is read only after the
  // join, so no pass is still writing it.
  updater.StopListentingUpdates();
  updater.JoinThreads();
  std::cout << (signalled ? "Stopped." : "Cycle ended.") << std::endl;
  // A stop by signal returns kExitOk, whatever the passes found.
  if (signalled) return kExitOk;
  const CVekPassResult pass = updater.GetLastPassResult();
  // The report runs for its printed cause only. Its status is discarded, because the non-silent
  // cycle always ends with kExitOk.
  const int checked = ReportCheckFailure(pass.eFailure, pass.strFailure, pass.nChecked);
  // Only a silent run whose quit hook gave a code returns the installation-based status.
  if (options.silent && quit_code >= 0) return SilentStatus(quit_code, pass);
  (void)checked;
  return kExitOk;
}

int RunUninstall(const std::string& path, bool plain) {
  // A missing manifest is rejected before anything is read or run.
  if (!vek::platform::FileExists(path)) {
    PrintError("no such manifest: " + path);
    return kExitFailure;
  }
  CVekUpdateManifestOwner manifest;
  CVekXmlUpdateManifestReader reader;
  reader.Read(path, manifest.Get(), plain);
  CVekProductUpdate record;
  // The record points into `manifest`, which lives until the function returns, past the
  // UninstallProduct call.
  record.pManifest = &manifest.Get();
  CVekUpdater updater;
  updater.UninstallProduct({record});
  // Once the file exists, the product name is printed and kExitOk is returned, whatever the
  // uninstall commands did.
  std::cout << "Uninstall commands of " << manifest.Get().GetProduct().GetName() << " have run." << std::endl;
  return kExitOk;
}

// The exit statuses listed here must match what RunUpdate and SilentStatus return.
const char* const kUpdateFooter =
    "Fetches the manifests of the distribution source into <download-dir>/manifests,\n"
    "compares them with the uninstall registry, downloads and verifies (MD5) what is\n"
    "missing or outdated, asks, and runs the installers (up to three attempts each)\n"
    "with /LANGUAGE and /INSTALLSOURCE switches: one pass of the cyclic check.\n\n"
    "Exit status: 0 every manifest was checked and nothing was to do, or everything\n"
    "was installed (downloaded and verified with --download-only); 1 nothing or\n"
    "not everything could be checked (the cause is printed: no distribution path,\n"
    "a path that does not exist, no manifest, manifests that cannot be fetched,\n"
    "read or decrypted with the configured key, no usable TEMP), or a download,\n"
    "verification or installation failed or a question was declined; 2 usage\n"
    "error; with --silent the aggregated installation exit code (0 or 3), or 1\n"
    "when not every manifest could be checked.\n\n";

const char* const kCycleFooter =
    "Runs the background check for a service manager or timer: after 60 seconds (at\n"
    "once with --now, or when the tool key's CheckUpdateNoDelay is non-zero) a pass\n"
    "checks and updates; passes repeat every four hours (4h, the default), once a day\n"
    "(daily; the tool key's DateLastCheck remembers the day) or not at all (once).\n"
    "SIGINT or SIGTERM stops the cycle cleanly. With --silent the cycle ends after\n"
    "one pass and the exit status is the aggregated installation exit code (0 or\n"
    "3), or 1 when not every manifest could be checked. Without --silent the exit\n"
    "status is 0 once the cycle ended or was stopped (a pass that checked nothing\n"
    "prints its cause), 2 on a usage error.\n\n";

CVekCommandRun DeclareUpdate(CLI::App& app) {
  // The options are shared between this function and the returned closure. The declarations below
  // bind their fields, and parsing fills them before the closure runs.
  auto options = std::make_shared<CVekEngineOptions>();
  options->apply_configuration = true;
  options->DeclareSource(app, false);
  options->DeclareInstallation(app);
  app.footer(std::string(kUpdateFooter) + kEngineLayoutHelp);
  // Any leftover positional argument makes the command a usage error before the update starts.
  return [options](const std::vector<std::string>& extras) {
    if (RejectExtras(extras, "update")) return kExitUsage;
    return RunUpdate(*options);
  };
}

CVekCommandRun DeclareCycle(CLI::App& app) {
  // Keeps the engine options together with the two cycle-only settings in one object, so a single
  // shared pointer keeps every bound field alive.
  struct CCycleOptions {
    CVekEngineOptions engine;
    std::string interval;
    bool now = false;
  };
  auto options = std::make_shared<CCycleOptions>();
  options->engine.apply_configuration = true;
  options->engine.DeclareSource(app, false);
  options->engine.DeclareInstallation(app);
  // IsMember rejects any other value while parsing, so RunCycle sees only these three or an empty
  // string.
  app.add_option("--interval", options->interval,
                 "once, daily or 4h: how often passes repeat (default: the configured interval, else 4h)")
      ->check(CLI::IsMember({"once", "daily", "4h"}));
  app.add_flag("--now", options->now, "start the first pass at once instead of after 60 seconds");
  app.footer(std::string(kCycleFooter) + kEngineLayoutHelp);
  return [options](const std::vector<std::string>& extras) {
    if (RejectExtras(extras, "cycle")) return kExitUsage;
    return RunCycle(options->engine, options->interval, options->now);
  };
}

CVekCommandRun DeclareUninstall(CLI::App& app) {
  struct CUninstallOptions {
    std::string manifest;
    bool plain = false;
  };
  auto options = std::make_shared<CUninstallOptions>();
  // required() makes a missing --manifest a usage error reported by the parser.
  app.add_option("--manifest", options->manifest, "the manifest whose products are uninstalled")->required();
  app.add_flag("--plain", options->plain, "the manifest is plain XML, not encrypted");
  app.footer(
      "Reads the manifest (encrypted, or plain XML with --plain) and, for every installer\n"
      "of its top-level components that is run on installation, runs the\n"
      "\"UninstallString\" of its uninstall key\n"
      "(HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\<key name>) and waits\n"
      "for it. The command is split like a Windows command line and started without a\n"
      "shell; commands naming the tool itself (\"UpdateTool\") are never run.\n"
      "Exit status: 0 done, 1 no such manifest, 2 usage error.\n");
  return [options](const std::vector<std::string>& extras) {
    if (RejectExtras(extras, "uninstall")) return kExitUsage;
    return RunUninstall(options->manifest, options->plain);
  };
}

// Namespace-scope objects: constructing each one hands its command name, one-line summary and
// declaring function to CVekCommandRegistrar.
CVekCommandRegistrar update_cmd({"update", "check for updates, then download, verify and install them", DeclareUpdate});
CVekCommandRegistrar cycle_cmd({"cycle", "run the cyclic background check in the foreground", DeclareCycle});
CVekCommandRegistrar uninstall_cmd({"uninstall", "run the uninstall commands of a manifest's products",
                                    DeclareUninstall});

}  // namespace

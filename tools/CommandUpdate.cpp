// vekupdate update / cycle / uninstall
#include <signal.h>

#include <ctime>
#include <iostream>

#include "engine/VekProductUpdate.h"
#include "engine/VekUpdateManifestOwner.h"
#include "engine/VekXmlUpdateManifestReader.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "tools/UpdateSession.h"

namespace {

int RunUpdate(const std::vector<std::string>& argv) {
  CVekArgs args;
  std::string error;
  if (!args.Parse(argv, kEngineValueOptions, kEngineSwitches, error) || !args.Positional().empty()) {
    PrintError(error.empty() ? std::string("unexpected argument (see --help)") : error);
    return 2;
  }
  CVekUpdateSession session;
  if (!session.Build(args, error)) {
    PrintError(error);
    return 2;
  }
  CVekUpdater& updater = session.Updater();
  CVekStringList paths;
  CVekProductUpdateArray updates;
  CVekManifestArray manifests;
  updater.CheckForUpdates(paths, updates, manifests);
  uint32_t result = CVekUpdater::kAllBits;
  if (updates.empty()) {
    std::cout << "Nothing to do: " << manifests.size() << " manifest(s) checked, every product is up to date."
              << std::endl;
  } else {
    updater.RaiseUpdateAvailable(updates);
    result = updater.Update(updates, 1);
    if (result > 1) updater.CompleteUpdateManifest(paths);
  }
  for (CVekUpdateManifest* m : manifests) {
    for (CVekComponent* c : m->GetProduct().GetComponents()) CVekUpdater::FreeMemComponents(c);
  }
  CVekUpdater::ClearUpdateManifests(manifests);
  if (args.Has("silent")) return updater.GetPymExitCode();

  const bool download_only = args.Has("download-only");
  const bool ok = updates.empty() || (download_only ? (result & CVekUpdater::kVerified) != 0
                                                    : (result & CVekUpdater::kInstalled) != 0);
  if (!updates.empty()) {
    std::cout << (ok ? "Update finished." : "Update did not complete (see the lines above).") << " Log: "
              << session.Logger().GetFilename() << std::endl;
  }
  return ok ? 0 : 1;
}

int RunCycle(const std::vector<std::string>& argv) {
  CVekArgs args;
  std::string error;
  std::vector<std::string> value_options = kEngineValueOptions;
  value_options.push_back("interval");
  std::vector<std::string> switches = kEngineSwitches;
  switches.push_back("now");
  if (!args.Parse(argv, value_options, switches, error) || !args.Positional().empty()) {
    PrintError(error.empty() ? std::string("unexpected argument (see --help)") : error);
    return 2;
  }
  const std::string interval = args.Value("interval").value_or("4h");
  uint32_t mode = CVekUpdater::kIntervalFourHours;
  if (interval == "once") mode = CVekUpdater::kIntervalOnce;
  else if (interval == "daily") mode = CVekUpdater::kIntervalDaily;
  else if (interval != "4h") {
    PrintError("--interval must be once, daily or 4h");
    return 2;
  }

  // SIGINT and SIGTERM are taken by this thread only (blocked before any
  // engine thread starts, so those inherit the mask).
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  CVekUpdateSession session;
  if (!session.Build(args, error)) {
    PrintError(error);
    return 2;
  }
  CVekUpdater& updater = session.Updater();
  updater.SetUpdateInterval(mode);
  std::atomic<int> quit_code{-1};
  updater.SetQuitHook([&quit_code](int32_t code) { quit_code = code; });
  if (args.Has("now")) {
    std::string key;
    CVekUpdateUtils::GetRegPathOfTool(key);
    if (!key.empty()) {
      vek::platform::CVekRegistry::SetDword(vek::platform::CVekRegHive::kLocalMachine, key, "CheckUpdateNoDelay", 2);
    }
  }
  std::cout << "Cyclic check started (" << interval << "); stop with SIGINT or SIGTERM." << std::endl;
  updater.StartListentingUpdates();

  bool signalled = false;
  const timespec tick{0, 200'000'000};
  while (updater.IsListening()) {
    if (sigtimedwait(&stop_signals, nullptr, &tick) > 0) {
      signalled = true;
      break;
    }
  }
  updater.StopListentingUpdates();
  updater.JoinThreads();
  std::cout << (signalled ? "Stopped." : "Cycle ended.") << std::endl;
  if (args.Has("silent") && quit_code >= 0) return quit_code;
  return 0;
}

int RunUninstall(const std::vector<std::string>& argv) {
  CVekArgs args;
  std::string error;
  if (!args.Parse(argv, {"manifest"}, {"plain"}, error) || !args.Value("manifest") || !args.Positional().empty()) {
    PrintError(error.empty() ? std::string("expected: uninstall --manifest FILE (see --help)") : error);
    return 2;
  }
  const std::string path = *args.Value("manifest");
  if (!vek::platform::FileExists(path)) {
    PrintError("no such manifest: " + path);
    return 1;
  }
  CVekUpdateManifestOwner manifest;
  CVekXmlUpdateManifestReader reader;
  reader.Read(path, manifest.Get(), args.Has("plain"));
  CVekProductUpdate record;
  record.pManifest = &manifest.Get();
  CVekUpdater updater;
  updater.UninstallProduct({record});
  std::cout << "Uninstall commands of " << manifest.Get().GetProduct().GetName() << " have run." << std::endl;
  return 0;
}

CVekCommandRegistrar update_cmd(
    {"update", "check for updates, then download, verify and install them",
     std::string("Usage: vekupdate update [OPTIONS]\n\n"
                 "Fetches the manifests of the distribution source into <download-dir>/manifests,\n"
                 "compares them with the uninstall registry, downloads and verifies (MD5) what is\n"
                 "missing or outdated, asks, and runs the installers (up to three attempts each)\n"
                 "with /LANGUAGE and /INSTALLSOURCE switches.\n\n") +
         kEngineOptionsHelp +
         "\nExit status: 0 nothing to do or everything installed (downloaded and verified\n"
         "with --download-only); 1 a download, verification or installation failed or a\n"
         "question was declined; 2 usage error; with --silent the aggregated installation\n"
         "exit code (0 or 3).\n",
     RunUpdate});

CVekCommandRegistrar cycle_cmd(
    {"cycle", "run the cyclic background check in the foreground",
     std::string("Usage: vekupdate cycle [OPTIONS] [--interval once|daily|4h] [--now]\n\n"
                 "Runs the background check for a service manager or timer: after 60 seconds (at\n"
                 "once with --now, or when the tool key's CheckUpdateNoDelay is non-zero) a pass\n"
                 "checks and updates; passes repeat every four hours (4h, the default), once a day\n"
                 "(daily; the tool key's DateLastCheck remembers the day) or not at all (once).\n"
                 "SIGINT or SIGTERM stops the cycle cleanly. With --silent the cycle ends after\n"
                 "one pass and the exit status is the aggregated installation exit code.\n\n") +
         kEngineOptionsHelp,
     RunCycle});

CVekCommandRegistrar uninstall_cmd(
    {"uninstall", "run the uninstall commands of a manifest's products",
     "Usage: vekupdate uninstall --manifest FILE [--plain]\n\n"
     "Reads the manifest (encrypted, or plain XML with --plain) and, for every installer\n"
     "of its top-level components that is run on installation, runs the\n"
     "\"UninstallString\" of its uninstall key\n"
     "(HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\<key name>) and waits\n"
     "for it. The command is split like a Windows command line and started without a\n"
     "shell; commands naming the tool itself (\"UpdateTool\") are never run.\n"
     "Exit status: 0 done, 1 no such manifest, 2 usage error.\n",
     RunUninstall});

}  // namespace

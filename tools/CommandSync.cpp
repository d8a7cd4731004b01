// vekupdate sync --once / --watch: the folder synchronisation from the
// command line, with the synchronisation file of the configuration folder
// (or --file) against the server that the http command's options name.
#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/VekUpdateObserver.h"
#include "engine/VekUpdater.h"
#include "http/VekHTTPConfiguration.h"
#include "http/VekHTTPWrapper.h"
#include "platform/console.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "resources/VekResourceIds.h"
#include "sync/VekSyncCloud.h"
#include "tools/Command.h"
#include "tools/HttpServerOptions.h"

namespace {

struct COptions {
  CVekHttpServerOptions server;
  bool once = false;
  bool watch = false;
  std::string file;
};

// Prints every message of the synchronisation once (transfers raise the
// same action several times), with control characters of server names
// replaced. Runs on the synchronisation thread (or the caller's, --once).
class CMessagePrinter : public CVekUpdateObserver {
 public:
  // Lines are deduplicated by comparing each action with the last one printed, under the mutex,
  // because the sync thread and the caller can both call in.
  void OnUpdateProgress(CVekUpdater*, CVekUpdateProgress& progress) override {
    std::lock_guard lock(m_mutex);
    const std::string& action = progress.GetCurrentAction();
    if (action == m_strLast) return;
    m_strLast = action;
    std::string line = action;
    for (char& c : line) {
      const auto byte = static_cast<unsigned char>(c);
      // Every byte below 0x20 and 0x7f becomes '?', so server-supplied names cannot inject
      // terminal control sequences.
      if (byte < 0x20 || byte == 0x7f) c = '?';
    }
    std::cout << line << std::endl;
    // Failure is only recognised by comparing the action with these two loaded texts; no other
    // message marks the pass as failed.
    if (action == VekLoadText(kIdsConnectionTestFailed) || action == VekLoadText(kIdsSyncFileMissing)) {
      m_bFailed = true;
    }
  }
  bool Failed() const {
    std::lock_guard lock(m_mutex);
    return m_bFailed;
  }

 private:
  mutable std::mutex m_mutex;  // guards m_strLast and m_bFailed
  std::string m_strLast;
  bool m_bFailed = false;
};

constexpr const char* kHelp =
    "\nKeeps local folders in step with folders on the HTTP update server, as the\n"
    "synchronisation file lists them (default: sync_config.txt in the configuration\n"
    "folder <common application data>/Varnholt/<tool name>/; its format:\n"
    "docs/configuration.md).\n"
    "--once   runs one pass over every entry and prints each message\n"
    "--watch  runs the synchronisation thread (a pass now, then every 30 minutes\n"
    "         and whenever the synchronisation file changes) until SIGINT/SIGTERM\n"
    "The server options are those of `vekupdate http`; passwords come from\n"
    "VEK_HTTP_PASSWORD, VEK_HTTP_PROXY_PASSWORD and VEK_HTTP_SOCKS_PASSWORD.\n\n"
    "Exit status: 0 the pass ran; 1 no connection or no synchronisation file;\n"
    "2 usage error.\n";

CVekCommandRun Declare(CLI::App& app) {
  auto o = std::make_shared<COptions>();
  app.add_flag("--once", o->once, "run one pass and end");
  app.add_flag("--watch", o->watch, "run the synchronisation until interrupted");
  app.add_option("--file", o->file, "the synchronisation file (default: the configuration folder's)");
  o->server.Declare(app, true);
  app.footer(kHelp);
  return [o](const std::vector<std::string>& extras) {
    if (RejectExtras(extras, "sync")) return kExitUsage;
    // Rejects both the case where neither flag is set and the case where both are.
    if (o->once == o->watch) {
      PrintError("sync needs exactly one of --once and --watch (see --help)");
      return kExitUsage;
    }
    // The synchronisation uses the server scripts' folder listing, which
    // the storage service does not offer.
    if (o->server.storage) {
      PrintError("sync is not offered by the storage service (--storage)");
      return kExitUsage;
    }
    CVekHTTPConfiguration config;
    std::string error;
    if (!o->server.BuildConfiguration(config, error)) {
      PrintError(error);
      return kExitUsage;
    }
    // The same setup is applied to the wrapper here and handed to the synchronisation through
    // SetPassWrapperSetup, so that the synchronisation can set up its wrappers the same way.
    auto prepare = [o](CVekHTTPWrapper& wrapper) {
      wrapper.SetConnectTo(o->server.connectTo);
      if (!o->server.caFile.empty()) wrapper.SetCAFile(o->server.caFile);
      wrapper.SetTimeoutLimits(o->server.timeout, o->server.timeout);
      // A download deadline is set only for a positive timeout.
      if (o->server.timeout > 0) wrapper.SetDownloadDeadline(o->server.timeout);
    };
    CVekHTTPWrapper wrapper;
    prepare(wrapper);
    wrapper.SetConfig(config);

    CMessagePrinter printer;
    int status = kExitOk;
    {
      CVekUpdater updater(nullptr, std::string(), nullptr, std::string(), &config, &wrapper);
      auto* sync = dynamic_cast<CVekSyncCloud*>(updater.GetSyncCloud());
      if (!sync) {
        PrintError("the synchronisation is not available");
        return kExitFailure;
      }
      // A relative --file is made absolute against this process's working directory.
      if (!o->file.empty()) sync->SetSyncFile(vek::platform::MakeAbsolute(o->file));
      sync->SetPassWrapperSetup(prepare);
      updater.AddUpdateObserver(&printer);
      if (o->once) {
        sync->RunPass();
      } else {
        vek::platform::CVekStopSignals signals;
        updater.SetSyncActive(1);
        updater.StartSyncCloud();
        // Polls every 500 ms until SIGINT or SIGTERM arrives; the sync thread does the work
        // meanwhile.
        while (!signals.WaitForStopSignal(std::chrono::milliseconds(500))) {
        }
        // The stop flag is set before RemoveUpdateObserver and before the updater is destroyed at
        // the end of the scope.
        updater.SetSyncStop(1);
      }
      updater.RemoveUpdateObserver(&printer);
    }
    // Only --once can fail through the printer; --watch returns kExitOk after any stop signal.
    if (o->once && printer.Failed()) status = kExitFailure;
    return status;
  };
}

CVekCommandRegistrar sync_cmd({"sync", "synchronise local folders with the HTTP server (--once, --watch)", Declare});

}  // namespace

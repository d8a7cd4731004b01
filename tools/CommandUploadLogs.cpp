// vekupdate upload-logs: sends the tool's log files to the distribution's
// server through the same file source an update uses, so the vendor's
// support sees what the workstations did.
#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "engine/VekFileSource.h"
#include "engine/VekLogger.h"
#include "engine/VekUpdateProgressHandler.h"
#include "engine/VekUpdaterException.h"
#include "ftp/VekFTPWrapper.h"
#include "http/VekHTTPS3Wrapper.h"
#include "http/VekHTTPWrapper.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "sources/VekFileSourceFactory.h"
#include "tools/UpdateSession.h"

namespace {

// The server options of the engine commands, plus the --keep flag that stops uploaded logs from
// being deleted.
struct COptions {
  CVekEngineOptions engine;
  bool keep = false;
};

// The steps run in order: convert the options, accept only HTTP or WEB, find the log folder and
// pending files, test the server, upload, then print a summary. Each early step returns before any
// network traffic.
int Run(const COptions& options) {
  CVekFileSourceSettings settings;
  std::string error;
  // Options that cannot be turned into source settings are a usage error.
  if (!options.engine.ToSourceSettings(settings, error)) {
    PrintError(error + " (see vekupdate upload-logs --help)");
    return kExitUsage;
  }
  // Every other distribution kind fails with kExitFailure before the log folder is even looked up.
  if (settings.eKind != CVekDistributionKind::kHttp && settings.eKind != CVekDistributionKind::kWeb) {
    PrintError(std::string("a ") + DistributionKindName(settings.eKind) +
               " distribution takes no log files: nothing was uploaded (use --distribution HTTP or WEB)");
    return kExitFailure;
  }
  const std::string folder = CVekLogger::GetLogFolder();
  if (folder.empty()) {
    PrintError("no log folder: no launcher beside the program names the tool");
    return kExitFailure;
  }
  // When there are no pending logs, the command returns kExitOk without creating a source or
  // connecting.
  const std::vector<std::string> logs = CVekUpdater::PendingLogFiles(std::string());
  if (logs.empty()) {
    std::cout << "No log file to upload in " << folder << "." << std::endl;
    return kExitOk;
  }

  // The source is created only once there is something to send.
  std::unique_ptr<CVekFileSource> source = CVekFileSourceFactory::Create(settings);
  // The server must answer before anything is sent; a silent server is not
  // a failure of the files.
  std::string silent;
  // TestConnection puts the reason into `silent`. A server that does not answer gives
  // kExitUnavailable, which sets it apart from a single file that fails.
  if (!source->TestConnection(silent)) {
    PrintError("the update server does not answer: " + silent + "; nothing was uploaded");
    return kExitUnavailable;
  }
  // `source` is declared before `updater`, so the updater is destroyed first and never holds a
  // dangling source pointer.
  CVekUpdater updater(source.get(), std::string(), nullptr, std::string());
  size_t done = 0;
  const std::vector<CVekUpdater::CVekLogUpload> results = updater.UploadLogFiles(std::string(), options.keep);
  for (const CVekUpdater::CVekLogUpload& log : results) {
    // A failed upload is printed with its error and is not counted in `done`.
    if (!log.bUploaded) {
      PrintError("cannot upload " + log.strPath + ": " + log.strError);
      continue;
    }
    ++done;
    // An uploaded file with a non-empty error could not be deleted here. It still counts as
    // uploaded.
    if (!log.strError.empty()) PrintError("uploaded " + log.strPath + " but cannot delete it");
    std::cout << "uploaded " << log.strPath << std::endl;
  }
  // The host named is the FTP server for WEB and the HTTP domain for HTTP.
  std::cout << done << " of " << results.size() << " log file(s) uploaded to " << source->GetTargetLog()
            << " on "
            << (settings.eKind == CVekDistributionKind::kWeb ? settings.ftpConfig.GetFTPHostname()
                                                             : settings.httpConfig.GetDomain())
            << (options.keep ? " (kept here)." : ".") << std::endl;
  // For example, 3 of 4 uploaded gives kExitFailure. An empty result cannot reach this point.
  return done == results.size() ? kExitOk : kExitFailure;
}

const char* const kFooter =
    "Uploads every log file of the tool's log folder\n"
    "(<application data>/Varnholt/VekUpdateTool/logs/*.log) into the folder logs/\n"
    "below the server's virtual directory (--root; with --storage below --bucket\n"
    "and --folder), one request per file, and\n"
    "deletes each uploaded file here (the server holds it now; --keep keeps it).\n"
    "Prints \"uploaded FILE\" for each and a summary line. The command writes no log\n"
    "of its own, so every log it finds belongs to an earlier run. A log of an update\n"
    "or cycle that is still running is sent as far as it is written; run the\n"
    "command when no other run of the tool is active.\n"
    "With --distribution WEB the files go to the folder /logs/ of the FTP server\n"
    "(the FTP server options: see vekupdate ftp --help; --active, --proxy-method\n"
    "and --no-mlsd for WEB only, passwords from VEK_FTP_PASSWORD,\n"
    "VEK_FTP_PROXY_PASSWORD and VEK_FTP_SOCKS_PASSWORD).\n"
    "Only an HTTP or WEB distribution takes log files; with any other\n"
    "--distribution nothing is uploaded and the exit status is 1.\n"
    "Without --distribution and --host the configured distribution and server\n"
    "are used (see vekupdate config).\n\n";

const char* const kExitFooter =
    "\nExit status: 0 every log file was uploaded (or there was none); 1 a file\n"
    "could not be uploaded (the cause is printed) or the distribution takes no log\n"
    "files; 2 usage error; 3 the update server does not answer (nothing was\n"
    "uploaded).\n";

CVekCommandRun Declare(CLI::App& app) {
  auto options = std::make_shared<COptions>();
  // The server options are declared on this command's app. The footer then adds the shared HTTP
  // server help between the command text and the exit statuses.
  options->engine.DeclareServer(app);
  app.add_flag("--keep", options->keep, "keep the uploaded log files here (default: deleted once uploaded)");
  app.footer(std::string(kFooter) + kHttpServerOptionsHelp + kExitFooter);
  return [options](const std::vector<std::string>& extras) {
    if (RejectExtras(extras, "upload-logs")) return kExitUsage;
    return Run(*options);
  };
}

CVekCommandRegistrar upload_logs_cmd({"upload-logs", "upload the tool's log files to the update server", Declare});

}  // namespace

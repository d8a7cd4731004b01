// vekupdate ftp test / list / get / put / size: an FTP server of a WEB
// distribution from the command line, through the same FTP access library
// the engine uses, for administrators trying a server, a proxy or a
// distribution before the workstations do.
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "ftp/VekFTPConfiguration.h"
#include "ftp/VekFTPWrapper.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tools/Command.h"
#include "tools/ConsoleText.h"
#include "tools/FtpServerOptions.h"

namespace {

// All actions fill this one object, so `first` and `second` change meaning by verb: list reads DIR
// from `first`, get reads REMOTE then LOCAL, put reads LOCAL then REMOTE, and size reads REMOTE.
struct COptions {
  CVekFtpServerOptions server;
  std::string first;   // DIR, REMOTE or LOCAL
  std::string second;  // LOCAL or REMOTE
  // Only list reads this. It stays empty when --pattern is not given.
  std::string pattern;
  // Set by get's --resume. RunGet passes its negation to the wrapper as the replace argument, so a
  // download either replaces LOCAL or continues it, never both.
  bool resume = false;
};

// The wrapper's error text, or `fallback` when it has none.
int Failed(CVekFTPWrapper& wrapper, const std::string& what, const std::string& fallback = {}) {
  // Prints `what`, then a colon and the wrapper's last error, or the fallback if there is none. If
  // both are empty, only `what` is printed. It always returns kExitFailure, so callers return it
  // directly.
  std::string reason = wrapper.GetLastFTPError();
  if (reason.empty()) reason = fallback;
  PrintError(what + (reason.empty() ? std::string() : ": " + reason));
  return kExitFailure;
}

// Connects first, so that every action names a server that does not answer
// or refuses the login in the same words.
bool Connect(CVekFTPWrapper& wrapper, int& status) {
  // ConnectFTP returns 0 on success. Any other value is a reason code that FtpConnectReason puts
  // into words, followed by the wrapper's error text in parentheses when there is any.
  const long reason = wrapper.ConnectFTP();
  if (reason == 0) return true;
  std::string detail = wrapper.GetLastFTPError();
  PrintError("the server does not answer: " + FtpConnectReason(reason) + (detail.empty() ? "" : " (" + detail + ")"));
  // `status` is written only on failure, so on success the caller's value is left untouched.
  status = kExitFailure;
  return false;
}

int RunList(CVekFTPWrapper& wrapper, const COptions& o) {
  std::vector<std::string> names, folders;
  std::vector<FTPFILETIME> times;
  // The listing runs inside DIR, and DIR is also passed to GetFileListing. A failure of either
  // step prints the same "cannot list" message.
  if (wrapper.ChangeDir(o.first) != CVekFTPWrapper::kFTPSuccess) return Failed(wrapper, "cannot list " + o.first);
  if (!wrapper.GetFileListing(o.pattern, names, times, folders, o.first)) {
    return Failed(wrapper, "cannot list " + o.first);
  }
  // Times are paired with names by index. A name with no matching time prints an empty time column
  // instead of reading past the end of `times`.
  for (size_t i = 0; i < names.size(); ++i) {
    // The FTP file time is first turned into Unix seconds, then printed as UTC text.
    const std::string time = i < times.size() ? FormatUnixTimeUtc(vek::ftp::FileTimeToUnixTime(times[i])) : std::string();
    // Names come from the server, so they go through PrintableText before printing.
    std::cout << PrintableText(names[i]) << '\t' << time << '\n';
  }
  return kExitOk;
}

int RunGet(CVekFTPWrapper& wrapper, const COptions& o, CVekConsoleProgressBar& bar) {
  // The wrapper finds the local folder by the last separator: a relative
  // name is made absolute first, so "file" lands in the current folder.
  const std::string local = vek::platform::MakeAbsolute(o.second);
  // The fourth argument is always false. The fifth asks the wrapper to replace LOCAL unless
  // --resume was given.
  const long status = wrapper.DownloadFile(o.first, local, bar, false, !o.resume);
  if (status == CVekFTPWrapper::kFTPSuccess) return kExitOk;
  // A local folder failure leaves no FTP error text, so it gets its own message. That message
  // names LOCAL as typed, not the absolute path.
  if (status == CVekFTPWrapper::kFTPLocalFolderFailed) {
    PrintError("cannot download " + o.first + ": the folder of " + o.second + " cannot be created");
    return kExitFailure;
  }
  // Any other result prints the wrapper's error. Without one it prints "FTP result" and the
  // number, e.g. "cannot download a.txt: FTP result N".
  return Failed(wrapper, "cannot download " + o.first, "FTP result " + std::to_string(status));
}

int RunPut(CVekFTPWrapper& wrapper, const COptions& o, CVekConsoleProgressBar& bar) {
  // LOCAL is checked before any transfer, so a missing or non-plain file is reported in plain
  // words rather than as an FTP result.
  if (!vek::platform::IsPlainFile(o.first)) {
    PrintError("no such file: " + o.first);
    return kExitFailure;
  }
  // REMOTE ending in "/" names a folder: the file keeps its name there.
  std::string remote = o.second;
  // Example: put report.txt /in/ uploads to /in/report.txt. The empty check keeps back() from
  // being called on an empty REMOTE.
  if (!remote.empty() && remote.back() == '/') remote += vek::platform::FileNameOf(o.first);
  // Unlike get, put has no local folder case: every unsuccessful result goes through Failed.
  const long status = wrapper.UploadFile(o.first, remote, bar);
  if (status == CVekFTPWrapper::kFTPSuccess) return kExitOk;
  return Failed(wrapper, "cannot upload " + o.first, "FTP result " + std::to_string(status));
}

int RunSize(CVekFTPWrapper& wrapper, const COptions& o) {
  // 0 is both an empty file and "no size"; only the latter leaves an error.
  const int64_t size = wrapper.GetRemoteFileSize(o.first);
  if (size <= 0 && !wrapper.GetLastFTPError().empty()) return Failed(wrapper, "cannot get the size of " + o.first);
  std::cout << size << '\n';
  return kExitOk;
}

// This help is shared by the ftp command and each action. The server options paragraph comes after
// it, then kHelpEnd.
const char* const kHelpActions =
    "Usage: vekupdate ftp test                             --host HOST [SERVER OPTIONS]\n"
    "       vekupdate ftp list DIR [--pattern PATTERN]     --host HOST [SERVER OPTIONS]\n"
    "       vekupdate ftp get  REMOTE LOCAL [--resume]     --host HOST [SERVER OPTIONS]\n"
    "       vekupdate ftp put  LOCAL REMOTE                --host HOST [SERVER OPTIONS]\n"
    "       vekupdate ftp size REMOTE                      --host HOST [SERVER OPTIONS]\n\n"
    "Talks to the FTP server of a WEB distribution exactly as the engine does\n"
    "(remote paths starting with \"/\" are absolute, others below the login folder):\n"
    "test    connects and logs in (prints \"the server answers\", or the reason)\n"
    "list    the files of DIR (with --pattern only those matching it, \"*\" and \"?\",\n"
    "        letter case ignored), one line each:\n"
    "            NAME<TAB>YYYY-MM-DD HH:MM:SS (UTC)\n"
    "        (control characters of server names are printed as \"?\")\n"
    "get     downloads REMOTE into the file LOCAL (replacing it; --resume continues\n"
    "        a partial LOCAL from its end)\n"
    "put     uploads LOCAL to the remote file REMOTE (REMOTE ending in \"/\": into\n"
    "        that folder under LOCAL's name)\n"
    "size    prints the size of REMOTE in bytes\n\n";
// Appended after the server options paragraph, so it closes every help page.
const char* const kHelpEnd =
    "\nA transfer shows a progress bar when standard error is a terminal.\n\n"
    "Exit status: 0 done; 1 the operation failed (the reason is printed: no reply,\n"
    "refused, no such remote or local file, wrong credentials); 2 usage error.\n";

// Builds the five subcommands over one shared options object. The returned run function captures
// the shared_ptr, so the parsed values outlive Declare and are there when it runs.
CVekCommandRun Declare(CLI::App& app) {
  auto o = std::make_shared<COptions>();
  CLI::App* test = AddSubcommand(app, "test", "test whether the server answers and takes the login");
  CLI::App* list = AddSubcommand(app, "list", "list the files of a remote folder");
  CLI::App* get = AddSubcommand(app, "get", "download a remote file");
  CLI::App* put = AddSubcommand(app, "put", "upload a file");
  CLI::App* size = AddSubcommand(app, "size", "print the size of a remote file");
  // Positional arguments are marked required, so a missing DIR, REMOTE or LOCAL is rejected by the
  // parser.
  list->add_option("DIR", o->first, "the remote folder")->required();
  list->add_option("--pattern", o->pattern, "only files matching it (\"*\", \"?\"; e.g. *.xmc)");
  get->add_option("REMOTE", o->first, "the remote file")->required();
  get->add_option("LOCAL", o->second, "the local file")->required();
  get->add_flag("--resume", o->resume, "continue a partial LOCAL");
  put->add_option("LOCAL", o->first, "the local file")->required();
  put->add_option("REMOTE", o->second, "the remote file, or a folder ending in /")->required();
  size->add_option("REMOTE", o->first, "the remote file")->required();
  const std::vector<CLI::App*> actions = {test, list, get, put, size};
  const std::string help = std::string(kHelpActions) + kFtpServerOptionsHelp + kHelpEnd;
  for (CLI::App* action : actions) {
    // Server options are declared on each action separately, and all of them write into the same
    // o->server. So --host and the rest follow whichever verb is used.
    o->server.Declare(*action);
    action->footer(help);
  }
  // The ftp command itself carries the same footer, so its help shows every action.
  app.footer(help);
  return [o, actions](const std::vector<std::string>& extras) {
    CLI::App* action = ParsedAction(actions, extras, "ftp");
    // When no single action was parsed, the run returns the usage status, which the help gives as
    // 2.
    if (!action) return kExitUsage;
    const std::string verb = action->get_name();
    CVekFTPConfiguration config;
    std::string error;
    // The configuration is built only after parsing. A bad combination of server options is a
    // usage error, not an operation failure.
    if (!o->server.BuildConfiguration(config, error)) {
      PrintError(error);
      return kExitUsage;
    }

    CVekFTPWrapper wrapper;
    wrapper.SetConnectTo(o->server.connectTo);
    wrapper.SetUseMlsd(!o->server.noMlsd);
    wrapper.SetConfig(config);
    // The bar is always created, because get and put take it by reference. It is enabled only when
    // standard error is a terminal.
    CVekConsoleProgressBar bar(vek::platform::IsTerminal(vek::platform::CVekStandardStream::kError));

    int status = kExitOk;
    // Every verb connects first, test included. Test then only reports that the connect succeeded.
    if (!Connect(wrapper, status)) return status;
    if (verb == "test") {
      std::cout << "the server answers\n";
      return kExitOk;
    }
    if (verb == "list") return RunList(wrapper, *o);
    if (verb == "get") return RunGet(wrapper, *o, bar);
    if (verb == "put") return RunPut(wrapper, *o, bar);
    // Any verb not matched above runs size. Of the five actions, size is the only one left.
    return RunSize(wrapper, *o);
  };
}

// A namespace-scope object, so its constructor runs before main. It hands the command name, its
// summary and Declare to CVekCommandRegistrar.
CVekCommandRegistrar ftp_cmd({"ftp", "talk to the FTP server of a WEB distribution (test, list, get, put, size)",
                              Declare});

}  // namespace

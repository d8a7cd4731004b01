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
#include "tools/FtpServerOptions.h"

namespace {

struct COptions {
  CVekFtpServerOptions server;
  std::string first;   // DIR, REMOTE or LOCAL
  std::string second;  // LOCAL or REMOTE
  std::string pattern;
  bool resume = false;
};

// Server names may carry terminal control sequences; they are printed with
// every control character replaced by "?".
std::string Printable(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = '?';
  }
  return out;
}

// Unix seconds as "YYYY-MM-DD HH:MM:SS" (UTC).
std::string FormatUnixTime(int64_t seconds) {
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[48];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld", static_cast<long long>(year),
                static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
  return text;
}

// A bar on standard error while a transfer runs (shown only when standard
// error is a terminal). Called on the transfer's thread (the only one).
class CProgressBar : public CVekFileProgress {
 public:
  explicit CProgressBar(bool shown) : m_bShown(shown) {}
  void PercentDone(long percent, bool*) override { Draw(percent); }
  void EndDownloadFile(const char*, unsigned long) override { Finish(); }
  void EndUploadFile(const char*, unsigned long) override { Finish(); }

 private:
  void Draw(long percent) {
    if (!m_bShown) return;
    if (percent < 0) percent = 0;
    if (percent > 100) percent = 100;
    if (percent == m_nLast) return;
    m_nLast = percent;
    constexpr int kWidth = 40;
    const int filled = static_cast<int>(percent * kWidth / 100);
    std::fprintf(stderr, "\r[%s%s] %3ld%%", std::string(filled, '#').c_str(), std::string(kWidth - filled, ' ').c_str(),
                 percent);
    std::fflush(stderr);
  }
  void Finish() {
    if (m_nLast < 0) return;
    Draw(100);
    std::fputc('\n', stderr);
    m_nLast = -1;
  }
  bool m_bShown;
  long m_nLast = -1;
};

// The wrapper's error text, or `fallback` when it has none.
int Failed(CVekFTPWrapper& wrapper, const std::string& what, const std::string& fallback = {}) {
  std::string reason = wrapper.GetLastFTPError();
  if (reason.empty()) reason = fallback;
  PrintError(what + (reason.empty() ? std::string() : ": " + reason));
  return kExitFailure;
}

// Connects first, so that every action names a server that does not answer
// or refuses the login in the same words.
bool Connect(CVekFTPWrapper& wrapper, int& status) {
  const long reason = wrapper.ConnectFTP();
  if (reason == 0) return true;
  std::string detail = wrapper.GetLastFTPError();
  PrintError("the server does not answer: " + FtpConnectReason(reason) + (detail.empty() ? "" : " (" + detail + ")"));
  status = kExitFailure;
  return false;
}

int RunList(CVekFTPWrapper& wrapper, const COptions& o) {
  std::vector<std::string> names, folders;
  std::vector<FTPFILETIME> times;
  if (wrapper.ChangeDir(o.first) != CVekFTPWrapper::kFTPSuccess) return Failed(wrapper, "cannot list " + o.first);
  if (!wrapper.GetFileListing(o.pattern, names, times, folders, o.first)) {
    return Failed(wrapper, "cannot list " + o.first);
  }
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string time = i < times.size() ? FormatUnixTime(vek::ftp::FileTimeToUnixTime(times[i])) : std::string();
    std::cout << Printable(names[i]) << '\t' << time << '\n';
  }
  return kExitOk;
}

int RunGet(CVekFTPWrapper& wrapper, const COptions& o, CProgressBar& bar) {
  // The wrapper finds the local folder by the last separator: a relative
  // name is made absolute first, so "file" lands in the current folder.
  const std::string local = vek::platform::MakeAbsolute(o.second);
  const long status = wrapper.DownloadFile(o.first, local, bar, false, !o.resume);
  if (status == CVekFTPWrapper::kFTPSuccess) return kExitOk;
  if (status == CVekFTPWrapper::kFTPLocalFolderFailed) {
    PrintError("cannot download " + o.first + ": the folder of " + o.second + " cannot be created");
    return kExitFailure;
  }
  return Failed(wrapper, "cannot download " + o.first, "FTP result " + std::to_string(status));
}

int RunPut(CVekFTPWrapper& wrapper, const COptions& o, CProgressBar& bar) {
  if (!vek::platform::IsPlainFile(o.first)) {
    PrintError("no such file: " + o.first);
    return kExitFailure;
  }
  // REMOTE ending in "/" names a folder: the file keeps its name there.
  std::string remote = o.second;
  if (!remote.empty() && remote.back() == '/') remote += vek::platform::FileNameOf(o.first);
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
const char* const kHelpEnd =
    "\nA transfer shows a progress bar when standard error is a terminal.\n\n"
    "Exit status: 0 done; 1 the operation failed (the reason is printed: no reply,\n"
    "refused, no such remote or local file, wrong credentials); 2 usage error.\n";

CVekCommandRun Declare(CLI::App& app) {
  auto o = std::make_shared<COptions>();
  CLI::App* test = AddSubcommand(app, "test", "test whether the server answers and takes the login");
  CLI::App* list = AddSubcommand(app, "list", "list the files of a remote folder");
  CLI::App* get = AddSubcommand(app, "get", "download a remote file");
  CLI::App* put = AddSubcommand(app, "put", "upload a file");
  CLI::App* size = AddSubcommand(app, "size", "print the size of a remote file");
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
    o->server.Declare(*action);
    action->footer(help);
  }
  app.footer(help);
  return [o, actions](const std::vector<std::string>& extras) {
    CLI::App* action = nullptr;
    for (CLI::App* candidate : actions) {
      if (candidate->parsed()) action = candidate;
    }
    if (!action) {
      if (!extras.empty() && extras.front()[0] != '-') {
        PrintError("unknown action '" + extras.front() + "' (use test, list, get, put or size)");
      } else {
        PrintError("expected: ftp test|list|get|put|size ... (see --help)");
      }
      return kExitUsage;
    }
    const std::string verb = action->get_name();
    if (RejectExtras(extras, "ftp " + verb)) return kExitUsage;
    CVekFTPConfiguration config;
    std::string error;
    if (!o->server.BuildConfiguration(config, error)) {
      PrintError(error);
      return kExitUsage;
    }

    CVekFTPWrapper wrapper;
    wrapper.SetConnectTo(o->server.connectTo);
    wrapper.SetUseMlsd(!o->server.noMlsd);
    wrapper.SetConfig(config);
    CProgressBar bar(vek::platform::IsTerminal(vek::platform::CVekStandardStream::kError));

    int status = kExitOk;
    if (!Connect(wrapper, status)) return status;
    if (verb == "test") {
      std::cout << "the server answers\n";
      return kExitOk;
    }
    if (verb == "list") return RunList(wrapper, *o);
    if (verb == "get") return RunGet(wrapper, *o, bar);
    if (verb == "put") return RunPut(wrapper, *o, bar);
    return RunSize(wrapper, *o);
  };
}

CVekCommandRegistrar ftp_cmd({"ftp", "talk to the FTP server of a WEB distribution (test, list, get, put, size)",
                              Declare});

}  // namespace

// vekupdate http test / list / get / put / mkdir / size / tree: the update
// server's scripts from the command line, through the same HTTP access
// library the engine uses, for administrators trying a server, a proxy or a
// distribution before the workstations do.
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/VekHTTPConfiguration.h"
#include "http/VekHTTPS3Wrapper.h"
#include "http/VekHTTPWrapper.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "tools/Command.h"
#include "tools/ConsoleText.h"
#include "tools/HttpServerOptions.h"

namespace {

// The options every action takes, as parsed.
struct COptions {
  CVekHttpServerOptions server;
  // The actions' own arguments.
  std::string first;   // DIR, REMOTE or LOCAL
  // For get this is the local file. For put it is the remote folder the file goes into.
  std::string second;  // LOCAL or DEST
  // Only list reads this. It is passed unchanged to the listing as the ending filter.
  std::string ext;
  // Set by get's --resume. It both stops the local file from being replaced and asks the wrapper
  // to continue from its end.
  bool resume = false;
  // Stays unset when --rename is absent. Whether it is set decides between UploadFileSimple and
  // UploadFile.
  std::optional<std::string> rename;
};

int64_t FileTimeToUnix(const FILETIME& time) {
  // The high 32-bit half is shifted up before the or, which gives one 64-bit count of
  // 100-nanosecond ticks since 1601.
  const uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  // Subtracting the 1601-to-1970 gap of 116444736000000000 ticks, then dividing by 10000000, gives
  // Unix seconds. Example: exactly 116444736000000000 ticks gives 0, which is 1970-01-01 00:00:00
  // UTC.
  return (static_cast<int64_t>(ticks) - 116444736000000000LL) / 10000000LL;
}

// The wrapper's error text, or `fallback` when it has none.
int Failed(const CVekHTTPWrapper& wrapper, const std::string& what, const std::string& fallback = {}) {
  // Same rule as the FTP tool's Failed. It takes a const wrapper, since it only reads the last
  // error.
  std::string reason = wrapper.GetLastHTTPError();
  if (reason.empty()) reason = fallback;
  PrintError(what + (reason.empty() ? std::string() : ": " + reason));
  return kExitFailure;
}

int RunTest(CVekHTTPWrapper& wrapper, CVekHTTPConfiguration& config) {
  // CheckConnection gets the configuration passed again, beside the copy already set on the
  // wrapper. Any result other than 0 is a failure, and the fallback hint is used only when the
  // wrapper left no error text.
  if (wrapper.CheckConnection(config, false) != 0) {
    return Failed(wrapper, "the server does not answer",
                  "its online script did not reply \"1\" (check --host, --port, --root and the credentials)");
  }
  std::cout << "the server answers\n";
  return kExitOk;
}

int RunList(CVekHTTPWrapper& wrapper, const COptions& o) {
  std::vector<std::string> names, sizes, folders;
  std::vector<FILETIME> times;
  // The listing fills names, sizes and times, which are paired by index below.
  if (!wrapper.GetFileListing(o.ext, names, times, sizes, folders, o.first)) {
    return Failed(wrapper, "cannot list " + o.first);
  }
  for (size_t i = 0; i < names.size(); ++i) {
    // Sizes arrive as text from the server, so they pass through PrintableText like the names. A
    // name with no size or time prints an empty column.
    const std::string size = i < sizes.size() ? sizes[i] : std::string();
    const std::string time = i < times.size() ? FormatUnixTimeUtc(FileTimeToUnix(times[i])) : std::string();
    std::cout << PrintableText(names[i]) << '\t' << PrintableText(size) << '\t' << time << '\n';
  }
  return kExitOk;
}

int RunGet(CVekHTTPWrapper& wrapper, const COptions& o, CVekFileProgress* progress) {
  // The size feeds the progress of a reply without a length; the storage
  // service needs it to ask for the parts.
  // A size the server announced also bounds the download; without one
  // (not asked, or no answer) nothing does.
  unsigned long expected = progress || o.server.storage ? wrapper.getRemoteSize(o.first) : 0;
  // Only for the plain server does a 0 become kSizeNotAnnounced. With storage a 0 is passed on
  // unchanged.
  if (expected == 0 && !o.server.storage) expected = CVekHTTPWrapper::kSizeNotAnnounced;
  // The wrapper finds the local folder by the last separator: a bare or
  // relative name is made absolute first, so "file" lands in the current
  // folder.
  const std::string local = vek::platform::MakeAbsolute(o.second);
  // The resume choice is passed twice: the third argument replaces LOCAL unless resuming, and the
  // last one continues from LOCAL's end.
  const long status = wrapper.Downloadfile(o.first, local, !o.resume, progress, expected, o.resume);
  // Any 2xx status counts as success, e.g. 200 or 206.
  if (status >= 200 && status < 300) return kExitOk;
  // From the plain wrapper, status 0 means the local folder could not be created. With storage, a
  // 0 falls through to the generic message.
  if (status == 0 && !o.server.storage) {
    PrintError("cannot download " + o.first + ": the folder of " + o.second + " cannot be created");
    return kExitFailure;
  }
  // Other statuses print the wrapper's error. Without one they print "HTTP status" and the number.
  return Failed(wrapper, "cannot download " + o.first, "HTTP status " + std::to_string(status));
}

int RunPut(CVekHTTPWrapper& wrapper, const COptions& o, CVekFileProgress* progress) {
  // The wrapper reports a missing file as success without a request.
  const auto size = vek::platform::FileSize(o.first);
  // `!size` tests whether any size came back, not whether it is zero, so an empty existing file
  // passes and is uploaded.
  if (!vek::platform::FileExists(o.first) || !size) {
    PrintError("no such file: " + o.first);
    return kExitFailure;
  }
  // UploadFile needs a progress reference, so `quiet` is passed when no bar exists.
  // UploadFileSimple takes the pointer as is, and it may be null.
  CVekFileProgress quiet;
  const unsigned long expected = static_cast<unsigned long>(*size);
  const long result = o.rename ? wrapper.UploadFileSimple(o.first, o.second, progress, expected, *o.rename)
                               : wrapper.UploadFile(o.first, o.second, progress ? *progress : quiet, expected);
  // Uploads report 0 on success, unlike get's HTTP status. Any other value is printed in the
  // fallback message.
  if (result == 0) return kExitOk;
  return Failed(wrapper, "cannot upload " + o.first, "upload failed (" + std::to_string(result) + ")");
}

int RunMkdir(CVekHTTPWrapper& wrapper, const COptions& o) {
  // CreateHTTPDirectory reports success as true. Otherwise the wrapper's error, if any, follows
  // "cannot create".
  if (wrapper.CreateHTTPDirectory(o.first)) return kExitOk;
  return Failed(wrapper, "cannot create " + o.first);
}

int RunSize(CVekHTTPWrapper& wrapper, const COptions& o) {
  // 0 is both an empty file and "unknown"; only the latter leaves an error.
  const unsigned long size = wrapper.getRemoteSize(o.first);
  if (size == 0 && !wrapper.GetLastHTTPError().empty()) return Failed(wrapper, "cannot get the size of " + o.first);
  std::cout << size << '\n';
  return kExitOk;
}

int RunTree(CVekHTTPWrapper& wrapper, const COptions& o) {
  std::vector<syncfolder> folders;
  // Each syncfolder holds its name and its files. Folders and files are printed in the order the
  // wrapper returns them.
  if (!wrapper.GetContentOfDirectory(o.first, folders)) return Failed(wrapper, "cannot list the tree of " + o.first);
  for (const syncfolder& folder : folders) {
    std::cout << PrintableText(folder.name) << '\n';
    for (const syncfile& file : folder.files) {
      // Name, size and checksum are server text and pass through PrintableText. The time goes
      // straight to FormatUnixTimeUtc with no conversion.
      std::cout << "  " << PrintableText(file.name) << '\t' << PrintableText(file.size) << '\t' << FormatUnixTimeUtc(file.time)
                << '\t' << PrintableText(file.checksum) << '\n';
    }
  }
  return kExitOk;
}

// The help around the shared paragraph of the server options.
const char* const kHelpActions =
    "Usage: vekupdate http test                          --host HOST [SERVER OPTIONS]\n"
    "       vekupdate http list  DIR [--ext .xmc]        --host HOST [SERVER OPTIONS]\n"
    "       vekupdate http get   REMOTE LOCAL [--resume] --host HOST [SERVER OPTIONS]\n"
    "       vekupdate http put   LOCAL DEST [--rename NAME] --host HOST [SERVER OPTIONS]\n"
    "       vekupdate http mkdir DIR                     --host HOST [SERVER OPTIONS]\n"
    "       vekupdate http size  REMOTE                  --host HOST [SERVER OPTIONS]\n"
    "       vekupdate http tree  DIR                     --host HOST [SERVER OPTIONS]\n\n"
    "Talks to an update server's scripts below its virtual directory (--root)\n"
    "exactly as the engine does:\n"
    "test    whether the server's online script answers (prints \"the server answers\")\n"
    "list    the files of DIR (with --ext only those ending so), one line each:\n"
    "            NAME<TAB>SIZE<TAB>YYYY-MM-DD HH:MM:SS (UTC)\n"
    "get     downloads REMOTE into the file LOCAL (replacing it; --resume continues\n"
    "        a partial LOCAL from its end)\n"
    "put     uploads LOCAL into the remote folder DEST (made when missing);\n"
    "        --rename NAME stores it under NAME\n"
    "mkdir   creates the remote folder DIR\n"
    "size    prints the size of REMOTE in bytes\n"
    "tree    the folders below DIR, each followed by its files:\n"
    "            FOLDER\n"
    "              NAME<TAB>SIZE<TAB>YYYY-MM-DD HH:MM:SS<TAB>MD5\n"
    "        (sub-folders before their parents, the folder asked for last)\n\n"
    "With --storage the same actions but mkdir and tree go to the storage web\n"
    "service (see below); test then reads its 60-byte probe file\n"
    "Downloadfiles/isOnline.txt below --folder.\n\n";
// Appended after the server options paragraph, so it closes every help page.
const char* const kHelpEnd =
    "A transfer shows a progress bar when standard error is a terminal.\n\n"
    "Exit status: 0 done; 1 the operation failed (the reason is printed: no reply,\n"
    "refused, no such remote or local file, wrong credentials); 2 usage error.\n";

// Builds the seven subcommands over one shared options object. The run function captures that
// object and the list of actions, then sets up a wrapper and dispatches by verb.
CVekCommandRun Declare(CLI::App& app) {
  auto o = std::make_shared<COptions>();
  CLI::App* test = AddSubcommand(app, "test", "test whether the server answers");
  CLI::App* list = AddSubcommand(app, "list", "list the files of a remote folder");
  CLI::App* get = AddSubcommand(app, "get", "download a remote file");
  CLI::App* put = AddSubcommand(app, "put", "upload a file into a remote folder");
  CLI::App* mkdir = AddSubcommand(app, "mkdir", "create a remote folder");
  CLI::App* size = AddSubcommand(app, "size", "print the size of a remote file");
  CLI::App* tree = AddSubcommand(app, "tree", "list a remote folder tree with checksums");
  list->add_option("DIR", o->first, "the remote folder")->required();
  list->add_option("--ext", o->ext, "only files ending so (e.g. .xmc)");
  get->add_option("REMOTE", o->first, "the remote file (below --root)")->required();
  get->add_option("LOCAL", o->second, "the local file")->required();
  get->add_flag("--resume", o->resume, "continue a partial LOCAL");
  put->add_option("LOCAL", o->first, "the local file")->required();
  put->add_option("DEST", o->second, "the remote folder")->required();
  put->add_option("--rename", o->rename, "the name to store it under");
  mkdir->add_option("DIR", o->first, "the remote folder")->required();
  size->add_option("REMOTE", o->first, "the remote file")->required();
  tree->add_option("DIR", o->first, "the remote folder")->required();
  const std::vector<CLI::App*> actions = {test, list, get, put, mkdir, size, tree};
  const std::string help = std::string(kHelpActions) + kHttpServerOptionsHelp + kHelpEnd;
  for (CLI::App* action : actions) {
    // The server options go onto each action, all writing into the same o->server.
    o->server.Declare(*action, true);
    action->footer(help);
  }
  app.footer(help);
  return [o, actions](const std::vector<std::string>& extras) {
    CLI::App* action = ParsedAction(actions, extras, "http");
    if (!action) return kExitUsage;
    const std::string verb = action->get_name();
    CVekHTTPConfiguration config;
    std::string error;
    // Option errors are checked first, so a bad server option is reported before any verb-specific
    // refusal.
    if (!o->server.BuildConfiguration(config, error)) {
      PrintError(error);
      return kExitUsage;
    }

    // With --storage, mkdir and tree are refused as usage errors before any wrapper is made.
    if (o->server.storage && (verb == "mkdir" || verb == "tree")) {
      PrintError("http " + verb + " is not offered by the storage service");
      return kExitUsage;
    }
    // The storage wrapper converts to the base pointer, so every Run function serves both kinds
    // through a CVekHTTPWrapper reference. `owned` keeps it alive until the run returns.
    std::unique_ptr<CVekHTTPWrapper> owned = o->server.storage ? std::make_unique<CVekHTTPS3Wrapper>()
                                                               : std::make_unique<CVekHTTPWrapper>();
    CVekHTTPWrapper& wrapper = *owned;
    wrapper.SetConnectTo(o->server.connectTo);
    // A CA file is set only when one was given. Otherwise the wrapper keeps its own setting.
    if (!o->server.caFile.empty()) wrapper.SetCAFile(o->server.caFile);
    // One timeout value is used for both limits. Only a positive value also sets an overall
    // download deadline.
    wrapper.SetTimeoutLimits(o->server.timeout, o->server.timeout);
    if (o->server.timeout > 0) wrapper.SetDownloadDeadline(o->server.timeout);
    wrapper.SetConfig(config);
    std::unique_ptr<CVekConsoleProgressBar> bar;
    // Unlike ftp, the bar exists only on a terminal. Otherwise get and put receive a null progress
    // pointer and use their non-terminal paths.
    if (vek::platform::IsTerminal(vek::platform::CVekStandardStream::kError)) {
      bar = std::make_unique<CVekConsoleProgressBar>(true);
    }

    if (verb == "test") return RunTest(wrapper, config);
    if (verb == "list") return RunList(wrapper, *o);
    if (verb == "get") return RunGet(wrapper, *o, bar.get());
    if (verb == "put") return RunPut(wrapper, *o, bar.get());
    if (verb == "mkdir") return RunMkdir(wrapper, *o);
    if (verb == "size") return RunSize(wrapper, *o);
    // Any verb not matched above runs tree. Of the seven actions, tree is the only one left.
    return RunTree(wrapper, *o);
  };
}

// A namespace-scope object whose constructor runs before main. It hands the http name, its summary
// and Declare to CVekCommandRegistrar.
CVekCommandRegistrar http_cmd({"http", "talk to an HTTP update server (test, list, get, put, mkdir, size, tree)",
                               Declare});

}  // namespace

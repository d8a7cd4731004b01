// vekupdate server-check: tries every script of an update server once, as
// the engine calls it, and says which answer as the client expects, for an
// administrator setting up a server. Read-only unless --write is given.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "engine/VekFTPChecksum.h"
#include "http/VekHTTPConfiguration.h"
#include "http/VekHTTPWrapper.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tools/Command.h"
#include "tools/ConsoleText.h"
#include "tools/HttpServerOptions.h"

namespace {

// The default manifest and upload folders are given with a trailing slash. WithSlash adds one to
// user-given folders that lack it.
struct COptions {
  CVekHttpServerOptions server;
  std::string manifests = "/Manifestfiles/";
  std::string folder = "/logs/";
  bool write = false;
};

// The checks' results, printed as they come.
class CReport {
 public:
  void Ok(const std::string& script, const std::string& what) { Line("ok     ", script, what); }
  // Only failures are counted, and Run's exit status depends on this count alone. Skipped checks
  // never make a run fail.
  void Failed(const std::string& script, const std::string& what) {
    Line("FAILED ", script, what);
    ++failed_;
  }
  void Skipped(const std::string& script, const std::string& what) { Line("skipped", script, what); }
  int Failures() const { return failed_; }

 private:
  static void Line(const char* verdict, const std::string& script, const std::string& what) {
    std::cout << verdict << "  " << script << ": " << PrintableText(what) << '\n';
  }
  int failed_ = 0;
};

// The wrapper's last HTTP error is preferred, and the fallback is used only when that error is
// empty.
std::string Reason(const CVekHTTPWrapper& wrapper, const std::string& fallback) {
  const std::string error = wrapper.GetLastHTTPError();
  return error.empty() ? fallback : error;
}

// A private folder for the downloaded and uploaded files, removed at the end.
class CScratch {
 public:
  // mkdtemp replaces the XXXXXX in place and creates the folder. On failure path_ stays empty,
  // which Run checks before any check that needs it. The destructor ignores removal errors through
  // the error_code overload.
  CScratch() {
    std::string templ = vek::platform::GetTempFolder() + "/vekupdate-server-check-XXXXXX";
    if (::mkdtemp(templ.data())) path_ = templ;
  }
  ~CScratch() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Example: "" becomes "/", "/logs" becomes "/logs/", and "/logs/" is left as it is.
std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// The checks run in a fixed order, and later ones depend on earlier ones. The online check gates
// everything and returns 3 at once. The first listed manifest becomes the sample for the size,
// download and tree checks. The download yields the MD5 that the tree check compares. Any failure
// gives exit 1.
int Run(const COptions& o, CVekHTTPWrapper& wrapper, CVekHTTPConfiguration& config) {
  CReport report;
  CScratch scratch;
  if (scratch.Path().empty()) {
    PrintError("no temporary folder for the downloaded and uploaded files");
    return kExitFailure;
  }

  // isOnline.php
  if (wrapper.CheckConnection(config, false) == 0) {
    report.Ok("isOnline.php", "answers \"1\"");
  } else {
    report.Failed("isOnline.php", Reason(wrapper, "did not answer \"1\"") +
                                      " (check --host, --port, --root and the credentials)");
    std::cout << "the server does not answer: nothing else was tried\n";
    return kExitUnavailable;
  }

  // GetManifest.php
  const std::string manifests = WithSlash(o.manifests);
  std::vector<std::string> names, sizes, folders;
  std::vector<FILETIME> times;
  const bool listed = wrapper.GetFileListing(".xmc", names, times, sizes, folders, manifests);
  if (listed) {
    report.Ok("GetManifest.php", std::to_string(names.size()) + " manifest(s) in " + manifests);
  } else {
    report.Failed("GetManifest.php", Reason(wrapper, "no listing of " + manifests));
  }
  // A sample exists only if the listing succeeded and gave at least one name and size. The listed
  // size is parsed with strtoul, so non-numeric text counts as 0.
  const bool have = listed && !names.empty() && !sizes.empty();
  const std::string sample = have ? manifests + names[0] : std::string();
  const unsigned long listedSize = have ? std::strtoul(sizes[0].c_str(), nullptr, 10) : 0;

  // GetRemoteFileSize.php
  if (have) {
    const unsigned long size = wrapper.getRemoteSize(sample);
    // A size of 0 passes only when no HTTP error was recorded. So listed 0 with a failed lookup,
    // which also returns 0, is reported as a failure, not as a match.
    if (size == listedSize && (size != 0 || wrapper.GetLastHTTPError().empty())) {
      report.Ok("GetRemoteFileSize.php", sample + " has " + std::to_string(size) + " bytes, as listed");
    } else {
      report.Failed("GetRemoteFileSize.php", sample + ": " + std::to_string(size) + " bytes, listed with " +
                                                 std::to_string(listedSize) + " (" + Reason(wrapper, "no reason") + ")");
    }
  } else {
    report.Skipped("GetRemoteFileSize.php", "no manifest listed to ask about");
  }

  // The tree's files: a whole download, then the second half again as a
  // resumed download (a byte range).
  std::string checksum;
  // The sample is downloaded whole, and its first half is written as a partial file. It is then
  // fetched again as a resumed download. Example: 1001 bytes leaves 500 locally, and the result
  // must equal all 1001 bytes of the first download.
  if (have) {
    const std::string whole = scratch.Path() + "/whole.xmc";
    const std::string resumed = scratch.Path() + "/resumed.xmc";
    unsigned long expected = listedSize;
    const long status = wrapper.Downloadfile(sample, whole, true, nullptr, expected, false);
    const auto content = vek::platform::ReadWholeFile(whole);
    if (status != 200 || !content || content->size() != listedSize) {
      report.Failed("file download", sample + ": " + Reason(wrapper, "HTTP status " + std::to_string(status)));
    } else {
      vek::platform::WriteFileAtomically(resumed, content->substr(0, content->size() / 2));
      const long again = wrapper.Downloadfile(sample, resumed, false, nullptr, expected, true);
      if (again == 200 && vek::platform::ReadWholeFile(resumed) == content) {
        report.Ok("file download", sample + " whole and resumed from the middle (byte ranges)");
      } else {
        report.Failed("file download", sample + " resumed from the middle is not the file (" +
                                           Reason(wrapper, "HTTP status " + std::to_string(again)) + ")");
      }
      // The checksum is computed only after a complete whole download. Otherwise it stays empty,
      // and the tree check below skips the MD5 comparison.
      CVekFTPChecksum().CalculateMD5(whole, checksum);
    }
  } else {
    report.Skipped("file download", "no manifest listed to fetch");
  }

  // GetContentListWildcard.php
  std::vector<syncfolder> tree;
  // A failed call and an empty tree both count as failure.
  if (!wrapper.GetContentOfDirectory(manifests, tree) || tree.empty()) {
    report.Failed("GetContentListWildcard.php", Reason(wrapper, "no tree of " + manifests));
  } else if (have) {
    // Only the files of the tree's last entry are searched, for an exact name match. The MD5s are
    // compared after lower-casing both, so a digest that differs only in letter case still passes.
    const auto& files = tree.back().files;
    const auto it = std::find_if(files.begin(), files.end(), [&](const syncfile& f) { return f.name == names[0]; });
    auto lower = [](std::string s) {
      for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return s;
    };
    if (it == files.end()) {
      report.Failed("GetContentListWildcard.php", "the tree of " + manifests + " lacks " + names[0]);
    } else if (!checksum.empty() && lower(it->checksum) != lower(checksum)) {
      report.Failed("GetContentListWildcard.php", "the MD5 of " + names[0] + " is " + it->checksum +
                                                      ", the downloaded file's " + checksum);
    } else {
      report.Ok("GetContentListWildcard.php", "the tree of " + manifests + " with the MD5 of its files");
    }
  } else {
    // Without a sample, only the presence of a tree is checked.
    report.Ok("GetContentListWildcard.php", "the tree of " + manifests);
  }

  // The writing scripts.
  const std::vector<std::string> writers = {"Create_Directory.php", "upload_post.php", "upload_post_simple.php"};
  // Without --write, all three writing scripts are reported as skipped and nothing is sent.
  if (!o.write) {
    for (const auto& script : writers) report.Skipped(script, "writes on the server: give --write to try it");
  } else {
    // Example: the default "/logs/" gives "/logs/server-check/", and "--upload-folder /up" gives
    // "/up/server-check/".
    const std::string folder = WithSlash(o.folder) + "server-check/";
    // The uploads below are tried even when folder creation fails, so each script gets its own
    // verdict.
    const bool made = wrapper.CreateHTTPDirectory(folder);
    if (made) {
      report.Ok("Create_Directory.php", "created " + folder);
    } else {
      report.Failed("Create_Directory.php", folder + ": " + Reason(wrapper, "refused"));
    }
    // The text carries the current time, so the content can differ between runs. Its length is the
    // size each upload is checked against.
    const std::string text = "vekupdate server-check " + std::to_string(std::time(nullptr)) + "\n";
    const std::string local = scratch.Path() + "/server-check.txt";
    vek::platform::WriteFileAtomically(local, text);
    // A result of 0 means the script accepted the file. Only then is the remote size fetched and
    // compared with the text's length, and for other results the size lookup is skipped.
    auto uploaded = [&](const std::string& script, long result, const std::string& name) {
      const unsigned long size = result == 0 ? wrapper.getRemoteSize(folder + name) : 0;
      if (result == 0 && size == text.size()) {
        report.Ok(script, "stored " + folder + name);
      } else if (result == 0) {
        report.Failed(script, "answered \"1;\", but " + folder + name + " has " + std::to_string(size) + " bytes");
      } else {
        report.Failed(script, folder + name + ": answered " + std::to_string(result) +
                                  (result == CVekHTTPWrapper::kUploadNoReply ? " (no reply)" : ""));
      }
    };
    // upload_post.php is given this progress object, and the simple variant is given nullptr plus
    // the new file name.
    CVekFileProgress quiet;
    uploaded("upload_post.php", wrapper.UploadFile(local, folder, quiet, text.size()), "server-check.txt");
    uploaded("upload_post_simple.php",
             wrapper.UploadFileSimple(local, folder, nullptr, text.size(), "server-check-renamed.txt"),
             "server-check-renamed.txt");
  }

  // A run succeeds only if no check failed. Skipped checks do not count against it.
  if (report.Failures() > 0) {
    std::cout << report.Failures() << " check(s) failed\n";
    return kExitFailure;
  }
  std::cout << "the server answers as the client expects\n";
  return kExitOk;
}

const char* const kHelp =
    "Usage: vekupdate server-check --host HOST [--root DIR/] [--manifests DIR]\n"
    "                              [--write [--upload-folder DIR]] [SERVER OPTIONS]\n\n"
    "Tries every script of the update server once, as the engine calls it, and\n"
    "prints one line per check: ok, FAILED (with the reason) or skipped.\n"
    "  isOnline.php                answers \"1\" (nothing else is tried otherwise)\n"
    "  GetManifest.php             lists the manifests (*.xmc) of --manifests\n"
    "                              (default /Manifestfiles/)\n"
    "  GetRemoteFileSize.php       the first manifest's size, as listed\n"
    "  file download               that manifest as a plain file, whole and resumed\n"
    "                              from its middle (the server must serve byte ranges)\n"
    "  GetContentListWildcard.php  the tree of --manifests, with the manifest's MD5\n"
    "With --write also (these leave files on the server):\n"
    "  Create_Directory.php        creates <folder>/server-check/ (--upload-folder,\n"
    "                              default /logs/, where workstations upload logs)\n"
    "  upload_post.php             stores server-check.txt there\n"
    "  upload_post_simple.php      stores it again as server-check-renamed.txt\n"
    "                              (each upload checked by its size)\n\n";
const char* const kHelpEnd =
    "Exit status: 0 every check tried answered as expected; 1 a check failed;\n"
    "2 usage error; 3 the server does not answer (its online script).\n";

// The closure rejects extra arguments and the storage-service mode, then builds the HTTP
// configuration. It sets up the wrapper before Run: the CA file only if one is given, the same
// timeout for both limits, and a download deadline only for a positive timeout.
CVekCommandRun Declare(CLI::App& app) {
  auto o = std::make_shared<COptions>();
  o->server.Declare(app, true);
  app.add_option("--manifests", o->manifests, "the folder of the manifests (default /Manifestfiles/)");
  app.add_flag("--write", o->write, "also try the scripts that write (folder creation, uploads)");
  app.add_option("--upload-folder", o->folder, "with --write: the upload folder to write into (default /logs/)");
  app.footer(std::string(kHelp) + kHttpServerOptionsHelp + kHelpEnd);
  return [o](const std::vector<std::string>& extras) {
    if (RejectExtras(extras, "server-check")) return kExitUsage;
    if (o->server.storage) {
      PrintError("server-check tries the server scripts; the storage service has none");
      return kExitUsage;
    }
    CVekHTTPConfiguration config;
    std::string error;
    if (!o->server.BuildConfiguration(config, error)) {
      PrintError(error);
      return kExitUsage;
    }
    CVekHTTPWrapper wrapper;
    wrapper.SetConnectTo(o->server.connectTo);
    if (!o->server.caFile.empty()) wrapper.SetCAFile(o->server.caFile);
    wrapper.SetTimeoutLimits(o->server.timeout, o->server.timeout);
    if (o->server.timeout > 0) wrapper.SetDownloadDeadline(o->server.timeout);
    wrapper.SetConfig(config);
    return Run(*o, wrapper, config);
  };
}

// This registers "server-check" during static initialization, with Declare as its setup.
CVekCommandRegistrar server_check_cmd(
    {"server-check", "try every script of an HTTP update server once and say which answer as expected", Declare});

}  // namespace

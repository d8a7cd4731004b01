// vekupdate check: what an update check from a folder, removable-drive or
// HTTP distribution would download and run on this machine, without
// downloading or running anything. The engine is built by CVekEngineHost as for update
// and cycle, and the updater's check half (CheckManifests) runs exactly as a
// pass runs it: the manifests are fetched into the download folder (the only
// thing written besides the reader's temporary copy), read, and handed to
// the update strategy.
#include <iostream>
#include <ostream>
#include <string>
#include <memory>
#include <set>

#include <nlohmann/json.hpp>

#include "engine/VekComponent.h"
#include "engine/VekFileSource.h"
#include "engine/VekInstaller.h"
#include "engine/VekPathGuard.h"
#include "engine/VekProductUpdate.h"
#include "engine/VekUpdateManifest.h"
#include "engine/VekUpdatePass.h"
#include "engine/VekUpdateProgress.h"
#include "engine/VekUpdateStrategy.h"
#include "engine/VekUpdaterException.h"
#include "platform/debug.h"
#include "frontend/VekEngineHost.h"
#include "tools/Command.h"
#include "tools/UpdateSession.h"

namespace {

using nlohmann::ordered_json;

// The engine's notifications on the debug sink (standard error with
// VEK_DEBUG); called on the command's only thread.
class CDebugObserver final : public CVekUpdateObserver {
 public:
  // Builds one line per progress report in the form "check: [done/max] action"; for example a
  // total of 3 out of 10 while reading a manifest gives "check: [3/10] " followed by the engine's
  // action text and a line break.
  void OnUpdateProgress(CVekUpdater*, CVekUpdateProgress& progress) override {
    vek::platform::DebugOutput("check: [" + std::to_string(progress.GetTotalProgress()) + "/" +
                               std::to_string(progress.GetMaxTotalProgress()) + "] " + progress.GetCurrentAction() +
                               "\n");
  }
  // Logs the message when an exception object comes with the error. It then sets handled to true
  // in every case, including a null exception. The check's outcome is taken from the
  // CVekCheckResult that Run reads afterwards.
  void OnError(CVekUpdater*, CVekUpdaterException* exception, bool& handled) override {
    if (exception) vek::platform::DebugOutput("check: error " + exception->GetErrorMessage() + "\n");
    handled = true;
  }
};

// Gives only the bare file names, without the "<component>/" prefix that the table shows. The
// order follows the list, and an empty list gives [].
ordered_json FileNames(const CVekInstallerArray& list) {
  ordered_json out = ordered_json::array();
  for (const CVekInstaller* installer : list) out.push_back(installer->GetFilename());
  return out;
}

// Where the installer lies below a distribution path and the download
// folder: "<component>/<file>", or "<file>" for a prerequisite.
std::string Placed(const CVekInstaller& installer) {
  // An installer with a parent component gets the component's name as a prefix; for example
  // component "Viewer" and file "setup.msi" give "Viewer/setup.msi".
  if (const CVekComponent* parent = installer.GetParentComponent()) return parent->GetName() + "/" + installer.GetFilename();
  return installer.GetFilename();
}

// Joins the placed names with ", " in list order, for example "Viewer/setup.msi, vcredist.exe". An
// empty list shows "-" so that the table row never ends blank.
std::string ListText(const CVekInstallerArray& list) {
  if (list.empty()) return "-";
  std::string out;
  for (const CVekInstaller* installer : list) out += (out.empty() ? "" : ", ") + Placed(*installer);
  return out;
}

// Help text shown after the options. The exit statuses it promises come from Run: kExitUsage for
// bad settings or a failed engine build, otherwise whatever ReportCheckFailure returns.
const char* const kFooter =
     "Runs the first half of an update check: copies the manifests of the\n"
     "distribution folders into the download folder, reads each one and lets the\n"
     "update strategy decide against this machine's uninstall registry and the\n"
     "download folder what must be downloaded and what must be run. Nothing is\n"
     "downloaded, installed or recorded.\n\n"
     "Layout of a distribution folder DIR:\n"
     "  DIR/manifests/*.xmc             one manifest per product, encrypted with\n"
     "                                  \"vekupdate encrypt\"\n"
     "  DIR/<component name>/<file>     the installers of each component (also of\n"
     "                                  additional components: their own name, not\n"
     "                                  nested under the parent's)\n"
     "  DIR/<file>                      prerequisite installers (no component)\n"
     "The download folder mirrors it: DIR/<component name>/ and DIR/ hold the\n"
     "downloaded installers with a Checksum.md5 file that records the verified ones.\n"
     "With --distribution HTTP the manifests of every --path server folder\n"
     "(default /Manifestfiles/) are fetched as <name>.xmc.lock files into the\n"
     "download folder's manifests/ (they become <name>.xmc after a completed update\n"
     "run); a missing download folder is created when --yes is given or the prompt\n"
     "is answered yes.\n\n"
     "Lists, per manifest:\n"
     "  download   installers that are not yet downloaded and verified (recorded in\n"
     "             the folder's Checksum.md5 with the manifest's checksum; checksum\n"
     "             \"NO\": the file exists)\n"
     "  install    installers that would be run, prerequisites first\n"
     "  affected   full strategy: everything the update touches, including\n"
     "             download-only installers\n"
     "  update, downgrade, reinstall   with --quick: per component, the first\n"
     "             installer that is missing/older or newer on this machine, and\n"
     "             every installer installed in exactly its version; installers\n"
     "             with checksum \"NO\" are left out\n"
     "Installed versions come from DisplayVersion of\n"
     "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\<key> (see\n"
     "\"vekupdate reg add\" and \"vekupdate installed\").\n\n"
     "The table shows installers as <component>/<file>; --json prints\n"
     "  [{\"manifest\": PATH, \"product\": NAME, \"download\": [FILE...], \"install\": [...],\n"
     "    \"affected\": [...], \"update\": [...], \"downgrade\": [...], \"reinstall\": [...]}]\n"
     "with empty quick lists unless --quick is given. A manifest naming a file or\n"
     "component outside its folder (\"..\", absolute path) is reported on standard\n"
     "error; an update would refuse that installer.\n\n"
     "Exit status: 0 every manifest was read and checked; 1 nothing or not\n"
     "everything could be checked (no manifest found, a distribution path that\n"
     "does not exist, an update server that does not answer, manifests that cannot be fetched into the download folder,\n"
     "read or decrypted with the configured key; the cause is printed on standard\n"
     "error, JSON lists only the manifests read, [] for none); 2 usage error.\n"
     "Set VEK_DEBUG=1 to see the engine's and the reader's progress on standard\n"
     "error. The manifest key comes from VEK_CRYPT_KEY_FILE as for\n"
     "\"vekupdate decrypt\".\n";

// Names that the file sources would refuse, once per installer object.
void WarnUnsafe(const std::string& manifest, const CVekProductUpdate& result) {
  // Deduplicates by object address, because one installer object can sit in several lists, such as
  // download, install and affected. Each call starts with an empty set, so the separate calls for
  // the full and the quick lists do not share it.
  std::set<const CVekInstaller*> seen;
  for (const CVekInstallerArray* list : {&result.arrDownload, &result.arrInstall, &result.arrAffected,
                                         &result.arrUpdate, &result.arrDowngrade, &result.arrReinstall}) {
    for (const CVekInstaller* installer : *list) {
      // When insert().second is false the installer was already seen. The short-circuit means
      // HasSafeNames runs only on the first sighting of each object.
      if (!seen.insert(installer).second || HasSafeNames(*installer)) continue;
      PrintError(manifest + ": installer \"" + Placed(*installer) +
                 "\" names a path outside its folder; an update would refuse it");
    }
  }
}

// Prints one block per manifest: a manifest and product header, then one row per list. In partial
// mode the affected row is left out; the quick rows appear only with --quick.
void PrintTable(const std::string& manifest, const std::string& product, const CVekProductUpdate& lists,
                const CVekProductUpdate& quick, bool with_quick, bool partial) {
  std::cout << "Manifest  " << manifest << "\n"
            << "Product   " << product << "\n";
  auto row = [](const char* name, const CVekInstallerArray& list) {
    std::string label = name;
    // Pads the name to 10 columns so the counts line up; "download" (8 characters) becomes
    // "download  ". All six names are at most 9 characters, so none is cut.
    label.resize(10, ' ');
    // A row reads as label, count, then the placed names, for example "  download  2
    // Viewer/setup.msi, vcredist.exe".
    std::cout << "  " << label << list.size() << "  " << ListText(list) << "\n";
  };
  row("download", lists.arrDownload);
  row("install", lists.arrInstall);
  if (!partial) row("affected", lists.arrAffected);
  if (with_quick) {
    row("update", quick.arrUpdate);
    row("downgrade", quick.arrDowngrade);
    row("reinstall", quick.arrReinstall);
  }
  // The blank line separates one manifest's block from the next.
  std::cout << "\n";
}

// A JSON array written one element at a time, in the layout of
// ordered_json::dump(2) of the whole array (invalid UTF-8 replaced).
class CJsonArrayWriter {
 public:
  // Holds a reference only, so the stream must outlive the writer; Run passes std::cout.
  explicit CJsonArrayWriter(std::ostream& out) : out_(out) {}
  void Add(const ordered_json& element) {
    // The first element opens the array with "[\n  " and every later one is preceded by ",\n  ".
    // count_ also tells End whether anything was written.
    out_ << (count_++ == 0 ? "[\n  " : ",\n  ");
    // Strings never hold a raw line break (JSON escapes it), so every line
    // break is one of the layout's: the element's lines move in one level.
    const std::string text = element.dump(2, ' ', false, ordered_json::error_handler_t::replace);
    size_t start = 0;
    // After each line break two spaces are written, shifting the element's inner lines one level
    // in. For example {"a":1} dumps as "{\n  \"a\": 1\n}" and comes out as "{\n    \"a\": 1\n  }",
    // matching dump(2) of the whole array.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      out_.write(text.data() + start, static_cast<std::streamsize>(end + 1 - start));
      out_ << "  ";
    }
    // The tail after the last line break, or the whole text for a one-line element, is written
    // without any added indent.
    out_.write(text.data() + start, static_cast<std::streamsize>(text.size() - start));
  }
  // With no elements it prints "[]\n", so --json output is valid JSON even when no manifest was
  // read.
  void End() { out_ << (count_ == 0 ? "[]\n" : "\n]\n"); }

 private:
  std::ostream& out_;
  size_t count_ = 0;
};

// Bound by Declare to the command line. The engine options become CVekUpdateSettings in Run, and
// quick and json pick the extra lists and the output form.
struct COptions {
  CVekEngineOptions engine;
  bool quick = false;
  bool json = false;
};

// Turns the options into settings, builds the engine and runs CheckManifests. Each manifest is
// printed from inside the callback, and the check's failure state is mapped to the exit status.
int Run(const COptions& options) {
  CVekUpdateSettings settings;
  std::string error;
  // A refusal here is reported as a usage error (exit 2), with a pointer to the command's help.
  if (!options.engine.ToSettings(false, settings, error)) {
    PrintError(error + " (see vekupdate check --help)");
    return kExitUsage;
  }
  // Declared first: outlives the host, which answers through it.
  CVekConsoleQuestions questions(options.engine.yes);
  // host is declared after questions, so it is destroyed first and never holds a dangling question
  // handler.
  CVekEngineHost host;
  // A failed engine build is also reported as a usage error rather than a check failure.
  if (!host.Build(settings, error)) {
    PrintError(error);
    return kExitUsage;
  }
  CVekUpdater& updater = host.GetUpdater();
  // Lets the engine ask, for example, whether to create a missing HTTP download folder;
  // options.engine.yes answers those questions in advance.
  host.SetQuestionHandler(&questions);
  CDebugObserver debug;
  // The observer is added only when debug output is enabled, so without VEK_DEBUG the engine has
  // no observer from this command.
  if (vek::platform::DebugOutputEnabled()) updater.AddUpdateObserver(&debug);

  // Each manifest is printed as soon as its lists are made and then let go,
  // so the check holds one manifest tree at a time however many there are.
  const CVekUpdateStrategy& strategy = host.GetStrategy();
  // Partial settings hide the affected list in the table; the JSON output still carries it.
  const bool partial = settings.bPartial;
  CJsonArrayWriter json(std::cout);
  // Called once per manifest entry. Returning true keeps the entry, which is done only for unread
  // ones; returning false lets a printed manifest's tree go.
  auto print = [&](const CVekManifestCheck& entry) {
    if (!entry.IsRead()) return true;  // kept: the failure reported below names it
    const CVekUpdateManifest& manifest = *entry.pManifest;
    const CVekProductUpdate& lists = entry.lists;
    CVekProductUpdate quick_lists;
    // Without --quick, quick_lists stays empty. The JSON quick arrays are then [] and the second
    // WarnUnsafe call finds nothing.
    if (options.quick) strategy.CreateExecutionListQuick(manifest, quick_lists, settings.arrLanguages);
    WarnUnsafe(entry.strPath, lists);
    WarnUnsafe(entry.strPath, quick_lists);
    const std::string& product = manifest.GetProduct().GetName();
    if (options.json) {
      // ordered_json keeps the keys in the order written here, which is the order the footer
      // documents.
      json.Add({{"manifest", entry.strPath},
                {"product", product},
                {"download", FileNames(lists.arrDownload)},
                {"install", FileNames(lists.arrInstall)},
                {"affected", FileNames(lists.arrAffected)},
                {"update", FileNames(quick_lists.arrUpdate)},
                {"downgrade", FileNames(quick_lists.arrDowngrade)},
                {"reinstall", FileNames(quick_lists.arrReinstall)}});
    } else {
      // The table receives both list sets; PrintTable decides which rows to show.
      PrintTable(entry.strPath, product, lists, quick_lists, options.quick, partial);
    }
    return false;
  };
  CVekCheckResult check;
  // Fetches, reads and classifies the manifests, calling print for each entry and filling check
  // with the failure kind, message and read count.
  updater.CheckManifests(CVekFileSource::kContentOrdinary, check, print);
  // debug is destroyed before host, which owns the updater, so it must be unregistered here while
  // the updater still lives.
  updater.RemoveUpdateObserver(&debug);

  // The array is closed even when the check failed, so the JSON lists only the manifests that were
  // printed.
  if (options.json) json.End();
  // For a store error the read count passed is 0; for every other outcome it is the number of
  // manifests read. ReportCheckFailure's result becomes the exit status.
  return ReportCheckFailure(check.eFailure, check.strFailure,
                            check.eFailure == CVekCheckFailure::kStoreError ? 0 : check.GetReadCount());
}

CVekCommandRun Declare(CLI::App& app) {
  // Shared ownership keeps the option fields alive: CLI binds to them here, and the returned
  // closure reads them after Declare has returned.
  auto options = std::make_shared<COptions>();
  options->engine.DeclareSource(app, true);
  app.add_flag("--quick", options->quick,
               "also the quick classification per component (update, downgrade, reinstall), as the "
               "Installations page shows it");
  app.add_flag("--json", options->json, "print JSON instead of a table");
  // Stored in the engine options, and Run hands it to CVekConsoleQuestions.
  app.add_flag("--yes", options->engine.yes,
               "HTTP: create a missing download folder without asking (otherwise asked on a terminal, "
               "refused elsewhere)");
  app.footer(kFooter);
  // Runs after parsing. Any leftover arguments make it exit with a usage error before the engine
  // is built.
  return [options](const std::vector<std::string>& extras) {
    if (RejectExtras(extras, "check")) return kExitUsage;
    return Run(*options);
  };
}

// A namespace-scope object, so "check" is registered during static initialization, before main
// runs.
CVekCommandRegistrar check_cmd({"check", "list what an update from a distribution would download and run", Declare});

}  // namespace

// vekupdate check: what an update check from a folder or removable-drive
// distribution would download and run on this machine, without downloading
// or running anything. The source is built as the tray application builds it
// for these distributions; the manifests are fetched into the download folder
// (the only thing written besides the reader's temporary copy) and each one
// is handed to the update strategy.
#include <iostream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "engine/VekComponent.h"
#include "engine/VekInstaller.h"
#include "engine/VekPathGuard.h"
#include "engine/VekProductUpdate.h"
#include "engine/VekUpdateManifestOwner.h"
#include "engine/VekUpdateProgress.h"
#include "engine/VekUpdateProgressHandler.h"
#include "engine/VekUpdateStrategy.h"
#include "engine/VekUpdaterException.h"
#include "engine/VekXmlUpdateManifestReader.h"
#include "platform/debug.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "tools/Command.h"
#include "tools/FileSourceOptions.h"
#include "transfer_interface/VekFileProgress.h"

namespace {

using nlohmann::ordered_json;

constexpr int kExitOk = 0;
constexpr int kExitNoManifest = 1;
constexpr int kExitUsage = 2;

// Progress of the source on the debug sink (standard error with VEK_DEBUG);
// used on the command's only thread.
class CDebugProgress : public CVekUpdateProgressHandler, public CVekFileProgress {
 public:
  void OnProgessUpdate(CVekUpdateProgress* progress) override {
    if (!progress) return;
    vek::platform::DebugOutput("check: [" + std::to_string(progress->GetTotalProgress()) + "/" +
                               std::to_string(progress->GetMaxTotalProgress()) + "] " +
                               progress->GetCurrentAction() + "\n");
  }
  void OnError(CVekUpdaterException* exception, bool& handled) override {
    if (exception) vek::platform::DebugOutput("check: error " + exception->GetErrorMessage() + "\n");
    handled = true;
  }
  void BeginDownloadFile(const char* path, bool*) override {
    vek::platform::DebugOutput(std::string("check: copying ") + (path ? path : "") + "\n");
  }
  void EndDownloadFile(const char* path, unsigned long bytes) override {
    vek::platform::DebugOutput(std::string("check: copied ") + (path ? path : "") + " (" + std::to_string(bytes) +
                               " bytes)\n");
  }
};

// "EN, de,,FR" -> {"EN", "de", "FR"}.
CVekLanguageArray ParseLanguages(const std::vector<std::string>& options) {
  CVekLanguageArray out;
  for (const std::string& option : options) {
    for (const std::string& part : vek::platform::Split(option, ',')) {
      std::string language = vek::platform::Trim(part);
      if (!language.empty()) out.push_back(std::move(language));
    }
  }
  return out;
}

ordered_json FileNames(const CVekInstallerArray& list) {
  ordered_json out = ordered_json::array();
  for (const CVekInstaller* installer : list) out.push_back(installer->GetFilename());
  return out;
}

// Where the installer lies below a distribution path and the download
// folder: "<component>/<file>", or "<file>" for a prerequisite.
std::string Placed(const CVekInstaller& installer) {
  if (const CVekComponent* parent = installer.GetParentComponent()) return parent->GetName() + "/" + installer.GetFilename();
  return installer.GetFilename();
}

std::string ListText(const CVekInstallerArray& list) {
  if (list.empty()) return "-";
  std::string out;
  for (const CVekInstaller* installer : list) out += (out.empty() ? "" : ", ") + Placed(*installer);
  return out;
}

// Names that the file sources would refuse, once per installer object.
void WarnUnsafe(const std::string& manifest, const CVekProductUpdate& result) {
  std::set<const CVekInstaller*> seen;
  for (const CVekInstallerArray* list : {&result.arrDownload, &result.arrInstall, &result.arrAffected,
                                         &result.arrUpdate, &result.arrDowngrade, &result.arrReinstall}) {
    for (const CVekInstaller* installer : *list) {
      if (!seen.insert(installer).second || HasSafeNames(*installer)) continue;
      PrintError(manifest + ": installer \"" + Placed(*installer) +
                 "\" names a path outside its folder; an update would refuse it");
    }
  }
}

void PrintTable(const std::string& manifest, const std::string& product, const CVekProductUpdate& lists,
                const CVekProductUpdate& quick, bool with_quick, bool partial) {
  std::cout << "Manifest  " << manifest << "\n"
            << "Product   " << product << "\n";
  auto row = [](const char* name, const CVekInstallerArray& list) {
    std::string label = name;
    label.resize(10, ' ');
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
  std::cout << "\n";
}

int Run(const std::vector<std::string>& argv) {
  CVekArgs args;
  std::string error;
  if (!args.Parse(argv, {"distribution", "path", "download-dir", "languages", "drive"},
                  {"partial", "quick", "json"}, error)) {
    PrintError(error + " (see vekupdate check --help)");
    return kExitUsage;
  }
  if (!args.Positional().empty()) {
    PrintError("unexpected argument '" + args.Positional().front() + "' (see vekupdate check --help)");
    return kExitUsage;
  }
  const std::string distribution = args.Value("distribution").value_or("FOLDER");
  const bool removable = vek::platform::EqualsNoCase(distribution, "REMOVABLE");
  if (!removable && !vek::platform::EqualsNoCase(distribution, "FOLDER") &&
      !vek::platform::EqualsNoCase(distribution, "NETWORKDRIVE")) {
    PrintError("--distribution must be FOLDER, NETWORKDRIVE or REMOVABLE, not '" + distribution + "'");
    return kExitUsage;
  }
  if (args.Value("drive") && !removable) {
    PrintError("--drive is only meaningful with --distribution REMOVABLE");
    return kExitUsage;
  }
  const std::vector<std::string> paths = args.Values("path");
  const std::string download_dir = args.Value("download-dir").value_or("");
  if (paths.empty() || download_dir.empty()) {
    PrintError("--path and --download-dir are required (see vekupdate check --help)");
    return kExitUsage;
  }
  for (const std::string& path : paths) {
    if (path.empty()) {
      PrintError("--path needs a folder");
      return kExitUsage;
    }
  }

  const auto source = MakeFileSource(removable, args.Value("drive"), paths, download_dir);

  CDebugProgress debug;
  CVekUpdateProgress progress;
  const bool report = vek::platform::DebugOutputEnabled();
  CVekStringArray manifests;
  source->DownloadUpdateManifest(manifests, report ? &debug : nullptr, report ? &progress : nullptr,
                                 report ? &debug : nullptr);

  std::unique_ptr<CVekUpdateStrategy> strategy;
  if (args.Has("partial")) strategy = std::make_unique<CVekPartialUpdateStrategy>(download_dir);
  else strategy = std::make_unique<CVekFullUpdateStrategy>(download_dir);
  const CVekLanguageArray languages = ParseLanguages(args.Values("languages"));
  const bool quick = args.Has("quick");
  const bool json = args.Has("json");

  ordered_json out = ordered_json::array();
  CVekXmlUpdateManifestReader reader;
  for (const std::string& manifest : manifests) {
    CVekUpdateManifestOwner owner;
    reader.Read(manifest, owner.Get(), false);
    CVekProductUpdate lists;
    strategy->CreateExecutionList(owner.Get(), lists, languages);
    CVekProductUpdate quick_lists;
    if (quick) {
      if (auto* full = dynamic_cast<CVekFullUpdateStrategy*>(strategy.get())) {
        full->CreateExecutionListQuick(owner.Get(), quick_lists, languages);
      } else {
        static_cast<CVekPartialUpdateStrategy*>(strategy.get())->CreateExecutionListQuick(owner.Get(), quick_lists,
                                                                                           languages);
      }
    }
    WarnUnsafe(manifest, lists);
    WarnUnsafe(manifest, quick_lists);
    const std::string& product = owner.Get().GetProduct().GetName();
    if (json) {
      out.push_back({{"manifest", manifest},
                     {"product", product},
                     {"download", FileNames(lists.arrDownload)},
                     {"install", FileNames(lists.arrInstall)},
                     {"affected", FileNames(lists.arrAffected)},
                     {"update", FileNames(quick_lists.arrUpdate)},
                     {"downgrade", FileNames(quick_lists.arrDowngrade)},
                     {"reinstall", FileNames(quick_lists.arrReinstall)}});
    } else {
      PrintTable(manifest, product, lists, quick_lists, quick, args.Has("partial"));
    }
  }

  if (json) std::cout << out.dump(2, ' ', false, ordered_json::error_handler_t::replace) << "\n";
  if (manifests.empty()) {
    if (removable) {
      PrintError("no manifest found: no removable drive carries manifests, or the distribution paths hold none");
    } else {
      PrintError("no manifest found under the distribution paths (<path>/manifests/*.xmc)");
    }
    return kExitNoManifest;
  }
  return kExitOk;
}

CVekCommandRegistrar check_cmd(
    {"check", "list what an update from a folder or removable drive would download and run",
     "Usage: vekupdate check [--distribution FOLDER|NETWORKDRIVE|REMOVABLE] --path DIR [--path DIR ...]\n"
     "                       --download-dir DIR [--drive MOUNTPOINT] [--languages EN,DE]\n"
     "                       [--partial] [--quick] [--json]\n\n"
     "Runs the first half of an update check: copies the manifests of the\n"
     "distribution folders into the download folder, reads each one and lets the\n"
     "update strategy decide against this machine's uninstall registry and the\n"
     "download folder what must be downloaded and what must be run. Nothing is\n"
     "downloaded, installed or recorded.\n\n"
     "Options:\n"
     "  --distribution KIND  FOLDER (default) or NETWORKDRIVE: folders or mounted\n"
     "                       shares; REMOVABLE: a removable drive (see --drive)\n"
     "  --path DIR           a distribution folder, enabled; repeat for more, they are\n"
     "                       read in order. A path equal to --download-dir (ignoring\n"
     "                       letter case) is the download folder itself: its manifests\n"
     "                       are taken as they are and nothing is copied from it.\n"
     "  --download-dir DIR   the local download folder; manifests are copied to\n"
     "                       DIR/manifests/, downloaded installers are looked for in\n"
     "                       DIR/<component>/ (prerequisites directly in DIR)\n"
     "  --drive MOUNTPOINT   REMOVABLE only: the drive to use; without it every mounted\n"
     "                       removable drive is tried and the first that carries\n"
     "                       manifests (at MOUNTPOINT/*.xmc or MOUNTPOINT/manifests/*.xmc)\n"
     "                       is taken. Manifests at the drive's root select the flat\n"
     "                       layout: manifests and installers are then read directly\n"
     "                       from each --path, without the manifests/ and component\n"
     "                       sub-folders.\n"
     "  --languages LIST     the selected languages, comma-separated (EN,DE; letter case\n"
     "                       is ignored). An installer with a language is taken only\n"
     "                       when it is selected; one without a language always is.\n"
     "                       Default: none selected.\n"
     "  --partial            the partial strategy: every installer of the manifest,\n"
     "                       whatever is installed (no affected list)\n"
     "  --quick              also the quick classification per component (update,\n"
     "                       downgrade, reinstall), as the Installations page shows it\n"
     "  --json               print JSON instead of a table\n\n"
     "Layout of a distribution folder DIR:\n"
     "  DIR/manifests/*.xmc             one manifest per product, encrypted with\n"
     "                                  \"vekupdate encrypt\"\n"
     "  DIR/<component name>/<file>     the installers of each component (also of\n"
     "                                  additional components: their own name, not\n"
     "                                  nested under the parent's)\n"
     "  DIR/<file>                      prerequisite installers (no component)\n"
     "The download folder mirrors it: DIR/<component name>/ and DIR/ hold the\n"
     "downloaded installers with a Checksum.md5 file that records the verified ones.\n\n"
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
     "Exit status: 0 manifests were checked; 1 no manifest was found (JSON: []);\n"
     "2 usage error. Set VEK_DEBUG=1 to see the source's and the reader's progress\n"
     "on standard error. The manifest key comes from VEK_CRYPT_KEY_FILE as for\n"
     "\"vekupdate decrypt\".\n",
     Run});

}  // namespace

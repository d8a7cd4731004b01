// vekupdate manifest show
#include <iostream>
#include <memory>

#include "engine/VekUpdateManifestOwner.h"
#include "engine/VekXmlUpdateManifestReader.h"
#include "tools/Command.h"
#include "tools/ManifestJson.h"

namespace {

CVekCommandRun Declare(CLI::App& app) {
  struct COptions {
    std::string file;
    bool plain = false;
  };
  auto options = std::make_shared<COptions>();
  CLI::App* show = AddSubcommand(app, "show", "print a manifest's model as JSON");
  show->add_option("FILE", options->file, "the manifest")->required();
  show->add_flag("--plain", options->plain, "FILE is plain XML, not encrypted");
  const char* text =
      "Usage: vekupdate manifest show FILE [--plain]\n\n"
      "Reads the manifest FILE (encrypted, or plain XML with --plain) and prints\n"
      "the model as JSON:\n"
      "  {\"filename\", \"product\": {\"name\", \"components\": [C...]}}\n"
      "  C = {\"name\", \"version\", \"installers\": [I...], \"additionalComponents\": [C...]}\n"
      "  I = {\"filename\", \"guid\", \"language\", \"checksum\", \"installerSize\",\n"
      "       \"installationSize\", \"execute\", \"installationOptions\", \"path\",\n"
      "       \"parts\": [{\"fileName\", \"checksum\", \"size\"}], \"prerequirements\": [I...]}\n\n"
      "Like the engine, a file that does not exist gives the empty model and a\n"
      "damaged file gives what could be read; the exit status is 0 in both cases\n"
      "(2 on a usage error). Set VEK_DEBUG=1 to see the reader's progress lines on\n"
      "standard error.\n";
  app.footer(text);
  show->footer(text);
  return [options, show](const std::vector<std::string>& extras) {
    if (!show->parsed()) {
      if (!extras.empty() && extras.front()[0] != '-') {
        PrintError("unknown action '" + extras.front() + "' (expected: manifest show FILE [--plain])");
      } else if (!RejectExtras(extras, "manifest")) {
        PrintError("expected: manifest show FILE [--plain] (see --help)");
      }
      return kExitUsage;
    }
    if (RejectExtras(extras, "manifest show")) return kExitUsage;
    CVekUpdateManifestOwner owner;
    CVekXmlUpdateManifestReader reader;
    reader.Read(options->file, owner.Get(), options->plain);
    // Invalid UTF-8 in a manifest is replaced, never a reason to fail.
    std::cout << ManifestToJson(owner.Get()).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    return kExitOk;
  };
}

CVekCommandRegistrar manifest_cmd({"manifest", "show a manifest as the engine reads it", Declare});

}  // namespace

// vekupdate manifest show
#include <iostream>

#include "engine/VekUpdateManifestOwner.h"
#include "engine/VekXmlUpdateManifestReader.h"
#include "tools/Command.h"
#include "tools/ManifestJson.h"

namespace {

int Run(const std::vector<std::string>& argv) {
  CVekArgs args;
  std::string error;
  if (!args.Parse(argv, {}, {"plain"}, error) || args.Positional().size() != 2 || args.Positional()[0] != "show") {
    PrintError(error.empty() ? std::string("expected: manifest show FILE [--plain] (see --help)") : error);
    return 2;
  }
  CVekUpdateManifestOwner owner;
  CVekXmlUpdateManifestReader reader;
  reader.Read(args.Positional()[1], owner.Get(), args.Has("plain"));
  // Invalid UTF-8 in a manifest is replaced, never a reason to fail.
  std::cout << ManifestToJson(owner.Get()).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  return 0;
}

CVekCommandRegistrar manifest_cmd(
    {"manifest", "show a manifest as the engine reads it",
     "Usage: vekupdate manifest show FILE [--plain]\n\n"
     "Reads the manifest FILE (encrypted, or plain XML with --plain) and prints\n"
     "the model as JSON:\n"
     "  {\"filename\", \"product\": {\"name\", \"components\": [C...]}}\n"
     "  C = {\"name\", \"version\", \"installers\": [I...], \"additionalComponents\": [C...]}\n"
     "  I = {\"filename\", \"guid\", \"language\", \"checksum\", \"installerSize\",\n"
     "       \"installationSize\", \"execute\", \"installationOptions\", \"path\",\n"
     "       \"parts\": [{\"fileName\", \"checksum\", \"size\"}], \"prerequirements\": [I...]}\n\n"
     "Like the engine, a file that does not exist gives the empty model and a\n"
     "damaged file gives what could be read; the exit status is 0 in both cases.\n"
     "Set VEK_DEBUG=1 to see the reader's progress lines on standard error.\n",
     Run});

}  // namespace

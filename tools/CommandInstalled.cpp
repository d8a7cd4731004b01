// vekupdate installed
#include <iostream>
#include <memory>

#include "engine/VekUpdateUtils.h"
#include "tools/Command.h"

namespace {

// Any value other than the three installed states reads "not installed", including values not
// listed here. The run function deals with kStoreError before it calls this.
const char* StateName(int16_t state) {
  switch (state) {
    case CVekUpdateUtils::kInstalledSame: return "installed in this version";
    case CVekUpdateUtils::kInstalledOlder: return "installed in an older version";
    case CVekUpdateUtils::kInstalledNewer: return "installed in a newer version";
    default: return "not installed";
  }
}

CVekCommandRun Declare(CLI::App& app) {
  auto key = std::make_shared<std::string>();
  // KEY is required, so calling without it is rejected by the parser.
  app.add_option("KEY", *key, "an installer key as manifests give it")->required();
  app.footer(
     "KEY is an installer key as manifests give it: the name of the product's key\n"
     "under HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall, a backslash\n"
     "and the version the installer installs (for example \"{1234-ABCD}\\2.1.0.4\"),\n"
     "or a bare key name.\n\n"
     "Prints the state, a tab, its meaning and, when the product is found, a tab and\n"
     "its DisplayName:\n"
     "  0  not installed (key or DisplayVersion missing)\n"
     "  1  installed in exactly this version (a bare key name: the key exists)\n"
     "  2  installed in an older version\n"
     "  3  installed in a newer version\n"
     "Versions are four dot-separated numbers compared as numbers (1.2.10.0 is\n"
     "newer than 1.2.9.0). Exit status 0; 2 on a usage error; 3 when the registry\n"
     "store cannot be read (unreadable, damaged, locked): the reason is printed and\n"
     "no state.\n");
  return [key](const std::vector<std::string>& extras) {
    // Leftover arguments make a usage error before the registry is read.
    if (RejectExtras(extras, "installed")) return kExitUsage;
    std::string store_error;
    const int16_t state = CVekUpdateUtils::IsInstalled(*key, store_error);
    // store_error is read only in this case. Every other state goes on to printing.
    if (state == CVekUpdateUtils::kStoreError) {
      // Unknown is not "not installed": say why and print no state.
      PrintError("cannot read the installed products: " + store_error);
      return kExitUnavailable;
    }
    // Example output for state 2 with a found product: "2", a tab, "installed in an older
    // version", a tab, and the DisplayName.
    std::cout << state << "\t" << StateName(state);
    std::string name;
    // The name column is added only when GetInstalledVersion succeeds. The line ends with a
    // newline either way.
    if (CVekUpdateUtils::GetInstalledVersion(*key, name)) std::cout << "\t" << name;
    std::cout << "\n";
    return kExitOk;
  };
}

// Registered before main, like the other commands, under the name "installed".
CVekCommandRegistrar installed_cmd({"installed", "installation state of an installer key", Declare});

}  // namespace

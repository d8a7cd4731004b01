// Fake installer programs: small shell scripts that stand in for a vendor's
// installers in tests, the demonstration and the benchmarks.
#pragma once

#include <cstdint>
#include <string>

namespace vek::test {

// The uninstall registry key of products, as installers write it.
inline constexpr const char* kUninstallKey = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// What a fake installer does when it runs, in this order; every part is
// optional.
struct CVekFakeInstaller {
  // Appends "<file name> <arguments>" as a line to this file.
  std::string runLog;
  // Installs the product into <programs>/<key>/ (a "version" file and an
  // "uninstall.sh" that removes the folder and the uninstall key) and
  // registers that uninstall.sh as UninstallString.
  std::string programs;
  // Registers the product under kUninstallKey + key with DisplayName `name`
  // and DisplayVersion `version` through `tool reg add`; the installer
  // fails (status 1) when that fails.
  std::string key;
  std::string name;
  std::string version = "1.0.0.0";
  // The vekupdate program that registers (default: the one of this build).
  std::string tool;
  // Prints "    [installer] <name> <version> installed (arguments: ...)".
  bool announce = false;
  int exitStatus = 0;
  // Pads the file to this many bytes after the script, as the payload of a
  // self-extracting installer that the shell never reads (sparse on disk).
  uintmax_t size = 0;
};

// Writes `installer` as the executable program `path` (folders created).
void WriteFakeInstaller(const std::string& path, const CVekFakeInstaller& installer);

// `text` quoted for a POSIX shell.
std::string ShellQuote(const std::string& text);

}  // namespace vek::test

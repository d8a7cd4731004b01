/*
 * Builds a POSIX shell script from a CVekFakeInstaller and writes it as an executable file.
 * WriteFakeInstaller adds the script's steps in a fixed order: the run-log line, the install
 * folder with its version file and uninstall.sh, registration through `tool reg add`, the
 * announcement, and the exit status. Every literal that reaches the shell goes through ShellQuote.
 * After the file is written, it can be padded to a byte size, and it gets owner rwx and
 * group/other r-x.
 */
#include "tests/support/FakeInstaller.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace vek::test {

namespace fs = std::filesystem;

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  // Each single quote becomes '\'' (close the quote, add an escaped quote, reopen), so it's turns
  // into 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

void WriteFakeInstaller(const std::string& path, const CVekFakeInstaller& installer) {
  const std::string file = fs::path(path).filename().string();
  std::string tool = installer.tool;
#ifdef VEK_TOOL_PATH
  // The build's own vekupdate is used only when the build defines VEK_TOOL_PATH and no tool was
  // given.
  if (tool.empty()) tool = VEK_TOOL_PATH;
#endif
  std::string script = "#!/bin/sh\n# Installer of " + (installer.name.empty() ? file : installer.name) + " " +
                       installer.version + "\n";
  // "$*" is left outside ShellQuote so the shell expands the real arguments at run time; >>
  // appends one line per run.
  if (!installer.runLog.empty()) script += "echo " + ShellQuote(file + " ") + "\"$*\" >> " + ShellQuote(installer.runLog) + "\n";
  const std::string key = kUninstallKey + installer.key;
  if (!installer.programs.empty()) {
    const std::string home = installer.programs + "/" + installer.key;
    const std::string uninstall = home + "/uninstall.sh";
    script += "mkdir -p " + ShellQuote(home) + " || exit 1\n";
    script += "echo " + ShellQuote(installer.version) + " > " + ShellQuote(home + "/version") + "\n";
    // The uninstaller is built as text and written by printf '%s', so the shell interprets no
    // escapes in its content.
    const std::string uninstaller = "#!/bin/sh\nrm -rf " + ShellQuote(home) + "\n" + ShellQuote(tool) +
                                    " reg delete " + ShellQuote(key) + "\n";
    script += "printf '%s' " + ShellQuote(uninstaller) + " > " + ShellQuote(uninstall) + "\n";
    script += "chmod +x " + ShellQuote(uninstall) + "\n";
  }
  if (!installer.key.empty()) {
    // Thrown before anything is written, and only when the installer registers.
    if (tool.empty()) throw std::invalid_argument("a fake installer that registers needs the vekupdate program");
    auto add = [&](const std::string& value, const std::string& data) {
      // "|| exit 1" stops the script with status 1 on a failed registration, so the later steps
      // and the configured exit status are skipped.
      script += ShellQuote(tool) + " reg add " + ShellQuote(key) + " --value " + value + " --data " + ShellQuote(data) +
                " >/dev/null || exit 1\n";
    };
    add("DisplayName", installer.name);
    add("DisplayVersion", installer.version);
    if (!installer.programs.empty()) add("UninstallString", installer.programs + "/" + installer.key + "/uninstall.sh");
  }
  if (installer.announce) {
    script += "echo " + ShellQuote("    [installer] " + installer.name + " " + installer.version + " installed (arguments: ") +
              "\"$*)\"\n";
  }
  script += "exit " + std::to_string(installer.exitStatus) + "\n";

  if (fs::path(path).has_parent_path()) fs::create_directories(fs::path(path).parent_path());
  {
    // The inner scope closes the stream before the file is resized and its permissions are set;
    // trunc replaces any earlier script.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << script;
    if (!out) throw std::runtime_error("cannot write " + path);
  }
  // This only ever grows the file, filling it with zero bytes after the exit line, which the shell
  // never reaches. For example, size 1000000 and a 400-byte script give a 1000000-byte file.
  if (installer.size > script.size()) fs::resize_file(path, installer.size);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

}  // namespace vek::test

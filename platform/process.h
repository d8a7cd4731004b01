// Starting programs and waiting for them, without a shell.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vek::platform {

// Splits a command-line text into arguments with the Windows rules: blanks
// and tabs separate arguments outside double quotes; 2n backslashes before a
// quote give n backslashes and toggle quoting; 2n+1 backslashes before a
// quote give n backslashes and a literal quote; "" inside quotes is a literal
// quote; other backslashes are literal.
std::vector<std::string> SplitCommandLine(std::string_view text);

struct CVekProcessResult {
  bool started = false;    // false: the program could not be started
  bool cancelled = false;  // the user declined the elevation prompt (pkexec)
  int exit_code = -1;      // exit status, or 128 + signal number
};

// Starts `program` with `args` and waits without time limit. The program is
// run directly; a file that is not executable is run through its
// interpreter when one for its extension is on PATH (".sh" sh, ".ps1" pwsh,
// ".msi" msiexec), otherwise the start fails. Standard input is /dev/null;
// output goes where ours goes. Every program started here gets our
// environment without our secrets (the VEK_..._PASSWORD and VEK_..._SECRET_...
// variables).
CVekProcessResult RunAndWait(const std::string& program, const std::vector<std::string>& args);

class CVekPinnedFile;

// Starts the file held open by `program` (see landing.h), not whatever its
// name leads to by now. A script (executable with "#!", or run through its
// interpreter as above, chosen by the extension of program.Path()) is
// started by program.Path(), so that "$0" is its real name, when right
// before the start its folder is closed to other users
// (WhyFolderIsNotPrivate) and the name still leads to the held file (same
// device and inode, not a link). Otherwise, and always for an ELF program,
// it is started through the descriptor (the interpreter then reads
// "/proc/self/fd/N"). argv[0] is program.Path(). Otherwise as RunAndWait
// above.
CVekProcessResult RunAndWait(const CVekPinnedFile& program, const std::vector<std::string>& args);

// Starts `program` (a path) with `before`, then the file held by `file` as
// a path through its descriptor ("/proc/self/fd/N"), then `after`: for an
// interpreter that is to read exactly the file that was checked.
CVekProcessResult RunWithPinnedArgument(const std::string& program, const std::vector<std::string>& before,
                                        const CVekPinnedFile& file, const std::vector<std::string>& after);

// Our environment without the tool's own secrets (variables VEK_..._PASSWORD
// and VEK_..._SECRET_...), null-terminated for exec; the strings stay ours.
// Every program we start gets this one.
std::vector<char*> ChildEnvironment();

// The interpreter (a program name: "sh", "pwsh", "msiexec") of a file that
// is not executable, by the extension of its file name ("" for none).
std::string InterpreterNameFor(std::string_view path);

// Full path of a program found on PATH ("" when none).
std::string FindOnPath(std::string_view name);

}  // namespace vek::platform

// The command-line tool as a library. The program vekupdate is Main on the
// process's arguments; Run is the same tool for callers in the same process
// (the tests), with what it prints collected.
//
// The commands print on the process's standard output and error (std::cout,
// printf, std::cerr) and read the process environment, the process-current
// context and standard input, as a program does. Run therefore borrows the
// process: calls from several threads run one after the other, and no other
// thread may write to file descriptors 1 and 2 meanwhile.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace vek::tool {

// Runs the tool on `args` (the arguments without the program name) on the
// process's standard streams and returns its exit status (tools/ExitStatus.h).
int Main(const std::vector<std::string>& args);

// Runs the tool on `args` in this process as the program would run in a
// process of its own with the same environment: the context is resolved from
// the environment as it is now, standard input is empty, and whatever the
// tool writes to file descriptors 1 and 2 (its own output and that of the
// programs it starts and waits for) is appended to `out` and `err`. Returns
// the exit status. The caller's context, current language module, current
// folder, umask and standard streams are as they were afterwards.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace vek::tool

// The programs the installer service starts for its clients, and ending
// them again.
//
// Every program starts a session of its own (its session id is its process
// id), and the service is the reaper of its orphaned descendants, so what a
// program leaves running stays both recognisable (its session) and a
// descendant of the service. Ending a program's leftovers touches only
// processes that are both: never another user's or root's processes that
// merely share a name.
//
// Used by the service's worker thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/process.h"

namespace vek::platform {

// Starts `file` with `argv` (argv[0] included) in a session of its own,
// standard input /dev/null, no signal blocked or ignored, and waits for it.
// `session` receives the new session's id (the program's process id), -1
// when it could not be started.
CVekProcessResult RunInOwnSession(const std::string& file, const std::vector<std::string>& argv, pid_t& session);

// Makes this process the reaper of its orphaned descendants (instead of
// init), so that they stay its descendants. False when the system refuses.
bool BecomeChildReaper();

// Collects the exit status of every ended child, so that reaped orphans do
// not linger as zombies. Only for a process whose children are all its own
// business (the service program).
void ReapEndedChildren();

// Ends (SIGKILL) every process that descends from this process and belongs
// to one of `sessions`. 0 when at least one was ended, 128 when none was
// found (the codes of taskkill).
int EndSessionsOfOurs(const std::vector<pid_t>& sessions);

// Those of `sessions` that still have a process that descends from this
// process.
std::vector<pid_t> LiveSessionsOfOurs(const std::vector<pid_t>& sessions);

// The first of `folders` that holds an executable `name` which only root
// or we can change (the file and its folders, as WhyFileIsNotTrusted in
// staging.h); "" when none does.
std::string FindTrustedProgram(const std::string& name, const std::vector<std::string>& folders);

}  // namespace vek::platform

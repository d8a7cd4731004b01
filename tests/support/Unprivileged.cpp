/*
 * Runs a function in a forked child and returns the child's exit code. When the process is root,
 * the child first switches to another user.
 */
#include "tests/support/Unprivileged.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vek::test {

bool IsPrivileged() { return ::geteuid() == 0; }

int RunUnprivileged(const std::function<int()>& fn) { return RunAsUser(65534, 65534, fn); }

int RunAsUser(uid_t uid, gid_t gid, const std::function<int()>& fn) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // Groups and gid are dropped before the uid, because after setuid the child would no longer
    // have the right to change them.
    if (IsPrivileged() && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) ::_exit(255);
    ::_exit(fn() & 0xFF);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  // Only the low 8 bits of fn's result survive, e.g. 256 becomes 0. The value 255 marks a failed
  // drop of rights, so it comes back as -1.
  const int code = WEXITSTATUS(status);
  return code == 255 ? -1 : code;
}

}  // namespace vek::test

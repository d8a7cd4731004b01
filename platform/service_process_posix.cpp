/*
 * Starts service programs in sessions of their own and finds or kills what they leave behind.
 * RunInOwnSession spawns with POSIX_SPAWN_SETSID, so the pid it reports is also the session id.
 * LiveSessionsOfOurs and EndSessionsOfOurs take a snapshot of every process's parent and session
 * from /proc through AllLinks. They keep only processes in a listed session whose parent chain
 * leads back to this process, a chain that survives orphaning only after BecomeChildReaper.
 * ReapEndedChildren collects adopted orphans once they end.
 */
#include "platform/service_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <map>
#include <optional>

#include "platform/debug.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/staging.h"
#include "platform/strings.h"

namespace vek::platform {
namespace {

struct CProcessLink {
  pid_t parent = 0;
  pid_t session = 0;
};

// pid -> parent and session, from /proc/<pid>/stat ("pid (comm) state
// ppid pgrp session ..."; comm may hold blanks and parentheses).
std::optional<CProcessLink> ReadLink(pid_t pid) {
  const auto text = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  // The last ')' is used because comm may contain ')' itself. The fields after it are state, ppid,
  // pgrp and session, so "42 (a) b) S 7 42 42 ..." leaves [S, 7, 42, 42, ...], giving parent 7 and
  // session 42.
  const size_t close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  const std::vector<std::string> fields = Split(Trim(text->substr(close + 1)), ' ');
  if (fields.size() < 4) return std::nullopt;
  const auto parent = ParseInt32(fields[1]);
  const auto session = ParseInt32(fields[3]);
  if (!parent || !session) return std::nullopt;
  return CProcessLink{*parent, *session};
}

// Walks up the snapshot's parent links; a pid missing from the snapshot, or a parent of 0 or 1,
// ends the walk without a match. The 4096-step cap bounds the walk even if the links form a cycle.
bool DescendsFrom(pid_t pid, pid_t ancestor, const std::map<pid_t, CProcessLink>& links) {
  for (int steps = 0; steps < 4096; ++steps) {
    const auto it = links.find(pid);
    if (it == links.end()) return false;
    if (it->second.parent == ancestor) return true;
    if (it->second.parent <= 1) return false;
    pid = it->second.parent;
  }
  return false;
}

// Called through syscall with no flags; a negative result means the process could not be pinned.
int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

CVekProcessResult RunInOwnSession(const std::string& file, const std::vector<std::string>& argv, pid_t& session) {
  session = -1;
  CVekProcessResult result;
  // posix_spawn needs mutable char*, so the arguments are copied into args, whose buffers cargv
  // points into; args must outlive the spawn.
  std::vector<std::string> args = argv;
  std::vector<char*> cargv;
  for (auto& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // These signals are reset to their default action in the child, so an ignore setting inherited
  // from the service does not carry over; the empty mask unblocks all signals.
  for (const int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGCHLD}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  std::vector<char*> environment = ChildEnvironment();
  const int rc = ::posix_spawn(&pid, file.c_str(), &actions, &attributes, cargv.data(), environment.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // On spawn failure, session stays -1 and result is returned as constructed.
  if (rc != 0) return result;
  result.started = true;
  session = pid;
  int status = 0;
  // Only EINTR retries; any other waitpid error returns with started set but exit_code as
  // constructed.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return result;
  }
  // A death by signal is reported as 128 plus the signal number, e.g. SIGKILL (9) gives 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

bool BecomeChildReaper() { return ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0; }

void ReapEndedChildren() {
  for (;;) {
    // WNOHANG collects each already-ended child and stops at 0 (children remain, none ended) or at
    // an error such as ECHILD (no children).
    const pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
    if (pid > 0) continue;
    if (pid < 0 && errno == EINTR) continue;
    return;
  }
}

namespace {
std::map<pid_t, CProcessLink> AllLinks() {
  std::map<pid_t, CProcessLink> links;
  // Entries that are not positive numbers are skipped; a process that ends between listing and
  // reading is simply absent.
  for (const std::string& entry : ListDirectory("/proc")) {
    const auto pid = ParseInt32(entry);
    if (!pid || *pid <= 0) continue;
    if (const auto link = ReadLink(*pid)) links.emplace(*pid, *link);
  }
  return links;
}
}  // namespace

std::vector<pid_t> LiveSessionsOfOurs(const std::vector<pid_t>& sessions) {
  std::vector<pid_t> live;
  if (sessions.empty()) return live;
  const pid_t self = ::getpid();
  const std::map<pid_t, CProcessLink> links = AllLinks();
  for (const auto& [pid, link] : links) {
    if (pid == self || std::find(sessions.begin(), sessions.end(), link.session) == sessions.end()) continue;
    // Each session is listed once, and the descent check runs only until one of its processes
    // qualifies.
    if (std::find(live.begin(), live.end(), link.session) != live.end()) continue;
    if (DescendsFrom(pid, self, links)) live.push_back(link.session);
  }
  return live;
}

int EndSessionsOfOurs(const std::vector<pid_t>& sessions) {
  if (sessions.empty()) return 128;
  const pid_t self = ::getpid();
  const std::map<pid_t, CProcessLink> links = AllLinks();
  bool ended = false;
  for (const auto& [pid, link] : links) {
    if (pid == self || std::find(sessions.begin(), sessions.end(), link.session) == sessions.end()) continue;
    if (!DescendsFrom(pid, self, links)) continue;
    // Pinned by a process descriptor, then examined again: the number
    // cannot pass to another process between the check and the signal.
    const int pidfd = PidfdOpen(pid);
    if (pidfd < 0) continue;
    // The session read again must match the snapshot; a process that has ended or changed session
    // is skipped.
    const auto again = ReadLink(pid);
    if (again && again->session == link.session &&
        ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0) {
      ended = true;
    }
    ::close(pidfd);
  }
  // 0 when at least one SIGKILL was delivered, otherwise 128.
  return ended ? 0 : 128;
}

std::string FindTrustedProgram(const std::string& name, const std::vector<std::string>& folders) {
  // name must be a bare file name, and only absolute folders are tried, so the result never
  // depends on the working directory. The first executable that WhyFileIsNotTrusted accepts wins;
  // rejected ones are logged and the search goes on.
  if (name.empty() || name.find('/') != std::string::npos) return {};
  for (const std::string& folder : folders) {
    if (folder.empty() || folder.front() != '/') continue;
    const std::string candidate = JoinPath(folder, name);
    if (!IsExecutableFile(candidate)) continue;
    const std::string why = WhyFileIsNotTrusted(candidate);
    if (why.empty()) return candidate;
    DebugOutput("Not used, another user could change it: " + why + "\n");
  }
  return {};
}

}  // namespace vek::platform

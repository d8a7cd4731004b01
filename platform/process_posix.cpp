#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/context.h"
#include "platform/files.h"
#include "platform/landing.h"
#include "platform/paths.h"
#include "platform/strings.h"

extern char** environ;

namespace vek::platform {

std::vector<std::string> SplitCommandLine(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0;
  const size_t n = text.size();
  for (;;) {
    while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n) {
      const char c = text[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        size_t count = 0;
        while (i < n && text[i] == '\\') { ++count; ++i; }
        if (i < n && text[i] == '"') {
          arg.append(count / 2, '\\');
          if (count % 2) { arg.push_back('"'); ++i; }
        } else {
          arg.append(count, '\\');
        }
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < n && text[i + 1] == '"') {
          arg.push_back('"');
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg.push_back(c);
      ++i;
    }
    out.push_back(std::move(arg));
  }
  return out;
}

std::string FindOnPath(std::string_view name) {
  if (name.find('/') != std::string_view::npos) return IsExecutableFile(std::string(name)) ? std::string(name) : "";
  for (const std::string& dir : Split(CVekContext::Current()->GetSearchPath(), ':')) {
    if (dir.empty()) continue;
    const std::string candidate = JoinPath(dir, name);
    if (IsExecutableFile(candidate)) return candidate;
  }
  return {};
}

namespace {

// The interpreter for a file that is not executable, chosen by the
// extension of `name` ("" when there is none or it is not on PATH).
std::string InterpreterFor(const std::string& name) {
  const std::string folded = ToLower(FileNameOf(name));
  static const std::pair<const char*, const char*> kInterpreters[] = {
      {".sh", "sh"}, {".ps1", "pwsh"}, {".msi", "msiexec"}};
  for (const auto& [ext, interpreter] : kInterpreters) {
    const std::string e(ext);
    if (folded.size() > e.size() && folded.compare(folded.size() - e.size(), e.size(), e) == 0) {
      return FindOnPath(interpreter);
    }
  }
  return {};
}

// Starts `file` with `argv` (standard input /dev/null) and waits for it.
// `name`: the program's own path, for telling pkexec apart.
CVekProcessResult SpawnAndWait(const std::string& file, std::vector<std::string> argv, const std::string& name) {
  CVekProcessResult result;
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The child starts with no signal blocked and the usual stop signals at
  // their defaults, whatever a signal-waiting thread of ours blocked.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (const int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, file.c_str(), &actions, &attributes, cargv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return result;
  result.started = true;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return result;
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // pkexec reports a declined or dismissed authentication with 126.
  result.cancelled = FileNameOf(name) == "pkexec" && result.exit_code == 126;
  return result;
}

}  // namespace

CVekProcessResult RunAndWait(const std::string& program, const std::vector<std::string>& args) {
  if (program.empty() || !FileExists(program)) return {};
  std::vector<std::string> argv;
  std::string file = program;
  if (!IsExecutableFile(program)) {
    // Run a script or package through its interpreter, chosen by extension.
    file = InterpreterFor(program);
    if (file.empty()) return {};
    argv.push_back(file);
  }
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  return SpawnAndWait(file, std::move(argv), file);
}

CVekProcessResult RunAndWait(const CVekPinnedFile& program, const std::vector<std::string>& args) {
  if (!program.IsOpen()) return {};
  // A copy of the descriptor without close-on-exec, so the child (or its
  // interpreter) reads through /proc/self/fd exactly the file we hold. A
  // program forked meanwhile by another thread inherits a read-only
  // descriptor at most.
  const int inherited = ::fcntl(program.Descriptor(), F_DUPFD, 3);
  if (inherited < 0) return {};
  const std::string through = "/proc/self/fd/" + std::to_string(inherited);
  std::vector<std::string> argv;
  std::string file = through;
  if (program.IsExecutable()) {
    argv.push_back(program.Path());
  } else {
    file = InterpreterFor(program.Path());
    if (file.empty()) {
      ::close(inherited);
      return {};
    }
    argv.push_back(file);
  }
  if (!program.IsExecutable()) argv.push_back(through);
  argv.insert(argv.end(), args.begin(), args.end());
  CVekProcessResult result =
      SpawnAndWait(file, std::move(argv), program.IsExecutable() ? program.Path() : file);
  ::close(inherited);
  return result;
}

CVekProcessResult RunWithPinnedArgument(const std::string& program, const std::vector<std::string>& before,
                                        const CVekPinnedFile& file, const std::vector<std::string>& after) {
  if (!file.IsOpen() || program.empty()) return {};
  const int inherited = ::fcntl(file.Descriptor(), F_DUPFD, 3);
  if (inherited < 0) return {};
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), before.begin(), before.end());
  argv.push_back("/proc/self/fd/" + std::to_string(inherited));
  argv.insert(argv.end(), after.begin(), after.end());
  CVekProcessResult result = SpawnAndWait(program, std::move(argv), program);
  ::close(inherited);
  return result;
}

}  // namespace vek::platform

#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/context.h"
#include "platform/files.h"
#include "platform/landing.h"
#include "platform/paths.h"
#include "platform/strings.h"

extern char** environ;

namespace vek::platform {

namespace {

// Whether an environment entry ("NAME=value") is one of our own secrets:
// the tool takes server, proxy and SOCKS passwords and the storage secret
// from variables named VEK_..._PASSWORD and VEK_..._SECRET_... . An
// installer or any other program we start has no business with them.
bool IsSecretVariable(const char* entry) {
  const std::string_view text(entry);
  const std::string_view name = text.substr(0, text.find('='));
  if (name.substr(0, 4) != "VEK_") return false;
  return name.find("PASSWORD") != std::string_view::npos || name.find("SECRET") != std::string_view::npos;
}

}  // namespace

std::vector<char*> ChildEnvironment() {
  std::vector<char*> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (!IsSecretVariable(*entry)) env.push_back(*entry);
  }
  env.push_back(nullptr);
  return env;
}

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

std::string InterpreterNameFor(std::string_view path) {
  const std::string folded = ToLower(FileNameOf(path));
  static const std::pair<const char*, const char*> kInterpreters[] = {
      {".sh", "sh"}, {".ps1", "pwsh"}, {".msi", "msiexec"}};
  for (const auto& [ext, interpreter] : kInterpreters) {
    const std::string e(ext);
    if (folded.size() > e.size() && folded.compare(folded.size() - e.size(), e.size(), e) == 0) return interpreter;
  }
  return {};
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
  const std::string interpreter = InterpreterNameFor(name);
  return interpreter.empty() ? std::string() : FindOnPath(interpreter);
}

// Starts `file` with `argv` (standard input /dev/null, the environment
// without secrets) and waits for it. `name`: the program's own path, for
// telling pkexec apart.
CVekProcessResult SpawnAndWait(const std::string& file, std::vector<std::string> argv, const std::string& name) {
  CVekProcessResult result;
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  std::vector<char*> environment = ChildEnvironment();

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
  const int rc = ::posix_spawn(&pid, file.c_str(), &actions, &attributes, cargv.data(), environment.data());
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

namespace {

// Whether `path` still names the file open at `fd`: the same device and
// inode, and a regular file itself (not a link to it).
bool StillNamesHeldFile(const std::string& path, int fd) {
  struct stat held {}, named {};
  if (::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
  return S_ISREG(named.st_mode) && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Whether the file open at `fd` is an ELF program (not a "#!" script).
bool IsElfProgram(int fd) {
  unsigned char magic[4] = {};
  return ::pread(fd, magic, sizeof magic, 0) == static_cast<ssize_t>(sizeof magic) &&
         std::memcmp(magic, "\x7f" "ELF", sizeof magic) == 0;
}

}  // namespace

CVekProcessResult RunAndWait(const CVekPinnedFile& program, const std::vector<std::string>& args) {
  if (!program.IsOpen()) return {};
  // A script learns its own name from the path it was started by ("$0":
  // installers find their payload beside themselves). So a script is
  // started by its real path when that is as safe as the descriptor: the
  // folder is closed to other users (only root or we could swap the name
  // until the start) and the name still leads to the very file that was
  // opened and verified. An ELF program has no such need and always starts
  // through the descriptor, under its real name as argv[0].
  const std::string& path = program.Path();
  if (!(program.IsExecutable() && IsElfProgram(program.Descriptor())) &&
      WhyFolderIsNotPrivate(DirectoryOf(path)).empty() && StillNamesHeldFile(path, program.Descriptor())) {
    std::vector<std::string> argv;
    std::string file = path;
    if (!program.IsExecutable()) {
      file = InterpreterFor(path);
      if (file.empty()) return {};
      argv.push_back(file);
    }
    argv.push_back(path);
    argv.insert(argv.end(), args.begin(), args.end());
    return SpawnAndWait(file, std::move(argv), file);
  }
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

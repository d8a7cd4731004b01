#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/context.h"
#include "platform/files.h"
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

CVekProcessResult RunAndWait(const std::string& program, const std::vector<std::string>& args) {
  CVekProcessResult result;
  if (program.empty() || !FileExists(program)) return result;

  std::vector<std::string> argv;
  std::string file = program;
  if (!IsExecutableFile(program)) {
    // Run a script or package through its interpreter, chosen by extension.
    const std::string name = ToLower(FileNameOf(program));
    static const std::pair<const char*, const char*> kInterpreters[] = {
        {".sh", "sh"}, {".ps1", "pwsh"}, {".msi", "msiexec"}};
    for (const auto& [ext, interpreter] : kInterpreters) {
      const std::string e(ext);
      if (name.size() > e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0) {
        file = FindOnPath(interpreter);
        break;
      }
    }
    if (file == program || file.empty()) return result;
    argv.push_back(file);
  }
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());

  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, file.c_str(), &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return result;
  result.started = true;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return result;
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // pkexec reports a declined or dismissed authentication with 126.
  result.cancelled = FileNameOf(file) == "pkexec" && result.exit_code == 126;
  return result;
}

}  // namespace vek::platform

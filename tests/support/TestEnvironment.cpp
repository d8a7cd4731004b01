/*
 * Scoped test fixtures and process helpers. CVekMachineRoot and CVekScopedEnv first change
 * environment variables and then open a CVekScopedContext, so the context is re-resolved from the
 * new values. On destruction they end that scope before restoring the variables, so no context
 * outlives the environment it came from. RunProgram runs a child on three pipes and collects its
 * output, RunTool runs the tool in this process, and CVekSmallDisk mounts a sized tmpfs.
 */
#include "tests/support/TestEnvironment.h"

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>

#include "platform/context.h"
#include "tools/Tool.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vek::test {

CVekTempDir::CVekTempDir() {
  // mkdtemp replaces the trailing XXXXXX in place, so the string's own buffer receives the name of
  // the folder it created.
  std::string templ = (std::filesystem::temp_directory_path() / "vektest-XXXXXX").string();
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

CVekTempDir::~CVekTempDir() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

namespace {

// Resolves a context anew from the environment as it is now, but carries over the clock, question
// handler and fixed key of the current context, so values a test set there survive the re-resolve;
// a current context must exist.
std::shared_ptr<vek::platform::CVekContext> Refreshed() {
  auto fresh = vek::platform::CVekContext::ResolveFromProcess();
  const auto current = vek::platform::CVekContext::Current();
  fresh->SetClock(current->GetClock());
  fresh->SetQuestionHandler(current->GetQuestionHandler());
  fresh->SetFixedKey(current->GetFixedKey());
  return fresh;
}

}  // namespace

CVekScopedContext::CVekScopedContext() : CVekScopedContext(Refreshed()) {}

// context_ is declared before previous_, so it is initialised first; SetCurrent installs it and
// returns the context it replaced, which is kept for the destructor to put back.
CVekScopedContext::CVekScopedContext(std::shared_ptr<vek::platform::CVekContext> context)
    : context_(std::move(context)), previous_(vek::platform::CVekContext::SetCurrent(context_)) {}

CVekScopedContext::~CVekScopedContext() { vek::platform::CVekContext::SetCurrent(previous_); }

CVekMachineRoot::CVekMachineRoot() {
  std::filesystem::create_directories(Temp());
  std::filesystem::create_directories(ProgramData());
  // Registry() names a file inside registry/, so only that folder is made here.
  std::filesystem::create_directories(dir_ / "registry");
  const std::pair<const char*, std::string> vars[] = {
      {"TEMP", Temp()}, {"VEK_PROGRAMDATA", ProgramData()}, {"VEK_REGISTRY", Registry()}};
  for (const auto& [name, value] : vars) {
    // Each variable is remembered either with its old value or as unset, so the destructor
    // restores exactly the earlier state.
    if (const char* old = std::getenv(name)) saved_.emplace_back(name, old);
    else unset_.push_back(name);
    ::setenv(name, value.c_str(), 1);
  }
  // Opened only after the variables are set, so the context is resolved from the new values.
  context_ = std::make_unique<CVekScopedContext>();
}

CVekMachineRoot::~CVekMachineRoot() {
  // The context scope ends first, before the variables it was resolved from are restored.
  context_.reset();
  for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  for (const auto& name : unset_) ::unsetenv(name.c_str());
}

CVekScopedEnv::CVekScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  if (value) ::setenv(name_.c_str(), value->c_str(), 1);
  else ::unsetenv(name_.c_str());
  context_ = std::make_unique<CVekScopedContext>();
}

CVekScopedEnv::~CVekScopedEnv() {
  context_.reset();
  if (saved_) ::setenv(name_.c_str(), saved_->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Checked after the write: a file that could not be opened also leaves the stream failed, so
  // both cases throw.
  if (!f) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  // A file that cannot be opened yields an empty string rather than an error.
  ss << f.rdbuf();
  return ss.str();
}

std::vector<std::string> ListFiles(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // With the error_code overload, a missing or unreadable folder gives an empty list. Entries of
  // every kind, folders included, are listed.
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Reads until end of file or a read error and then closes fd, so each descriptor can be drained
// only once.
static std::string Drain(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

CVekRunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& stdin_text) {
  ::signal(SIGPIPE, SIG_IGN);  // a child that ignores its input must not kill the test
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps every pipe end out of the child. The dup2 actions copy the needed ends onto 0,
  // 1 and 2, and those copies stay open across exec.
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
  // The parent closes its copies of the child's pipe ends right after the spawn; while they stay
  // open, the reads below would never see end of file.
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  CVekRunResult result;
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    // status stays -1 in this case.
    result.err = "spawn failed";
    return result;
  }
  // Input is written, stderr read and stdout read on three threads at once. If they ran one after
  // another, a child that fills one pipe while the test blocks on another would hang both.
  std::thread writer([&] {
    size_t done = 0;
    while (done < stdin_text.size()) {
      const ssize_t n = ::write(in[1], stdin_text.data() + done, stdin_text.size() - done);
      // A write error, such as EPIPE once the child has closed its input, ends the writing;
      // closing in[1] then gives the child end of file.
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(in[1]);
  });
  std::thread errreader([&] { result.err = Drain(err[0]); });
  result.out = Drain(out[0]);
  errreader.join();
  writer.join();
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal reports 128 plus the signal number, e.g. 128 + 9 = 137 for SIGKILL.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

CVekRunResult RunTool(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  CVekRunResult result;
  // Runs in this process, with string streams in place of standard output and standard error.
  result.status = vek::tool::Run(args, out, err);
  result.out = out.str();
  result.err = err.str();
  return result;
}

CVekRunResult RunToolProcess(const std::vector<std::string>& args, const std::string& stdin_text) {
  return RunProgram(VEK_TOOL_PATH, args, stdin_text);
}

CVekSmallDisk::CVekSmallDisk(const std::string& path, uint64_t bytes) : path_(path) {
  std::error_code ignored;
  std::filesystem::create_directories(path, ignored);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  // Needs root. On failure mounted_ stays false and the errno text is kept for Error().
  if (::mount("vektest", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
    mounted_ = true;
  } else {
    error_ = std::string("cannot mount a small file system: ") + std::strerror(errno);
  }
}

CVekSmallDisk::~CVekSmallDisk() {
  // MNT_DETACH unmounts lazily, so a file still open on the disk does not make the unmount fail.
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
}

uint64_t CVekSmallDisk::Free() const {
  struct statvfs vfs {};
  // A path that cannot be queried reads as 0 bytes free.
  if (::statvfs(path_.c_str(), &vfs) != 0) return 0;
  // Blocks free to unprivileged users times the fragment size, e.g. 250 × 4096 = 1024000 bytes.
  return static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

}  // namespace vek::test

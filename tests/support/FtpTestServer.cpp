/*
 * Runs the Python FTP server script as a child process and learns its port. The constructor turns
 * the options into command-line flags. It builds a child environment that carries the password and
 * the extra users, spawns the interpreter with its stdout on a pipe, and expects a first line
 * "PORT <n>". If any step fails, Port() stays 0 and Error() holds a message. Stop, which the
 * destructor also calls, sends SIGTERM, waits up to kStopBound, then sends SIGKILL and reaps the
 * child.
 */
#include "tests/support/FtpTestServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

// The parent's environment, copied into the child's environment with the server variables removed.
extern char** environ;

namespace vek::test {

namespace {

// How long a starting server may take to print its port, and how long a
// stopping one may take to end after SIGTERM.
constexpr int kStartTimeoutMs = 20000;
constexpr auto kStopBound = std::chrono::seconds(5);
constexpr const char* kPasswordVariable = "VEK_FTP_SERVER_PASSWORD";
constexpr const char* kUsersVariable = "VEK_FTP_SERVER_USERS";

// A JSON string literal of `text`.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
      out += buffer;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// Reads one line from fd within timeoutMs; false on time-out or end.
bool ReadLine(int fd, std::string& line, int timeoutMs) {
  // The deadline is fixed once, so the whole line must arrive within timeoutMs, not each byte.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  line.clear();
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // poll returns 0 on time-out; after EINTR the loop recomputes the time left and polls again.
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) {
      if (errno == EINTR) continue;
      return false;
    }
    char c;
    // It reads one byte at a time so that nothing past the newline is taken; the newline itself is
    // not stored.
    const ssize_t n = ::read(fd, &c, 1);
    if (n <= 0) return false;
    if (c == '\n') return true;
    line.push_back(c);
  }
}

// Waits for the child for at most bound; true when it ended.
bool WaitFor(pid_t pid, std::chrono::steady_clock::duration bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    int status = 0;
    // WNOHANG lets the loop check the deadline between polls, which are 20 ms apart.
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return true;
    // A waitpid error such as ECHILD means the child can no longer be waited for, so it counts as
    // ended.
    if (r < 0 && errno != EINTR) return true;  // not ours any more
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

std::string CVekFtpTestServer::ScriptPath() { return std::string(VEK_SOURCE_DIR) + "/tests/servers/vek_ftp_server.py"; }

CVekFtpTestServer::CVekFtpTestServer(CVekFtpTestServerOptions options) : options_(std::move(options)) {
  // Port 0 lets the script choose a free port, which it reports on its first output line.
  std::vector<std::string> args = {kInterpreter, ScriptPath(), "--root", options_.root, "--port", "0"};
  auto add = [&](const char* flag, const std::string& value) {
    if (!value.empty()) {
      args.push_back(flag);
      args.push_back(value);
    }
  };
  add("--user", options_.user);
  add("--inject-listing", options_.injectListing);
  add("--proxy-site", options_.proxySite);
  add("--fault", options_.fault);
  add("--fault-path", options_.faultPath);
  // A count of 0 adds no flag, which means every hit is faulted.
  if (options_.faultCount > 0) add("--fault-count", std::to_string(options_.faultCount));
  if (!options_.mlsd) args.push_back("--no-mlsd");
  if (options_.dosListing) add("--list-style", "dos");
  if (options_.verbose) args.push_back("--verbose");

  // The password travels in the environment only, never on the command line.
  std::vector<std::string> env;
  // Any inherited variable whose name starts with the password or users variable name is dropped,
  // so the child sees only the values set below.
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, kPasswordVariable, std::strlen(kPasswordVariable)) != 0 &&
        std::strncmp(*e, kUsersVariable, std::strlen(kUsersVariable)) != 0) {
      env.push_back(*e);
    }
  }
  // The password is passed only when a user is set; with no user the server runs anonymous.
  if (!options_.user.empty()) env.push_back(std::string(kPasswordVariable) + "=" + options_.password);
  if (!options_.moreUsers.empty()) {
    // This builds a JSON array of pairs, for example [["a@b","x"],["c d","y"]]; a comma goes
    // before every pair except the first, since the text is longer than "[" by then.
    std::string users = "[";
    for (const auto& [name, password] : options_.moreUsers) {
      if (users.size() > 1) users += ",";
      users += "[" + JsonString(name) + "," + JsonString(password) + "]";
    }
    env.push_back(std::string(kUsersVariable) + "=" + users + "]");
  }

  std::vector<char*> argv;
  // argv and envp point into the strings of args and env, which stay alive until the spawn
  // returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2];
  // Both ends are close-on-exec; dup2 onto fd 1 gives the child a stdout copy without that flag,
  // so only that copy survives exec.
  if (::pipe2(out, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // posix_spawn takes the interpreter's absolute path, with no PATH search.
  const int rc = ::posix_spawn(&pid_, kInterpreter, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    pid_ = -1;
    error_ = std::string(kInterpreter) + " could not be started";
    return;
  }
  std::string line;
  const bool got = ReadLine(out[0], line, kStartTimeoutMs);
  ::close(out[0]);
  // "PORT 2121" yields 2121; a line without that prefix leaves port_ at 0.
  if (got && line.rfind("PORT ", 0) == 0) port_ = std::atoi(line.c_str() + 5);
  if (port_ <= 0) {
    port_ = 0;
    error_ = got ? "unexpected first line: " + line : "the server printed no port (is python3-pyftpdlib installed?)";
    // Stop ends a child that started but reported no port.
    Stop();
  }
}

CVekFtpTestServer::~CVekFtpTestServer() { Stop(); }

void CVekFtpTestServer::Stop() {
  if (pid_ <= 0) return;
  // Clearing pid_ first makes a second Stop, including the destructor's, return at once.
  const pid_t pid = std::exchange(pid_, -1);
  port_ = 0;
  ::kill(pid, SIGTERM);
  if (WaitFor(pid, kStopBound)) return;
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace vek::test

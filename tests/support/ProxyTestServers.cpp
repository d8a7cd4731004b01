/*
 * Starts and stops two proxy children for the transfer tests: tinyproxy, configured on a port
 * picked beforehand, and the SOCKS5 script, which chooses its own port and reports it as a "PORT
 * n" line on a pipe. Shared helpers spawn a child with its stderr appended to a file in the
 * object's temporary folder, wait for a port or a line within kStartBound, and stop a child with
 * SIGTERM, then SIGKILL after kStopBound. Each object holds pid_ -1 and port_ 0 when no child runs
 * or the start failed, and error_ then says why. Counts and request texts are read from the
 * proxies' log files at each call.
 */
#include "tests/support/ProxyTestServers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace vek::test {

namespace {

// How long a starting proxy may take to listen, and how long a stopping one
// may take to end after SIGTERM.
constexpr auto kStartBound = std::chrono::seconds(20);
constexpr auto kStopBound = std::chrono::seconds(5);
// A free port picked here can be taken by someone else before the proxy
// binds it; the start is tried again with another one.
constexpr int kStartAttempts = 3;
constexpr const char* kSocksPasswordVariable = "VEK_SOCKS_PASSWORD";

// A port nobody listens on right now (the system's choice).
int PickFreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Ends the child: SIGTERM, SIGKILL when it outlives kStopBound.
void StopChild(pid_t& pid) {
  if (pid <= 0) return;
  // pid is set to -1 before waiting, so a second call (Stop and then the destructor) returns at
  // once.
  const pid_t child = std::exchange(pid, -1);
  ::kill(child, SIGTERM);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + kStopBound;
  for (;;) {
    const pid_t r = ::waitpid(child, &status, WNOHANG);
    // Stops once the child has been reaped, or when waitpid fails for a reason other than a
    // signal, such as no such child.
    if (r == child || (r < 0 && errno != EINTR)) return;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
}

// Starts program with args (argv[0] included) and the given environment;
// stdout goes to outFd when it is >= 0, else to outPath (stderr to outPath
// always). -1 when it could not be started.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env,
            int outFd, const std::string& outPath) {
  // Copies, because argv and envp need non-const char pointers; they stay valid until posix_spawn
  // returns.
  std::vector<std::string> a = args, e = env;
  std::vector<char*> argv, envp;
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : e) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in order: stderr is opened on outPath first, so the dup2 of descriptor 2 on
  // the else branch gives stdout that same file.
  posix_spawn_file_actions_addopen(&actions, 2, outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (outFd >= 0) {
    // dup2 onto 1 clears close-on-exec on the new descriptor, so a pipe end made with O_CLOEXEC
    // still reaches the child as its stdout.
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  } else {
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
  }
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// The parent's whole environment as strings, because Spawn always takes an explicit environment.
std::vector<std::string> Environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

// A file that cannot be opened yields an empty string.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Counts lines containing needle anywhere, once per line however often it occurs there.
int CountLines(const std::string& text, const std::string& needle) {
  int count = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.find(needle) != std::string::npos) ++count;
  }
  return count;
}

// Reads one line from fd before the deadline; false on time-out or end.
bool ReadLine(int fd, std::string& line, std::chrono::steady_clock::time_point deadline) {
  // The time left is recomputed before every poll, so the deadline bounds the whole line, not each
  // byte.
  line.clear();
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char c;
    // One byte at a time, so nothing past the newline is taken from fd; end of file (the child
    // exited) gives false.
    if (::read(fd, &c, 1) <= 0) return false;
    if (c == '\n') return true;
    line.push_back(c);
  }
}

}  // namespace

// Directories from PATH come first, then the fixed list; empty entries are skipped and the first
// executable candidate wins.
std::string FindProgram(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  // Daemons live in sbin, which an ordinary user's PATH often lacks.
  dirs += ":/usr/local/sbin:/usr/sbin:/sbin:/usr/local/bin:/usr/bin:/bin";
  std::istringstream in(dirs);
  for (std::string dir; std::getline(in, dir, ':');) {
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

CVekHttpProxyTestServer::CVekHttpProxyTestServer(CVekHttpProxyTestOptions options) {
  const std::string program = FindProgram("tinyproxy");
  if (program.empty()) {
    error_ = "tinyproxy is not installed (Debian package tinyproxy, listed in VEK_PACKAGES)";
    return;
  }
  const std::string config = dir_ / "tinyproxy.conf";
  const std::string output = dir_ / "tinyproxy.out";
  // Up to kStartAttempts tries, each with a newly picked port and a rewritten configuration, until
  // one listens.
  for (int attempt = 0; attempt < kStartAttempts && port_ == 0; ++attempt) {
    const int port = PickFreePort();
    std::ostringstream text;
    text << "Port " << port << "\n"
         << "Listen 127.0.0.1\n"
         << "Timeout 60\n"
         << "MaxClients 32\n"
         << "Allow 127.0.0.1\n"
         << "LogLevel Info\n"
         << "LogFile \"" << (dir_ / "tinyproxy.log") << "\"\n"
         << "Upstream http 127.0.0.1:" << options.originPort << "\n";
    // A BasicAuth line only when a user is given; otherwise the proxy asks for no credentials.
    if (!options.user.empty()) text << "BasicAuth " << options.user << " " << options.password << "\n";
    {
      // The inner scope closes the file before chmod and the spawn, so tinyproxy reads the
      // complete configuration.
      std::ofstream out(config, std::ios::trunc);
      out << text.str();
    }
    ::chmod(config.c_str(), 0600);
    // -d: stay in the foreground, so that the child is the proxy itself.
    pid_ = Spawn(program, {"tinyproxy", "-d", "-c", config}, Environment(), -1, output);
    // A failed spawn ends all attempts, since another port would not change the outcome.
    if (pid_ <= 0) {
      error_ = "tinyproxy could not be started";
      pid_ = -1;
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + kStartBound;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // If the child has exited, it is already reaped; pid_ becomes -1 and the StopChild below
      // does nothing.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      if (Accepts(port)) {
        port_ = port;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A child still running but not listening at the deadline is stopped before the next attempt.
    if (port_ == 0) StopChild(pid_);
  }
  // The message carries tinyproxy's captured stdout and stderr.
  if (port_ == 0) error_ = "tinyproxy did not start listening: " + ReadText(output);
}

CVekHttpProxyTestServer::~CVekHttpProxyTestServer() { Stop(); }

void CVekHttpProxyTestServer::Stop() {
  StopChild(pid_);
  port_ = 0;
}

std::string CVekHttpProxyTestServer::Requests() const {
  std::string lines;
  std::istringstream in(ReadText(dir_ / "tinyproxy.log"));
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find("]: Request (file descriptor");
    // Keeps the text after the first "): " that follows the marker, one request per output line.
    if (at != std::string::npos) lines += line.substr(line.find("): ", at) + 3) + "\n";
  }
  return lines;
}

// Reads the log afresh on every call, so the count includes requests up to that moment.
int CVekHttpProxyTestServer::RequestCount() const {
  return CountLines(ReadText(dir_ / "tinyproxy.log"), "]: Request (file descriptor");
}

std::string CVekSocks5TestServer::ScriptPath() {
  return std::string(VEK_SOURCE_DIR) + "/tests/servers/vek_socks5_server.py";
}

CVekSocks5TestServer::CVekSocks5TestServer(CVekSocks5TestOptions options) {
  const std::string python = FindProgram("python3");
  if (python.empty()) {
    error_ = "python3 is not installed";
    return;
  }
  // Port 0 lets the script choose a port, which it reports on stdout.
  std::vector<std::string> args = {"python3", ScriptPath(), "--port", "0", "--log", dir_ / "socks.log"};
  std::vector<std::string> env;
  // Any inherited VEK_SOCKS_PASSWORD is dropped, so the child only sees a password set below.
  for (auto& e : Environment()) {
    if (e.rfind(std::string(kSocksPasswordVariable) + "=", 0) != 0) env.push_back(e);
  }
  if (!options.user.empty()) {
    args.insert(args.end(), {"--user", options.user});
    // The password travels in the environment only, never on the command line.
    env.push_back(std::string(kSocksPasswordVariable) + "=" + options.password);
  }
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return;
  }
  pid_ = Spawn(python, args, env, out[1], dir_ / "socks.out");
  ::close(out[1]);
  // The parent's write end is already closed, so ReadLine sees end of file if the child exits
  // without writing a line.
  if (pid_ <= 0) {
    ::close(out[0]);
    pid_ = -1;
    error_ = "python3 could not be started";
    return;
  }
  std::string line;
  const bool got = ReadLine(out[0], line, std::chrono::steady_clock::now() + kStartBound);
  ::close(out[0]);
  // For "PORT 41234", atoi of the text after the prefix gives 41234; text that is not a number
  // gives 0, which takes the failure path.
  if (got && line.rfind("PORT ", 0) == 0) port_ = std::atoi(line.c_str() + 5);
  if (port_ <= 0) {
    port_ = 0;
    StopChild(pid_);
    // Shows the line that arrived, or the captured stderr when no line came.
    error_ = "the SOCKS5 proxy did not start: " + (got ? line : ReadText(dir_ / "socks.out"));
  }
}

CVekSocks5TestServer::~CVekSocks5TestServer() { Stop(); }

void CVekSocks5TestServer::Stop() {
  StopChild(pid_);
  port_ = 0;
}

// Each log line containing "CONNECT " counts as one tunnel, and each containing "REFUSED " as one
// refused login.
int CVekSocks5TestServer::ConnectCount() const { return CountLines(ReadText(dir_ / "socks.log"), "CONNECT "); }
int CVekSocks5TestServer::RefusedCount() const { return CountLines(ReadText(dir_ / "socks.log"), "REFUSED "); }

}  // namespace vek::test

/*
 * Runs a real web server for the tests' PHP scripts out of a private temporary folder. Prepare
 * lays out the folder and writes settings.ini, plus an htpasswd file when a user is set. Derive
 * has server/local_config.py write a configuration for one port. Spawn starts each program in a
 * process group of its own with its output in a log file, and WaitUntilListening polls until the
 * program accepts connections. Derived classes chain these for ports from FreePort, and Stop ends
 * the children in reverse order of start.
 */
#include "tests/support/WebTestServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "tests/support/TestEnvironment.h"
#include "tests/support/Unprivileged.h"

extern char** environ;

namespace vek::test {

namespace {

namespace fs = std::filesystem;

// How long a start may take before it counts as failed, and how long a child gets after SIGTERM
// before SIGKILL.
constexpr auto kStartBound = std::chrono::seconds(20);
constexpr auto kStopBound = std::chrono::seconds(10);
// The uid and gid of nobody.
constexpr uid_t kNobody = 65534;

// A Unix socket path, when given, takes precedence over the port. Each check is a fresh connect
// whose socket is closed at once.
bool Accepts(int port, const std::string& socketPath) {
  if (!socketPath.empty()) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path and its terminating NUL, both copied below, must fit into sun_path.
    if (socketPath.size() >= sizeof address.sun_path) {
      ::close(fd);
      return false;
    }
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // True only when the text reached the file.
  return static_cast<bool>(out.flush());
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The folder for temporary files of the process (TMPDIR, else /tmp): the
// tests point TEMP into folders of their own, which the workers cannot reach.
std::string ProcessTemp() {
  const char* tmpdir = std::getenv("TMPDIR");
  // A relative or empty TMPDIR is ignored.
  return tmpdir != nullptr && *tmpdir == '/' ? tmpdir : "/tmp";
}

// Lets "nobody" reach path: the folders above it get the search bit for
// others where it is missing, but only temporary folders of this user;
// false when another folder stands in the way.
bool OpenAncestors(const fs::path& path, std::string& error) {
  // Canonical and ending in a slash, so the prefix tests below match only folders inside it.
  const std::string temp = fs::weakly_canonical(ProcessTemp()).string() + "/";
  // Walks from the parent upward and stops before the root itself; e.g. /tmp/vekx-a/scripts checks
  // /tmp/vekx-a, then /tmp.
  for (fs::path p = path.parent_path(); p.has_relative_path(); p = p.parent_path()) {
    const std::string text = p.string();
    struct stat st{};
    // Missing folders, and folders others can already search, are left as they are.
    if (::stat(text.c_str(), &st) != 0) continue;
    if ((st.st_mode & S_IXOTH) != 0) continue;
    const bool ours = st.st_uid == ::geteuid() &&
                      (text.rfind(temp, 0) == 0 || text.rfind("/tmp/", 0) == 0 || text.rfind("/var/tmp/", 0) == 0);
    // Only the search bit for others is added. The other permission bits, setuid, setgid and
    // sticky included, are kept.
    if (!ours || ::chmod(text.c_str(), (st.st_mode & 07777) | S_IXOTH) != 0) {
      error = "the web server's workers (nobody) cannot reach " + path.string() + ": " + text +
              " is closed to others";
      return false;
    }
  }
  return true;
}

// lchown changes links themselves, not their targets, so a link out of the tree hands nothing
// outside it to nobody. Failures are ignored.
void GiveToNobody(const fs::path& tree) {
  std::error_code ec;
  ::lchown(tree.c_str(), kNobody, kNobody);
  for (auto it = fs::recursive_directory_iterator(tree, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    ::lchown(it->path().c_str(), kNobody, kNobody);
  }
}

}  // namespace

CVekWebTestServer::CVekWebTestServer(CVekWebTestServerOptions options) : options_(std::move(options)) {}

int CVekWebTestServer::FreePort() {
  // Binding port 0 lets the kernel choose a free loopback port, which getsockname reads back. The
  // socket is closed before returning, so the port can be taken again before the server binds it;
  // StartOnFreePort's retries cover that. Returns 0 on any failure.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

bool CVekWebTestServer::Prepare(const char* name) {
  std::string templ = ProcessTemp() + "/vek" + name + "-XXXXXX";
  if (!::mkdtemp(templ.data())) {
    error_ = "mkdtemp failed";
    return false;
  }
  // mkdtemp creates the folder as 0700, and the workers must be able to enter it.
  dir_ = templ;
  ::chmod(dir_.c_str(), 0755);
  std::error_code ec;
  for (const char* folder : {"scripts", "empty", "upload-tmp", "cache"}) fs::create_directories(dir_ + "/" + folder, ec);
  // The scripts are copied, so that the workers read them wherever the
  // source tree lies.
  for (const auto& entry : fs::directory_iterator(std::string(VEK_SOURCE_DIR) + "/server/scripts", ec)) {
    fs::copy_file(entry.path(), dir_ + "/scripts/" + entry.path().filename().string(),
                  fs::copy_options::overwrite_existing, ec);
  }
  root_ = fs::weakly_canonical(options_.root).string();
  // As root, the workers run as nobody: they must read the tree and write to PHP's upload folder
  // and to the checksum cache.
  if (IsPrivileged()) {
    GiveToNobody(root_);
    ::chown((dir_ + "/upload-tmp").c_str(), kNobody, kNobody);
    ::chown((dir_ + "/cache").c_str(), kNobody, kNobody);
    if (!OpenAncestors(root_, error_) || !OpenAncestors(dir_ + "/scripts", error_)) return false;
  }
  // Values go between double quotes as they stand. The upload limit is written only when positive
  // and the cache size only when not negative, so 0 entries is passed on while -1 leaves the
  // scripts' default.
  std::string settings = "data_root = \"" + root_ + "\"\nupload_folders = \"" + options_.uploadFolders +
                         "\"\nchecksum_cache = \"" + ChecksumCachePath() + "\"\n";
  if (options_.uploadMaxBytes > 0) settings += "upload_max_bytes = " + std::to_string(options_.uploadMaxBytes) + "\n";
  if (options_.checksumCacheEntries >= 0) {
    settings += "checksum_cache_entries = " + std::to_string(options_.checksumCacheEntries) + "\n";
  }
  WriteText(dir_ + "/settings.ini", settings);
  if (!options_.user.empty()) {
    // -c creates the file, -i reads the password from standard input (RunProgram feeds it there),
    // and -B stores it as bcrypt.
    const auto made = RunProgram("/usr/bin/htpasswd", {"-ciB", dir_ + "/htpasswd", options_.user}, options_.password);
    if (made.status != 0) {
      error_ = "htpasswd failed: " + made.err;
      return false;
    }
  }
  return true;
}

bool CVekWebTestServer::Derive(const std::string& kind, int port, const std::string& file) {
  std::vector<std::string> args = {std::string(VEK_SOURCE_DIR) + "/server/local_config.py",
                                   kind,
                                   "--work",
                                   dir_,
                                   "--data",
                                   root_,
                                   "--port",
                                   std::to_string(port),
                                   "--vdir",
                                   options_.rootPath};
  if (!options_.user.empty()) args.push_back("--users");
  if (IsPrivileged()) args.push_back("--as-nobody");
  const auto made = RunProgram("/usr/bin/python3", args);
  // An empty configuration counts as a failure even with exit status 0.
  if (made.status != 0 || made.out.empty()) {
    error_ = "server/local_config.py " + kind + " failed: " + made.err;
    return false;
  }
  return WriteText(file, made.out);
}

pid_t CVekWebTestServer::Spawn(const std::vector<std::string>& args, const std::string& output) {
  // argv needs mutable char pointers, so they point into a local copy of the arguments that lives
  // until after the spawn.
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Process group 0 makes the child the leader of a new group whose id is its pid; Stop uses that
  // id to kill the whole group through -pid.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Standard error is a copy of standard output, so both go to output in append mode, and a
  // restart on another port adds to the same log.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, copy.front().c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) {
    error_ = copy.front() + " could not be started: " + std::strerror(rc);
    return -1;
  }
  children_.push_back(pid);
  // Each log file is listed once, however many children write to it.
  if (std::find(logs_.begin(), logs_.end(), output) == logs_.end()) logs_.push_back(output);
  return pid;
}

bool CVekWebTestServer::WaitUntilListening(pid_t pid, int port, const std::string& socket) {
  const auto deadline = std::chrono::steady_clock::now() + kStartBound;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // A child that has already ended is reaped here and dropped from children_, so Stop never
    // signals that pid.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      children_.erase(std::remove(children_.begin(), children_.end(), pid), children_.end());
      return false;  // e.g. the port was taken meanwhile: the caller tries another
    }
    if (Accepts(port, socket)) return true;
    // Polls every 20 ms until the 20-second bound.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  error_ = "the web server did not listen within the bound: " + ErrorLog();
  return false;
}

std::string CVekWebTestServer::ErrorLog() const {
  std::string text;
  for (const auto& log : logs_) text += ReadText(log);
  return text;
}

void CVekWebTestServer::Stop() {
  // Port() reads 0 from here on.
  port_ = 0;
  while (!children_.empty()) {
    const pid_t pid = children_.back();
    children_.pop_back();
    ::kill(pid, SIGTERM);
    // After SIGTERM to the child alone, it gets up to 10 seconds to end. Only a child that
    // outlasts that gets SIGKILL for its whole group.
    const auto deadline = std::chrono::steady_clock::now() + kStopBound;
    int status = 0;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
      const pid_t r = ::waitpid(pid, &status, WNOHANG);
      // waitpid failing with anything but EINTR, such as ECHILD for a pid already reaped, also
      // counts as ended.
      ended = r == pid || (r < 0 && errno != EINTR);
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ended) {
      ::kill(-pid, SIGKILL);  // the process group of the server this harness started
      ::waitpid(pid, &status, 0);
    }
  }
}

void CVekWebTestServer::TreeChanged() {
  // Only needed as root, where the workers run as nobody and newly written files belong to this
  // user.
  if (IsPrivileged()) GiveToNobody(root_);
}

CVekWebTestServer::~CVekWebTestServer() {
  // The children are stopped before their folder is removed.
  Stop();
  if (!dir_.empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

}  // namespace vek::test

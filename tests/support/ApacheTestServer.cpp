#include "tests/support/ApacheTestServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/TestEnvironment.h"
#include "tests/support/Unprivileged.h"

extern char** environ;

namespace vek::test {

namespace {

namespace fs = std::filesystem;

constexpr const char* kModules = "/usr/lib/apache2/modules";
constexpr auto kStartBound = std::chrono::seconds(20);
constexpr auto kStopBound = std::chrono::seconds(10);
constexpr uid_t kNobody = 65534;
// The seven scripts; nothing else in scripts/ is served.
constexpr const char* kScripts =
    "^(isOnline|GetManifest|GetRemoteFileSize|upload_post|upload_post_simple|Create_Directory|"
    "GetContentListWildcard)\\.php$";

int FreePort() {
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

bool Accepts(int port) {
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
  return tmpdir != nullptr && *tmpdir == '/' ? tmpdir : "/tmp";
}

// Lets "nobody" reach path: the folders above it get the search bit for
// others where it is missing, but only temporary folders of this user;
// false when another folder stands in the way.
bool OpenAncestors(const fs::path& path, std::string& error) {
  const std::string temp = fs::weakly_canonical(ProcessTemp()).string() + "/";
  for (fs::path p = path.parent_path(); p.has_relative_path(); p = p.parent_path()) {
    const std::string text = p.string();
    struct stat st{};
    if (::stat(text.c_str(), &st) != 0) continue;
    if ((st.st_mode & S_IXOTH) != 0) continue;
    const bool ours = st.st_uid == ::geteuid() &&
                      (text.rfind(temp, 0) == 0 || text.rfind("/tmp/", 0) == 0 || text.rfind("/var/tmp/", 0) == 0);
    if (!ours || ::chmod(text.c_str(), (st.st_mode & 07777) | S_IXOTH) != 0) {
      error = "the Apache workers (nobody) cannot reach " + path.string() + ": " + text + " is closed to others";
      return false;
    }
  }
  return true;
}

void GiveToNobody(const fs::path& tree) {
  std::error_code ec;
  ::lchown(tree.c_str(), kNobody, kNobody);
  for (auto it = fs::recursive_directory_iterator(tree, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    ::lchown(it->path().c_str(), kNobody, kNobody);
  }
}

}  // namespace

std::string CVekApacheTestServer::Program() { return "/usr/sbin/apache2"; }

CVekApacheTestServer::CVekApacheTestServer(CVekApacheTestServerOptions options) : options_(std::move(options)) {
  if (::access(Program().c_str(), X_OK) != 0 || ::access((std::string(kModules) + "/libphp8.2.so").c_str(), R_OK) != 0) {
    error_ = "Apache 2.4 with mod_php 8.2 is not installed (apache2-bin, libapache2-mod-php8.2): "
             "scripts/test installs them";
    return;
  }
  std::string templ = ProcessTemp() + "/vekapache-XXXXXX";
  if (!::mkdtemp(templ.data())) {
    error_ = "mkdtemp failed";
    return;
  }
  dir_ = templ;
  ::chmod(dir_.c_str(), 0755);
  std::error_code ec;
  fs::create_directories(dir_ + "/scripts", ec);
  fs::create_directories(dir_ + "/uploads", ec);
  fs::create_directories(dir_ + "/empty", ec);
  // The scripts are copied, so that the workers read them wherever the
  // source tree lies.
  for (const auto& entry : fs::directory_iterator(std::string(VEK_SOURCE_DIR) + "/server/scripts", ec)) {
    fs::copy_file(entry.path(), dir_ + "/scripts/" + entry.path().filename().string(),
                  fs::copy_options::overwrite_existing, ec);
  }
  const std::string root = fs::weakly_canonical(options_.root).string();
  if (IsPrivileged()) {
    GiveToNobody(root);
    ::chown((dir_ + "/uploads").c_str(), kNobody, kNobody);
    if (!OpenAncestors(root, error_) || !OpenAncestors(dir_ + "/scripts", error_)) return;
  }
  std::string settings = "data_root = \"" + root + "\"\nupload_folders = \"" + options_.uploadFolders + "\"\n";
  if (options_.uploadMaxBytes > 0) settings += "upload_max_bytes = " + std::to_string(options_.uploadMaxBytes) + "\n";
  WriteText(dir_ + "/settings.ini", settings);
  if (!options_.user.empty()) {
    const auto made = RunProgram("/usr/bin/htpasswd", {"-ciB", dir_ + "/htpasswd", options_.user}, options_.password);
    if (made.status != 0) {
      error_ = "htpasswd failed: " + made.err;
      return;
    }
  }
  for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
    const int port = FreePort();
    if (port > 0 && StartOnce(port)) port_ = port;
  }
  if (port_ == 0 && error_.empty()) error_ = "Apache did not start: " + ErrorLog();
}

bool CVekApacheTestServer::StartOnce(int port) {
  const std::string vdir = "/" + options_.rootPath;  // "/update/"
  const std::string root = fs::weakly_canonical(options_.root).string();
  std::ostringstream c;
  c << "ServerRoot \"" << dir_ << "\"\n"
    << "Listen 127.0.0.1:" << port << "\n"
    << "ServerName 127.0.0.1\n"
    << "PidFile \"" << dir_ << "/apache.pid\"\n"
    << "Mutex file:" << dir_ << " default\n"
    << "ErrorLog \"" << dir_ << "/error.log\"\n"
    << "LogLevel warn\n";
  for (const char* module : {"mpm_prefork", "authz_core", "authn_core", "authn_file", "auth_basic", "authz_user",
                             "alias", "env", "mime"}) {
    c << "LoadModule " << module << "_module " << kModules << "/mod_" << module << ".so\n";
  }
  c << "LoadModule php_module " << kModules << "/libphp8.2.so\n"
    << "TypesConfig /dev/null\n"
    << "StartServers 2\nMinSpareServers 1\nMaxSpareServers 4\nMaxRequestWorkers 32\n"
    << "Timeout 20\nKeepAlive On\nKeepAliveTimeout 1\n";
  if (IsPrivileged()) c << "User #" << kNobody << "\nGroup #" << kNobody << "\n";
  c << "DocumentRoot \"" << dir_ << "/empty\"\n"
    << "<Directory />\n  AllowOverride None\n  Options None\n  Require all denied\n</Directory>\n"
    << "<Directory \"" << dir_ << "/empty\">\n  Require all granted\n</Directory>\n"
    << "php_admin_flag engine off\n"
    << "php_admin_value upload_tmp_dir \"" << dir_ << "/uploads\"\n"
    << "php_admin_value post_max_size 600M\nphp_admin_value upload_max_filesize 512M\n"
    << "php_admin_value open_basedir \"" << root << ":" << dir_ << "/scripts:" << dir_ << "/uploads:"
    << dir_ << "/settings.ini\"\n"
    << "php_admin_flag display_errors off\nphp_admin_flag log_errors on\n"
    << "SetEnv VEK_SERVER_SETTINGS \"" << dir_ << "/settings.ini\"\n"
    << "Alias " << vdir << "scripts/ \"" << dir_ << "/scripts/\"\n"
    << "Alias " << vdir << " \"" << root << "/\"\n"
    << "<Directory \"" << root << "\">\n  Require all granted\n  Options None\n  SetHandler none\n</Directory>\n"
    << "<Directory \"" << dir_ << "/scripts\">\n  Require all denied\n  Options None\n"
    << "  <FilesMatch \"" << kScripts << "\">\n    Require all granted\n"
    << "    SetHandler application/x-httpd-php\n    php_admin_flag engine on\n  </FilesMatch>\n</Directory>\n";
  if (!options_.user.empty()) {
    c << "<Location " << vdir << ">\n  AuthMerging And\n  AuthType Basic\n  AuthName \"VekUpdateTool\"\n  AuthUserFile \"" << dir_
      << "/htpasswd\"\n  <RequireAll>\n    Require valid-user\n  </RequireAll>\n</Location>\n";
  }
  WriteText(dir_ + "/apache.conf", c.str());
  WriteText(dir_ + "/error.log", "");

  std::vector<std::string> args = {Program(), "-d", dir_, "-f", dir_ + "/apache.conf", "-DFOREGROUND"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (dir_ + "/stdout.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const int rc = ::posix_spawn(&pid_, Program().c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) {
    pid_ = -1;
    error_ = "apache2 could not be started";
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + kStartBound;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;  // e.g. the port was taken meanwhile: the caller tries another
    }
    if (Accepts(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  error_ = "Apache did not listen within the bound: " + ErrorLog();
  Stop();
  return false;
}

std::string CVekApacheTestServer::ErrorLog() const {
  return ReadText(dir_ + "/stdout.log") + ReadText(dir_ + "/error.log");
}

void CVekApacheTestServer::Stop() {
  if (pid_ > 0) {
    const pid_t pid = std::exchange(pid_, -1);
    port_ = 0;
    ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopBound;
    int status = 0;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
      const pid_t r = ::waitpid(pid, &status, WNOHANG);
      ended = r == pid || (r < 0 && errno != EINTR);
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ended) {
      ::kill(-pid, SIGKILL);  // the group of the Apache this harness started
      ::waitpid(pid, &status, 0);
    }
  }
}

void CVekApacheTestServer::TreeChanged() {
  if (IsPrivileged()) GiveToNobody(fs::weakly_canonical(options_.root));
}

CVekApacheTestServer::~CVekApacheTestServer() {
  Stop();
  if (!dir_.empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

}  // namespace vek::test

/*
 * Starts one of three kinds of HTTP test server and talks to it over plain sockets. For Apache or
 * Nginx, the constructor hands the shared options to the matching wrapper and copies its port and
 * error. For the reference kind, it spawns python3 on the script, as the FTP helper does, and
 * reads "PORT <n>" from the child's stdout. SetFault and Control reach the reference server's
 * /__control endpoint through RawHttpExchange. RawHttpExchange is a small HTTP/1.x client that
 * reads the headers, then the body until Content-Length or close. Stop reports whether the server
 * was running and ended cleanly.
 */
#include "tests/support/HttpTestServer.h"

#include "tests/support/ApacheTestServer.h"
#include "tests/support/NginxTestServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace vek::test {

namespace {

// How long a starting server may take to print its port, and how long a
// stopping one may take to end after SIGTERM.
constexpr int kStartTimeoutMs = 20000;
constexpr auto kStopBound = std::chrono::seconds(5);
constexpr const char* kPasswordVariable = "VEK_HTTP_SERVER_PASSWORD";

// Reads one line from fd within timeoutMs; false on time-out or end.
bool ReadLine(int fd, std::string& line, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  line.clear();
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) {
      if (errno == EINTR) continue;
      return false;
    }
    char c;
    const ssize_t n = ::read(fd, &c, 1);
    if (n <= 0) return false;
    if (c == '\n') return true;
    line.push_back(c);
  }
}

// Standard Base64 with "=" padding, used for Basic authorization. For example, "ab" gives
// 0x616200, split into the 6-bit values 24, 22 and 8, which gives "YWI=".
std::string Base64(const std::string& in) {
  static const char* const kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // The loop handles full 3-byte groups; one or two leftover bytes are encoded below with two or
  // one "=".
  for (; i + 2 < in.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                       (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63],
            kAlphabet[v & 63]};
  }
  if (i + 1 == in.size()) {
    const unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    const unsigned v =
        (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
  }
  return out;
}

std::string UrlEncode(const std::string& in) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : in) {
    // Only RFC 3986 unreserved characters are kept, so "*.exe" becomes "%2A.exe" and a space
    // becomes "%20".
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return out;
}

std::string Lower(std::string s) {
  // Header names are lowercased so that lookups such as "content-length" ignore the server's
  // capitalisation.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Waits for the child for at most bound; true when it ended (status set).
bool WaitFor(pid_t pid, int& status, std::chrono::steady_clock::duration bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    // The loop polls without blocking every 20 ms, so the stop bound is kept.
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno != EINTR) return true;  // not ours any more
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

std::string CVekHttpTestServer::ScriptPath() {
  return std::string(VEK_SOURCE_DIR) + "/tests/servers/vek_http_server.py";
}

CVekHttpTestServer::CVekHttpTestServer(CVekHttpTestServerOptions options)
    : options_(std::move(options)) {
  // The Apache and Nginx kinds ignore the TLS, fault, verbose and storage options; only the shared
  // fields are passed on.
  if (options_.kind != CVekServerKind::kReference) {
    // This is positional aggregate initialisation, so the order must follow the declaration order
    // of CVekWebTestServerOptions.
    CVekWebTestServerOptions web{options_.root,          options_.rootPath,       options_.user,
                                 options_.password,      options_.uploadFolders,  options_.uploadMaxBytes,
                                 options_.checksumCacheEntries};
    if (options_.kind == CVekServerKind::kApache) {
      web_ = std::make_unique<CVekApacheTestServer>(std::move(web));
    } else {
      web_ = std::make_unique<CVekNginxTestServer>(std::move(web));
    }
    port_ = web_->Port();
    error_ = web_->Error();
    return;
  }
  // Unlike the FTP helper, "python3" is found through PATH by posix_spawnp.
  std::vector<std::string> args = {"python3", ScriptPath(), "--root", options_.root, "--port", "0"};
  auto add = [&](const char* flag, const std::string& value) {
    if (!value.empty()) {
      args.push_back(flag);
      args.push_back(value);
    }
  };
  add("--root-path", options_.rootPath);
  add("--user", options_.user);
  add("--tls-cert", options_.tlsCert);
  add("--tls-key", options_.tlsKey);
  add("--fault", options_.fault);
  add("--fault-path", options_.faultPath);
  if (options_.faultCount > 0) add("--fault-count", std::to_string(options_.faultCount));
  // A rate is passed only when it is positive.
  if (options_.faultRate > 0) add("--fault-rate", std::to_string(options_.faultRate));
  if (options_.verbose) args.push_back("--verbose");
  add("--storage-namespace", options_.storageNamespace);
  add("--storage-key-id", options_.storageKeyId);

  // The password travels in the environment only, never on the command line.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, kPasswordVariable, std::strlen(kPasswordVariable)) != 0) env.push_back(*e);
  }
  if (!options_.user.empty()) env.push_back(std::string(kPasswordVariable) + "=" + options_.password);
  // The storage secret travels only in the environment, and only when a key id is set.
  if (!options_.storageKeyId.empty()) env.push_back("VEK_STORAGE_SERVER_SECRET=" + options_.storageSecret);

  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const int rc = ::posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    pid_ = -1;
    error_ = "python3 could not be started";
    return;
  }
  std::string line;
  const bool got = ReadLine(out[0], line, kStartTimeoutMs);
  ::close(out[0]);
  // "PORT 8080" yields 8080; any other first line leaves port_ at 0 and becomes the error.
  if (got && line.rfind("PORT ", 0) == 0) port_ = std::atoi(line.c_str() + 5);
  if (port_ <= 0) {
    port_ = 0;
    error_ = got ? "unexpected first line: " + line : "the server printed no port";
    // The child has started but gave no usable port, so it is stopped and port_ stays 0.
    Stop();
  }
}

CVekHttpTestServer::~CVekHttpTestServer() { Stop(); }

void CVekHttpTestServer::TreeChanged() {
  // For the reference kind this does nothing.
  if (web_) web_->TreeChanged();
}

std::string CVekHttpTestServer::ChecksumCachePath() const { return web_ ? web_->ChecksumCachePath() : ""; }

std::string CVekHttpTestServer::ErrorLog() const { return web_ ? web_->ErrorLog() : ""; }

// The fall-through after the switch also maps any value outside the three cases to "Python".
std::string CVekHttpTestServer::KindName(CVekServerKind kind) {
  switch (kind) {
    case CVekServerKind::kApache:
      return "Apache";
    case CVekServerKind::kNginx:
      return "Nginx";
    case CVekServerKind::kReference:
      break;
  }
  return "Python";
}

std::string CVekHttpTestServer::Missing(CVekServerKind kind) {
  switch (kind) {
    case CVekServerKind::kApache:
      return CVekApacheTestServer::Missing();
    case CVekServerKind::kNginx:
      return CVekNginxTestServer::Missing();
    case CVekServerKind::kReference:
      break;
  }
  return "";
}

bool CVekHttpTestServer::Stop() {
  if (web_) {
    // Whether the server was running is judged by the port before stopping, since the wrapper's
    // stop result is not used.
    const bool running = port_ != 0;
    web_->Stop();
    port_ = 0;
    return running;
  }
  if (pid_ <= 0) return false;
  const pid_t pid = std::exchange(pid_, -1);
  port_ = 0;
  ::kill(pid, SIGTERM);
  int status = 0;
  // This returns true only when the child exits normally with status 0 within the bound. A child
  // ended by the signal, or one that needs SIGKILL, gives false.
  if (WaitFor(pid, status, kStopBound)) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return false;
}

bool CVekHttpTestServer::SetFault(const std::string& name, const std::string& pathPattern,
                                  int count, int rate) {
  // The plain client speaks no TLS: a TLS server takes its fault at start.
  if (port_ == 0 || web_ || !options_.tlsCert.empty()) return false;
  // For example, SetFault("stall", "*.exe", 2, 0) sends
  // "/__control?fault=stall&path=%2A.exe&count=2".
  std::string target = "/__control?fault=" + UrlEncode(name) + "&path=" + UrlEncode(pathPattern) +
                       "&count=" + std::to_string(count);
  if (rate > 0) target += "&rate=" + std::to_string(rate);
  // "Connection: close" makes the server end the connection after replying; the blank line that
  // ends the head is added after the optional Authorization line.
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!options_.user.empty()) request += BasicAuthorizationHeader(options_.user, options_.password);
  request += "\r\n";
  const CVekRawHttpReply reply = RawHttpExchange(port_, request);
  // The call succeeds only when the whole reply was read and the status is 200.
  return reply.end == CVekRawEnd::kComplete && reply.status == 200;
}

std::optional<std::string> CVekHttpTestServer::Control(const std::string& name, const std::string& value) {
  if (port_ == 0 || web_ || !options_.tlsCert.empty()) return std::nullopt;
  std::string request = "GET /__control?" + UrlEncode(name) + "=" + UrlEncode(value) +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!options_.user.empty()) request += BasicAuthorizationHeader(options_.user, options_.password);
  request += "\r\n";
  CVekRawHttpReply reply = RawHttpExchange(port_, request);
  if (reply.end != CVekRawEnd::kComplete || reply.status != 200) return std::nullopt;
  // The reply body is handed back unchanged as the control value.
  return std::move(reply.body);
}

std::string BasicAuthorizationHeader(const std::string& user, const std::string& password) {
  return "Authorization: Basic " + Base64(user + ":" + password) + "\r\n";
}

CVekRawHttpReply RawHttpExchange(int port, const std::string& request, int timeoutMs) {
  ::signal(SIGPIPE, SIG_IGN);  // a server that hangs up must not end the test
  CVekRawHttpReply reply;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // If the socket or the connection fails, the default-constructed reply is returned.
  if (fd < 0) return reply;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return reply;
  }
  size_t sent = 0;
  // The loop repeats because send may accept only part of the request.
  while (sent < request.size()) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the reply (or its absence) tells what happened
    sent += static_cast<size_t>(n);
  }

  // A reply to HEAD has no body, so it is complete as soon as the headers are in.
  const bool head = request.rfind("HEAD ", 0) == 0;
  std::string data;
  size_t headerEnd = std::string::npos;
  long long length = -1;
  for (;;) {
    // This is checked before polling, so a body that is already fully buffered ends the loop
    // without waiting.
    if (headerEnd != std::string::npos) {
      const size_t have = data.size() - headerEnd;
      if (head || (length >= 0 && have >= static_cast<size_t>(length))) {
        reply.end = CVekRawEnd::kComplete;
        break;
      }
    }
    pollfd p{fd, POLLIN, 0};
    // timeoutMs bounds each wait for data, not the whole exchange.
    const int ready = ::poll(&p, 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      reply.end = CVekRawEnd::kTimeout;
      break;
    }
    char buffer[16384];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      reply.end = errno == ECONNRESET ? CVekRawEnd::kReset : CVekRawEnd::kClosed;
      break;
    }
    if (n == 0) {
      // Without a Content-Length the reply ends with the connection.
      reply.end = headerEnd != std::string::npos && length < 0 ? CVekRawEnd::kComplete
                                                               : CVekRawEnd::kClosed;
      break;
    }
    data.append(buffer, static_cast<size_t>(n));
    if (headerEnd == std::string::npos) {
      // The search runs over all data received so far, so a header end split across two reads is
      // still found.
      const size_t blank = data.find("\r\n\r\n");
      if (blank == std::string::npos) continue;
      headerEnd = blank + 4;
      const std::string head_text = data.substr(0, blank);
      size_t lineEnd = head_text.find("\r\n");
      const std::string statusLine = head_text.substr(0, lineEnd);
      // In "HTTP/1.1 200 OK" the code starts at offset 9, giving 200; the size check makes sure
      // three digits can be there.
      if (statusLine.rfind("HTTP/1.", 0) == 0 && statusLine.size() >= 12) {
        reply.status = std::atoi(statusLine.c_str() + 9);
      }
      // Each header line is split at its first colon; a repeated header keeps its last value.
      while (lineEnd != std::string::npos) {
        const size_t next = head_text.find("\r\n", lineEnd + 2);
        const std::string line = head_text.substr(lineEnd + 2, next == std::string::npos
                                                                   ? std::string::npos
                                                                   : next - lineEnd - 2);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
          std::string value = line.substr(colon + 1);
          while (!value.empty() && value.front() == ' ') value.erase(0, 1);
          reply.headers[Lower(line.substr(0, colon))] = value;
        }
        lineEnd = next;
      }
      const auto it = reply.headers.find("content-length");
      if (it != reply.headers.end()) length = std::atoll(it->second.c_str());
    }
  }
  ::close(fd);
  // The body is everything after the blank line, including any bytes received beyond
  // Content-Length.
  if (headerEnd != std::string::npos) reply.body = data.substr(headerEnd);
  return reply;
}

}  // namespace vek::test

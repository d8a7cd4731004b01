/*
 * Wraps a Unix SOCK_SEQPACKET socket for the service and its clients. CVekPipeServer::Create
 * clears a stale socket, binds under a ".new" name, renames it into place and then opens the
 * shared lock file; Close unlinks the socket only when one was set up. The serving loop calls Wait
 * over the listening socket and each open connection. It then uses TryAccept for new clients and
 * CVekPipeConnection::Receive and Send for ready ones. Accept is a blocking alternative that
 * checks a stop request between 100 ms polls, while clients Connect and keep their exchanges
 * together with CVekPipeClientLock's flock on the same lock file.
 */
#include "platform/service_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <cstring>

#include "platform/files.h"
#include "platform/strings.h"

namespace vek::platform {
namespace {

// Fails for an empty path or one that leaves no room for the terminating zero, which the memset
// supplies; with Linux's 108-byte sun_path a 107-byte path fits and a 108-byte one is refused.
bool FillAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

}  // namespace

std::string CVekPeer::Describe() const {
  std::string user = "?";
  // getpwuid returns null for a uid without an account entry; the name then stays "?".
  if (const passwd* pw = ::getpwuid(uid)) user = pw->pw_name;
  std::string process = "?";
  // pid stays -1 when Peer could not read the credentials, so no /proc lookup is tried then.
  if (pid > 0) {
    if (auto comm = ReadWholeFile("/proc/" + std::to_string(pid) + "/comm")) process = Trim(*comm);
  }
  return "uid " + std::to_string(static_cast<long>(uid)) + " (" + user + "), pid " + std::to_string(pid) + " (" +
         process + ")";
}

CVekPipeConnection::~CVekPipeConnection() { Close(); }

// The moved-from object is left with -1, so its destructor does not close the descriptor this one
// now owns.
CVekPipeConnection::CVekPipeConnection(CVekPipeConnection&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

CVekPipeConnection& CVekPipeConnection::operator=(CVekPipeConnection&& other) noexcept {
  // Without the self check, x = std::move(x) would close the very descriptor it then keeps.
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

// Safe to call repeatedly: the second call finds -1 and does nothing.
void CVekPipeConnection::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

CVekPeer CVekPipeConnection::Peer() const {
  CVekPeer peer;
  ucred cred {};
  socklen_t len = sizeof cred;
  // All fields keep their -1 defaults and groups stays empty when SO_PEERCRED fails or the
  // connection is closed.
  if (fd_ >= 0 && ::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) {
    peer.pid = cred.pid;
    peer.uid = cred.uid;
    peer.gid = cred.gid;
    // Starts with room for 64 groups. On ERANGE the kernel writes the needed byte count into size,
    // so the vector is grown to that plus one and retried, at most four times; any other error
    // leaves groups empty.
    std::vector<gid_t> groups(64);
    for (int attempt = 0; attempt < 4; ++attempt) {
      socklen_t size = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
      if (::getsockopt(fd_, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) == 0) {
        groups.resize(size / sizeof(gid_t));
        peer.groups = std::move(groups);
        break;
      }
      if (errno != ERANGE) break;
      groups.resize(size / sizeof(gid_t) + 1);
    }
  }
  return peer;
}

std::optional<std::vector<unsigned char>> CVekPipeConnection::Receive(size_t limit, int timeout_ms,
                                                                      bool* timed_out) {
  if (timed_out) *timed_out = false;
  if (fd_ < 0) return std::nullopt;
  pollfd p{fd_, POLLIN, 0};
  int rc;
  do {
    // An interrupted poll is retried with the full timeout again; only rc == 0 counts as a
    // time-out.
    rc = ::poll(&p, 1, timeout_ms);
  } while (rc < 0 && errno == EINTR);
  if (rc == 0 && timed_out) *timed_out = true;
  if (rc <= 0) return std::nullopt;
  // One byte more than limit is offered, so an oversized datagram arrives as limit + 1 bytes
  // (SEQPACKET drops the rest) and the caller can tell it apart; e.g. limit 1024 with a 2000-byte
  // datagram gives 1025 bytes.
  std::vector<unsigned char> buffer(limit + 1);
  ssize_t n;
  do {
    // poll already reported the socket readable; MSG_DONTWAIT keeps a spurious wake-up from
    // blocking here.
    n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  // n == 0 is the peer's orderly end of the connection, reported as nullopt like an error.
  if (n <= 0) return std::nullopt;
  buffer.resize(static_cast<size_t>(n));
  return buffer;
}

CVekPipeSend CVekPipeConnection::Send(const std::vector<unsigned char>& message) {
  if (fd_ < 0) return CVekPipeSend::kFailed;
  ssize_t n;
  do {
    // MSG_NOSIGNAL turns a write to a vanished peer into EPIPE instead of a SIGPIPE. A SEQPACKET
    // datagram is sent whole, so any count other than the full size, or an unlisted error, is
    // kFailed.
    n = ::send(fd_, message.data(), message.size(), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(message.size())) return CVekPipeSend::kOk;
  if (n < 0 && (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN)) return CVekPipeSend::kClosed;
  return CVekPipeSend::kFailed;
}

CVekPipeServer::~CVekPipeServer() { Close(); }

bool CVekPipeServer::Create(const std::string& socket_path, const std::string& lock_path, std::string& error) {
  // Releases any earlier socket and lock, so Create can be called again.
  Close();
  // Bound and listening under a temporary name first, then renamed into
  // place: a client that sees the socket can connect at once.
  const std::string fresh = socket_path + ".new";
  sockaddr_un addr{};
  if (!FillAddress(fresh, addr)) {
    error = "the socket path is too long: " + socket_path;
    return false;
  }
  // Both the final name and a leftover ".new" name are cleared; a path that does not exist is
  // skipped.
  for (const std::string& path : {socket_path, fresh}) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    // Only a socket left by an earlier run is replaced, never a file or link.
    if (!S_ISSOCK(st.st_mode) || ::unlink(path.c_str()) != 0) {
      error = "something other than a socket is at " + path;
      return false;
    }
  }
  // Nonblocking so that TryAccept gets EAGAIN instead of blocking when the client poll reported
  // has already gone.
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  // chmod runs before listen and rename, so the socket is connectable by every user the moment it
  // appears under its real name; on any failure the ".new" name is removed.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::chmod(fresh.c_str(), 0666) != 0 ||
      ::listen(fd, 64) != 0 || ::rename(fresh.c_str(), socket_path.c_str()) != 0) {
    error = "cannot listen at " + socket_path + ": " + std::strerror(errno);
    ::close(fd);
    ::unlink(fresh.c_str());
    return false;
  }
  // The lock file: never through a link, readable by every client (flock
  // needs no write access).
  const int lock = ::open(lock_path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  struct stat lst {};
  // An existing lock file is reused only when it is a regular file. The socket, already renamed
  // into place, is removed again on failure.
  if (lock < 0 || ::fstat(lock, &lst) != 0 || !S_ISREG(lst.st_mode)) {
    error = "cannot create the lock file " + lock_path;
    if (lock >= 0) ::close(lock);
    ::close(fd);
    ::unlink(socket_path.c_str());
    return false;
  }
  // The open's 0666 is narrowed by the umask, hence the explicit fchmod; it is tried only when we
  // own the file.
  if (lst.st_uid == ::geteuid()) ::fchmod(lock, 0666);
  fd_ = fd;
  lock_fd_ = lock;
  path_ = socket_path;
  return true;
}

// The socket path is unlinked only when fd_ shows a socket was set up.
void CVekPipeServer::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
  fd_ = lock_fd_ = -1;
}

// stop is checked before every 100 ms poll, so a request is seen within about that time.
// Interrupted or empty polls loop, and ECONNABORTED or EAGAIN mean the pending client vanished.
// Any other error, or a closed server, sets failed.
std::optional<CVekPipeConnection> CVekPipeServer::Accept(const std::function<bool()>& stop, bool& failed) {
  failed = false;
  while (fd_ >= 0) {
    if (stop && stop()) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    const int rc = ::poll(&p, 1, 100);
    if (rc < 0 && errno != EINTR) break;
    if (rc <= 0) continue;
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) return CVekPipeConnection(client);
    if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
    break;
  }
  failed = true;
  return std::nullopt;
}

// fds[0] is the listening socket, so waiting[i] maps to fds[i + 1]. For example, with three
// connections where only the second has data, ready holds 1. Any revents, POLLHUP included, marks
// an entry ready, so the caller's Receive sees the hang-up. EINTR gives an empty activity, not a
// failure, and every pointer in waiting must be non-null.
CVekPipeServer::CVekActivity CVekPipeServer::Wait(const std::vector<const CVekPipeConnection*>& waiting,
                                                  int timeout_ms) const {
  CVekActivity activity;
  if (fd_ < 0) {
    activity.failed = true;
    return activity;
  }
  std::vector<pollfd> fds;
  fds.reserve(waiting.size() + 1);
  fds.push_back(pollfd{fd_, POLLIN, 0});
  for (const CVekPipeConnection* c : waiting) fds.push_back(pollfd{c->fd_, POLLIN, 0});
  const int rc = ::poll(fds.data(), fds.size(), timeout_ms);
  if (rc < 0) {
    activity.failed = errno != EINTR;
    return activity;
  }
  if (rc == 0) return activity;
  if (fds[0].revents & (POLLERR | POLLNVAL)) activity.failed = true;
  activity.new_client = (fds[0].revents & POLLIN) != 0;
  for (size_t i = 1; i < fds.size(); ++i) {
    if (fds[i].revents != 0) activity.ready.push_back(i - 1);
  }
  return activity;
}

std::optional<CVekPipeConnection> CVekPipeServer::TryAccept() {
  if (fd_ < 0) return std::nullopt;
  for (;;) {
    // With no client waiting, the nonblocking listening socket makes accept4 fail with EAGAIN,
    // which ends in nullopt; only EINTR retries.
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) return CVekPipeConnection(client);
    if (errno != EINTR) return std::nullopt;
  }
}

bool CVekPipeClient::Connect(const std::string& socket_path, std::string& error) {
  sockaddr_un addr{};
  if (!FillAddress(socket_path, addr)) {
    error = "the socket path is too long: " + socket_path;
    return false;
  }
  // The client socket stays blocking; time-outs come from Receive's poll.
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    error = "cannot connect to " + socket_path + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  // The move assignment closes any connection held from an earlier Connect.
  connection_ = CVekPipeConnection(fd);
  return true;
}

CVekPipeClientLock::~CVekPipeClientLock() {
  if (fd_ >= 0) ::close(fd_);
}

// Polls a nonblocking flock every 20 ms until the deadline, so 1000 ms allows about 50 tries. Only
// a failed open returns false; a lock error or a time-out still returns true with error set and
// Held() false.
bool CVekPipeClientLock::Acquire(const std::string& lock_path, int timeout_ms, std::string& error) {
  held_ = false;
  // Read-only is enough because flock needs only an open descriptor; O_NOFOLLOW refuses a symlink
  // at the path.
  fd_ = ::open(lock_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd_ < 0) {
    error = "cannot open the lock file " + lock_path + ": " + std::strerror(errno);
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      held_ = true;
      return true;
    }
    if (errno != EINTR && errno != EWOULDBLOCK) {
      error = "cannot lock " + lock_path + ": " + std::strerror(errno);
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      error = lock_path + " is held by another process";
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace vek::platform

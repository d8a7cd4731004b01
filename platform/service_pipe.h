// The installer service's message pipe: a Unix SOCK_SEQPACKET socket (one
// datagram per message, boundaries kept) and the lock file beside it that
// clients take to keep their two exchanges (challenge, then command)
// together.
//
// CVekPipeServer and CVekPipeConnection are used by the service's worker
// thread only; CVekPipeClient and CVekPipeClientLock by one client thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vek::platform {

// The peer of a connection as the kernel reports it (SO_PEERCRED).
struct CVekPeer {
  pid_t pid = -1;
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  // The peer's supplementary groups (SO_PEERGROUPS); empty when unknown.
  std::vector<gid_t> groups;
  // "uid 1000 (alice), pid 4711 (vekupdate)"
  std::string Describe() const;
};

enum class CVekPipeSend { kOk, kClosed, kFailed };

// One accepted connection (RAII; closing it is the disconnect).
class CVekPipeConnection {
 public:
  CVekPipeConnection() = default;
  explicit CVekPipeConnection(int fd) : fd_(fd) {}
  ~CVekPipeConnection();
  CVekPipeConnection(CVekPipeConnection&& other) noexcept;
  CVekPipeConnection& operator=(CVekPipeConnection&& other) noexcept;
  CVekPipeConnection(const CVekPipeConnection&) = delete;
  CVekPipeConnection& operator=(const CVekPipeConnection&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  void Close();
  CVekPeer Peer() const;
  // Receives one datagram of at most `limit` bytes within `timeout_ms`.
  // nullopt on time-out, end of connection or error; a datagram longer than
  // `limit` comes back as `limit + 1` bytes (its rest is discarded), so the
  // caller can tell it apart. `timed_out`, when given, tells a time-out
  // from the other cases.
  std::optional<std::vector<unsigned char>> Receive(size_t limit, int timeout_ms, bool* timed_out = nullptr);
  // Sends one datagram. kClosed: the peer has gone.
  CVekPipeSend Send(const std::vector<unsigned char>& message);

 private:
  friend class CVekPipeServer;
  int fd_ = -1;
};

class CVekPipeServer {
 public:
  CVekPipeServer() = default;
  ~CVekPipeServer();
  CVekPipeServer(const CVekPipeServer&) = delete;
  CVekPipeServer& operator=(const CVekPipeServer&) = delete;

  // Creates the socket at `socket_path` with mode 0666 (a stale socket there
  // is replaced; anything else at that path is refused) and the lock file at
  // `lock_path` with mode 0666. False with `error` otherwise.
  bool Create(const std::string& socket_path, const std::string& lock_path, std::string& error);
  // Closes the socket and removes it.
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  // Waits for a client; `stop` is asked every 100 ms and ends the wait
  // (nullopt). nullopt as well when accepting fails (`failed` set).
  std::optional<CVekPipeConnection> Accept(const std::function<bool()>& stop, bool& failed);

  // What one wait of the serving loop found.
  struct CVekActivity {
    bool failed = false;       // the socket failed; it has to be set up again
    bool new_client = false;   // a client waits to be accepted (TryAccept)
    std::vector<size_t> ready; // indexes into `waiting` that have a message (or have hung up)
  };
  // Waits up to `timeout_ms` for a new client or for a message on one of
  // `waiting`, all at once, so that a client that keeps quiet costs the
  // others nothing.
  CVekActivity Wait(const std::vector<const CVekPipeConnection*>& waiting, int timeout_ms) const;
  // Accepts a waiting client without blocking; nullopt when there is none.
  std::optional<CVekPipeConnection> TryAccept();

 private:
  int fd_ = -1;
  int lock_fd_ = -1;
  std::string path_;
};

// A client's connection.
class CVekPipeClient {
 public:
  CVekPipeClient() = default;
  bool Connect(const std::string& socket_path, std::string& error);
  CVekPipeConnection& Connection() { return connection_; }

 private:
  CVekPipeConnection connection_;
};

// The clients' lock: an exclusive flock on the lock file, held for the
// object's lifetime. Any local user can take it (the file is open to
// everyone), so nobody waits for it without end: the service keeps each
// user's challenge apart, and a client that cannot have the lock in time
// goes on without it.
class CVekPipeClientLock {
 public:
  CVekPipeClientLock() = default;
  ~CVekPipeClientLock();
  CVekPipeClientLock(const CVekPipeClientLock&) = delete;
  CVekPipeClientLock& operator=(const CVekPipeClientLock&) = delete;
  // Waits up to `timeout_ms` for the lock. False with `error` when the file
  // cannot be opened; true otherwise, with Held() telling whether the lock
  // was had in time.
  bool Acquire(const std::string& lock_path, int timeout_ms, std::string& error);
  bool Held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

}  // namespace vek::platform

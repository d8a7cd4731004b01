// CVekServiceWorker: the worker thread's request handling. It serves the
// socket until the stop event is set: request 100 issues a challenge, 102
// authorises and runs a command, 104 ends what the service started.
//
// Clients wait side by side: the worker watches every connected client at
// once and serves whichever has sent its request, so a client that keeps
// quiet costs the others nothing (it is dropped after the receive time;
// each user may keep only a few connections waiting). Requests are still
// handled one at a time, and a running installation holds everything else
// until it ends.
//
// A client's file is never run where it lies: it is copied, with the
// client's own rights, into a private folder (see platform/staging.h); the
// signature is checked over that copy and the copy is started, in a
// session of its own, and removed afterwards.
//
// Nobody can hold the others up with what they are allowed: connections
// and expected answers are limited per user, the oldest idle connection
// makes room for a newcomer, an expected answer expires after the receive
// time (time spent on other requests does not count), root keeps a reserve
// of connections and answers that others cannot use up (root's answer
// lasts until its next challenge: nobody else can use it), and refusals are
// logged once per user and interval, not once each.
//
// State kept across requests (the expected answer of each user, the
// started programs, the log throttle) is touched by the worker thread only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/event.h"
#include "platform/service_pipe.h"
#include "platform/service_protocol.h"
#include "platform/staging.h"

namespace vek::service {

struct CVekServiceCommand;

struct CVekServiceSetup {
  std::string service_name;
  std::string program_path;     // the service's own executable
  std::string socket_folder;
  std::string ca_file;
  // The system's trust store counts besides the CA file.
  bool trust_system_store = false;
  // Where sh, pwsh and msiexec are looked for (never the client's PATH).
  std::vector<std::string> interpreter_folders{"/usr/local/bin", "/usr/bin", "/bin"};
  // Root of the private copies ("" : none can be made, every file is
  // refused with 11).
  std::string staging_folder;
  // What a file may cost before it is copied, and how long it may take.
  vek::platform::CVekStagingLimits staging_limits;
  vek::platform::CVekServiceKeys keys;
  // How long a connected client may take to send its request.
  int receive_timeout_ms = 3000;
  // Connections that may wait for their request at once: per user, and in
  // all. A further one is closed at once.
  size_t max_waiting_per_user = 4;
  size_t max_waiting = 64;
  // Users whose expected answers are kept at once (root's always are).
  size_t max_expected_answers = 1024;
  // Refusals and dropped connections of one user are logged once per
  // interval; the next line says how many were left out.
  int log_interval_ms = 10000;
  // Programs whose runs have all ended that request 104 still knows by
  // name (it answers 128 for them).
  size_t max_ended_programs = 32;
  // The service program is the reaper of the orphans its programs leave
  // (see platform/service_process.h); a worker inside another program
  // (tests) leaves that to its host.
  bool reap_children = false;
};

class CVekServiceWorker {
 public:
  CVekServiceWorker(CVekServiceSetup setup, vek::platform::CVekEvent& stop);

  // The thread's body: logs, sets up the socket, serves until stopped.
  void Run();

  // One received message from `peer`; the answer to send, or nullopt for
  // none.
  std::optional<std::vector<unsigned char>> Handle(const vek::platform::CVekServiceMessage& message,
                                                   const vek::platform::CVekPeer& peer);

  // <program path without extension>.sqlite
  static std::string DatabasePathOf(const std::string& program_path);

 private:
  struct CVekWaiting {
    vek::platform::CVekPipeConnection connection;
    vek::platform::CVekPeer peer;
    uint64_t since_ms = 0;
  };
  struct CVekExpected {
    vek::platform::CVekBlock answer{};
    uint64_t issued_ms = 0;
  };
  struct CVekThrottle {
    uint64_t window_ms = 0;
    size_t left_out = 0;
  };
  // The processes of a started program: the sessions of its runs.
  struct CVekStarted {
    std::string name;
    std::vector<pid_t> sessions;
  };

  bool SetUp();
  void Restart();
  void AcceptClients();
  void Serve(CVekWaiting& client);
  std::optional<std::vector<unsigned char>> HandleChallenge(const vek::platform::CVekPeer& peer);
  std::optional<std::vector<unsigned char>> HandleCommand(const std::vector<unsigned char>& payload,
                                                          const vek::platform::CVekPeer& peer);
  std::vector<unsigned char> HandleEnd(const std::vector<unsigned char>& payload);
  int32_t Execute(const std::string& text, const vek::platform::CVekPeer& peer);
  int RunCommand(const CVekServiceCommand& command, const vek::platform::CVekStagedFile& file, pid_t& session);
  void Remember(const std::string& name, pid_t session);
  // Root and the service's own user: they get the reserve.
  static bool IsPrivileged(uid_t uid);
  // Logs a refusal of `peer` unless one of that user was logged within the
  // interval; counts it then.
  void LogThrottled(std::string_view format, const vek::platform::CVekPeer& peer);
  // Forgets expected answers older than the receive time.
  void ExpireAnswers(uint64_t now);

  CVekServiceSetup setup_;
  vek::platform::CVekEvent& stop_;
  vek::platform::CVekPipeServer server_;
  std::vector<CVekWaiting> waiting_;
  // The answer each user's last request 100 expects; none before it. Kept
  // per user so that another user's challenges never replace it.
  std::map<uid_t, CVekExpected> expected_answers_;
  // When the request being handled arrived (its connection was accepted).
  uint64_t request_since_ms_ = 0;
  std::vector<CVekStarted> started_;
  std::map<uid_t, CVekThrottle> throttle_;
  uint64_t throttle_window_ms_ = 0;
  size_t throttle_lines_ = 0;
};

}  // namespace vek::service

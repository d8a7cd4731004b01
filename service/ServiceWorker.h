// CVekServiceWorker: the worker thread's request handling. It serves the
// socket one connection and one request per pass until the stop event is
// set: request 100 issues a challenge, 102 authorises and runs a command,
// 104 ends a program the service started.
//
// State kept across requests (the expected answer, the started-program
// list) is touched by the worker thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/event.h"
#include "platform/service_pipe.h"
#include "platform/service_protocol.h"

namespace vek::platform {
class CVekPinnedFile;
}

namespace vek::service {

struct CVekServiceCommand;

struct CVekServiceSetup {
  std::string service_name;
  std::string program_path;     // the service's own executable
  std::string socket_folder;
  std::string ca_file;
  vek::platform::CVekServiceKeys keys;
  // How long a connected client may take to send its request.
  int receive_timeout_ms = 3000;
};

class CVekServiceWorker {
 public:
  CVekServiceWorker(CVekServiceSetup setup, vek::platform::CVekEvent& stop);

  // The thread's body: logs, sets up the socket, serves until stopped.
  void Run();

  // One received message; the answer to send, or nullopt for none.
  std::optional<std::vector<unsigned char>> Handle(const vek::platform::CVekServiceMessage& message);

  // <program path without extension>.sqlite
  static std::string DatabasePathOf(const std::string& program_path);

 private:
  bool SetUp();
  void Pass();
  std::optional<std::vector<unsigned char>> HandleChallenge();
  std::optional<std::vector<unsigned char>> HandleCommand(const std::vector<unsigned char>& payload);
  std::vector<unsigned char> HandleEnd(const std::vector<unsigned char>& payload);
  int32_t Execute(const std::string& text);
  int RunCommand(const CVekServiceCommand& command, const vek::platform::CVekPinnedFile& file);

  CVekServiceSetup setup_;
  vek::platform::CVekEvent& stop_;
  vek::platform::CVekPipeServer server_;
  // Replaced by every request 100; none before the first.
  std::optional<vek::platform::CVekBlock> expected_answer_;
  std::vector<std::string> started_;
};

}  // namespace vek::service

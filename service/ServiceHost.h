// CVekServiceHost: the program around the request handling — the switches
// "-i" (install, then run) and "-d" (uninstall, then run), the dispatcher,
// the service main function with its status reports and the stop control.
//
// The service name is the program's file name without its extension. Main
// runs on the main thread; Control runs on the dispatcher thread (the
// signal waiter); the worker runs on a thread of its own. They share the
// stop event and the reported status (guarded by status_mutex_).
#pragma once

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/event.h"
#include "platform/service_manager.h"

namespace vek::service {

constexpr uint32_t kControlStop = 1;

class CVekServiceHost {
 public:
  // `worker`: the worker thread's body, given the stop event.
  using Worker = std::function<void(vek::platform::CVekEvent& stop)>;

  CVekServiceHost(vek::platform::IVekServiceManager& manager, std::string program_path, Worker worker,
                  std::FILE* out = stdout);

  // The whole program: switches, then the dispatcher. Returns the exit code.
  int Main(const std::vector<std::string>& args);

  bool Install();
  bool Uninstall();
  // Runs the service main function under the dispatcher; false (with
  // `error`) when the process was not started by the service manager.
  bool StartDispatcher(int& error);
  void ServiceMain();
  void Control(uint32_t code);

  // The text between the last "/" and the last "." of `program_path`.
  static std::string ServiceNameOf(const std::string& program_path);
  const std::string& GetServiceName() const { return name_; }

 private:
  void Report(vek::platform::CVekServiceState state, uint32_t accepted, uint32_t exit_code, uint32_t check_point,
              const char* failure_text);

  vek::platform::IVekServiceManager& manager_;
  std::string program_path_;
  std::string name_;
  Worker worker_;
  std::FILE* out_;
  vek::platform::CVekEvent stop_;
  // Guards status_.
  std::mutex status_mutex_;
  vek::platform::CVekServiceStatus status_;
};

}  // namespace vek::service

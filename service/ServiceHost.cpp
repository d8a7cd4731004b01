#include "service/ServiceHost.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

#include "platform/paths.h"
#include "service/ServiceLog.h"

namespace vek::service {

namespace vp = vek::platform;

namespace {
constexpr int kPollAttempts = 100;
constexpr uint64_t kPollMs = 100;
}  // namespace

CVekServiceHost::CVekServiceHost(vp::IVekServiceManager& manager, std::string program_path, Worker worker,
                                 std::FILE* out)
    : manager_(manager),
      program_path_(std::move(program_path)),
      name_(ServiceNameOf(program_path_)),
      worker_(std::move(worker)),
      out_(out),
      stop_(true, false) {}

std::string CVekServiceHost::ServiceNameOf(const std::string& program_path) {
  std::string name = vp::FileNameOf(program_path);
  if (const size_t dot = name.rfind('.'); dot != std::string::npos) name.erase(dot);
  return name;
}

int CVekServiceHost::Main(const std::vector<std::string>& args) {
  if (args.size() > 1) {
    if (args[1] == "-i") {
      if (!Install()) {
        std::fputs("\n\nError Installing Service\n", out_);
        return 1;
      }
      std::fputs("\n\nService Installed Sucessfully\n", out_);
    } else if (args[1] == "-d") {
      if (!Uninstall()) {
        std::fputs("\n\nError UnInstalling Service\n", out_);
        return 1;
      }
      std::fputs("\n\nService UnInstalled Sucessfully\n", out_);
    } else {
      std::fputs("\n\nUnknown Switch Usage\n\nFor Install use Srv1 -i\n\nFor UnInstall use Srv1 -d\n", out_);
      return 2;
    }
    std::fflush(out_);
  }
  int error = 0;
  return StartDispatcher(error) ? 0 : error;
}

bool CVekServiceHost::Install() {
  if (!manager_.Open()) return false;
  if (!manager_.CreateService(name_, program_path_, "Service")) return false;
  if (!manager_.StartService(name_)) return false;
  auto state = manager_.QueryState(name_);
  if (!state) return false;
  int attempts = 0;
  while (*state != vp::CVekServiceState::kRunning) {
    if (attempts >= kPollAttempts) return false;
    ++attempts;
    state = manager_.QueryState(name_);
    if (!state) break;  // a failed query ends the wait without failure
    manager_.Sleep(kPollMs);
  }
  return true;
}

bool CVekServiceHost::Uninstall() {
  if (!manager_.Open() || !manager_.OpenService(name_)) return false;
  auto state = manager_.QueryState(name_);
  if (!state) return false;
  if (*state != vp::CVekServiceState::kStopped) {
    manager_.StopService(name_);
    for (int i = 0; i < kPollAttempts; ++i) {
      state = manager_.QueryState(name_);
      if (!state || *state == vp::CVekServiceState::kStopped) break;
      manager_.Sleep(kPollMs);
    }
  }
  return manager_.DeleteService(name_);
}

bool CVekServiceHost::StartDispatcher(int& error) {
  if (!manager_.IsStartedByManager()) {
    error = vp::kErrorFailedServiceControllerConnect;
    return false;
  }
  // The dispatcher: a thread that waits for the manager's stop (SIGTERM,
  // or SIGINT) and hands it to the control handler; SIGUSR1 from the main
  // thread ends it. The signals are blocked in every thread first.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread dispatcher([this, signals] {
    for (;;) {
      int signal = 0;
      if (sigwait(&signals, &signal) != 0 || signal == SIGUSR1) return;
      Control(kControlStop);
    }
  });
  ServiceMain();
  pthread_kill(dispatcher.native_handle(), SIGUSR1);
  dispatcher.join();
  return true;
}

void CVekServiceHost::Report(vp::CVekServiceState state, uint32_t accepted, uint32_t exit_code,
                             uint32_t check_point, const char* failure_text) {
  vp::CVekServiceStatus status;
  {
    std::lock_guard lock(status_mutex_);
    status_.state = state;
    status_.accepted_controls = accepted;
    status_.exit_code = exit_code;
    status_.check_point = check_point;
    status = status_;
  }
  if (!manager_.ReportStatus(status)) CVekServiceLog::Instance().Report(failure_text);
}

void CVekServiceHost::ServiceMain() {
  constexpr const char* kMainFailure = "SERVICE: ServiceMain: SetServiceStatus returned error";
  Report(vp::CVekServiceState::kStartPending, 0, 0, 0, kMainFailure);
  stop_.Reset();
  Report(vp::CVekServiceState::kRunning, vp::kServiceAcceptStop, 0, 0, kMainFailure);
  std::thread worker([this] { worker_(stop_); });
  worker.join();
  Report(vp::CVekServiceState::kStopped, 0, 0, 3, kMainFailure);
}

void CVekServiceHost::Control(uint32_t code) {
  if (code != kControlStop) return;
  {
    std::lock_guard lock(status_mutex_);
    if (status_.state != vp::CVekServiceState::kRunning) return;
  }
  Report(vp::CVekServiceState::kStopped, 0, 0, 4, "SERVICE: ServiceCtrlHandler: SetServiceStatus returned error");
  stop_.Set();
}

}  // namespace vek::service

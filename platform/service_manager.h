// The service manager as the installer service sees it: installing,
// starting, stopping and removing its unit, status reports, and whether the
// process runs under the manager at all. The real manager is systemd
// (a unit file, systemctl, the sd_notify datagrams); tests use a fake.
// Used by the service's main thread (install, uninstall, dispatcher) and by
// whatever thread reports a status; implementations are thread-safe for
// ReportStatus.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vek::platform {

enum class CVekServiceState { kStopped, kStartPending, kStopPending, kRunning };

// Accepted controls: only "stop" exists here.
constexpr uint32_t kServiceAcceptStop = 1;
// The dispatcher's error when the program does not run under the manager
// (ERROR_FAILED_SERVICE_CONTROLLER_CONNECT).
constexpr int kErrorFailedServiceControllerConnect = 1063;

struct CVekServiceStatus {
  CVekServiceState state = CVekServiceState::kStopped;
  uint32_t accepted_controls = 0;
  uint32_t exit_code = 0;
  uint32_t check_point = 0;
};

class IVekServiceManager {
 public:
  virtual ~IVekServiceManager() = default;
  // Whether the manager can be used at all ("open the control manager").
  virtual bool Open() = 0;
  // Registers the service to start at boot with `binary_path`; false when it
  // already exists or cannot be written.
  virtual bool CreateService(const std::string& name, const std::string& binary_path,
                             const std::string& description) = 0;
  virtual bool StartService(const std::string& name) = 0;
  // Whether the service is registered.
  virtual bool OpenService(const std::string& name) = 0;
  // nullopt: the query failed.
  virtual std::optional<CVekServiceState> QueryState(const std::string& name) = 0;
  virtual bool StopService(const std::string& name) = 0;
  // Unregisters and removes the service.
  virtual bool DeleteService(const std::string& name) = 0;
  // The pause between two polls.
  virtual void Sleep(uint64_t ms) = 0;
  // Reports the running service's status; false when the report is refused.
  virtual bool ReportStatus(const CVekServiceStatus& status) = 0;
  // Whether this process was started by the manager.
  virtual bool IsStartedByManager() = 0;
};

// systemd: the unit "<name>.service" in the context's unit folder,
// systemctl from PATH, status to NOTIFY_SOCKET.
std::unique_ptr<IVekServiceManager> CreateSystemdServiceManager();

// The unit file text for the service.
std::string ServiceUnitText(const std::string& binary_path, const std::string& description);

// Sends one sd_notify datagram ("READY=1", "STOPPING=1", "STATUS=...") to
// `socket` (a path, or "@name" for the abstract namespace). False when
// `socket` is empty or the datagram cannot be sent.
bool NotifyServiceManager(const std::string& socket, const std::string& text);

}  // namespace vek::platform

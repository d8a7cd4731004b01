/*
 * Implements the service-manager interface on systemd. CreateService writes a unit file into the
 * context's unit folder; every other operation runs systemctl, waits for it, and counts exit code
 * zero as success. ServiceUnitText supplies the unit text. CreateService reloads and enables the
 * unit after writing it, and DeleteService disables, removes and reloads. Status reports go as
 * sd_notify datagrams to the socket named by the context.
 */
#include "platform/service_manager.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "platform/clock.h"
#include "platform/context.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace vek::platform {
namespace {

class CVekSystemdManager : public IVekServiceManager {
 public:
  // Usable only when systemctl is on PATH and /run/systemd/system exists, the directory systemd
  // creates when it runs as init.
  bool Open() override { return !FindOnPath("systemctl").empty() && DirectoryExists("/run/systemd/system"); }

  bool CreateService(const std::string& name, const std::string& binary_path,
                     const std::string& description) override {
    std::FILE* file = CreateNewFileForWriting(UnitPath(name));
    if (!file) return false;
    const std::string text = ServiceUnitText(binary_path, description);
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // A short write and a failed close both count as failure; the partial unit file is removed so
    // none is left half-written.
    if (std::fclose(file) != 0 || !written) {
      RemoveFile(UnitPath(name));
      return false;
    }
    // daemon-reload must come first so systemd knows the new unit before enable. A failure here
    // leaves the unit file in place.
    return Systemctl({"daemon-reload"}) && Systemctl({"enable", Unit(name)});
  }

  // --no-block returns once the job is queued; the state change can be seen only through
  // QueryState.
  bool StartService(const std::string& name) override { return Systemctl({"start", "--no-block", Unit(name)}); }
  bool OpenService(const std::string& name) override { return FileExists(UnitPath(name)); }

  std::optional<CVekServiceState> QueryState(const std::string& name) override {
    // is-active --quiet answers only by exit code. Zero maps to running, and any other exit,
    // including a unit still starting, maps to stopped, so the pending states are never reported.
    const CVekProcessResult r = RunAndWait(FindOnPath("systemctl"), {"is-active", "--quiet", Unit(name)});
    if (!r.started) return std::nullopt;
    return r.exit_code == 0 ? CVekServiceState::kRunning : CVekServiceState::kStopped;
  }

  bool StopService(const std::string& name) override { return Systemctl({"stop", "--no-block", Unit(name)}); }

  bool DeleteService(const std::string& name) override {
    // Failures of disable and daemon-reload are ignored; only removing the unit file decides the
    // result.
    Systemctl({"disable", Unit(name)});
    const bool removed = RemoveFile(UnitPath(name));
    Systemctl({"daemon-reload"});
    return removed;
  }

  void Sleep(uint64_t ms) override { CVekContext::Current()->GetClock().SleepMilliseconds(ms); }

  bool ReportStatus(const CVekServiceStatus& status) override {
    std::string text;
    switch (status.state) {
      case CVekServiceState::kStartPending: text = "STATUS=Starting"; break;
      // For a Type=notify unit, READY=1 completes startup. The exit code and check point of
      // kStopped go only into the status text.
      case CVekServiceState::kRunning: text = "READY=1\nSTATUS=Running"; break;
      case CVekServiceState::kStopPending: text = "STOPPING=1\nSTATUS=Stopping"; break;
      case CVekServiceState::kStopped:
        text = "STOPPING=1\nSTATUS=Stopped (exit code " + std::to_string(status.exit_code) + ", check point " +
               std::to_string(status.check_point) + ")";
        break;
    }
    return NotifyServiceManager(CVekContext::Current()->GetNotifySocket(), text);
  }

  bool IsStartedByManager() override {
    const auto context = CVekContext::Current();
    // Either a notify socket or an invocation id in the context counts as being started by
    // systemd.
    return !context->GetNotifySocket().empty() || !context->GetInvocationId().empty();
  }

 private:
  static std::string Unit(const std::string& name) { return name + ".service"; }
  static std::string UnitPath(const std::string& name) {
    return JoinPath(CVekContext::Current()->GetUnitFolder(), Unit(name));
  }
  // systemctl is looked up on PATH at every call; a process that could not be started fails like a
  // non-zero exit.
  static bool Systemctl(const std::vector<std::string>& args) {
    const CVekProcessResult r = RunAndWait(FindOnPath("systemctl"), args);
    return r.started && r.exit_code == 0;
  }
};

}  // namespace

std::unique_ptr<IVekServiceManager> CreateSystemdServiceManager() { return std::make_unique<CVekSystemdManager>(); }

std::string ServiceUnitText(const std::string& binary_path, const std::string& description) {
  // Type=notify: the service is "running" once it reports READY=1; stop is
  // SIGTERM to the main process only, so an installation it started is not
  // killed with it.
  return "[Unit]\n"
         "Description=" + description + "\n"
         "\n"
         "[Service]\n"
         "Type=notify\n"
         "NotifyAccess=main\n"
         "ExecStart=\"" + binary_path + "\"\n"
         "KillMode=process\n"
         "Restart=no\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

bool NotifyServiceManager(const std::string& socket_name, const std::string& text) {
  if (socket_name.empty()) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // addr is zeroed, so a path name of at most sizeof sun_path - 1 bytes keeps its terminating NUL.
  // "/run/x" gives offset + 6 + 1 (NUL counted), while "@name" gives offset + 5 with the '@'
  // turned into the leading NUL.
  if (socket_name.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, socket_name.data(), socket_name.size());
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket_name.size());
  if (socket_name[0] == '@') {
    addr.sun_path[0] = '\0';  // the abstract namespace
  } else {
    ++len;
  }
  // A socket is opened and closed for each datagram, so no descriptor is kept between reports.
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // MSG_NOSIGNAL prevents SIGPIPE; success requires the whole text to go in one datagram.
  const ssize_t n = ::sendto(fd, text.data(), text.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr), len);
  ::close(fd);
  return n == static_cast<ssize_t>(text.size());
}

}  // namespace vek::platform

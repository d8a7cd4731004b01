// VekUpdatetoolService: runs authorised installation commands as root for
// local clients (see ServiceHost.h for the program, ServiceWorker.h for the
// protocol, SignatureCheck.h for the authorisation).
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/context.h"
#include "platform/debug.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "platform/service_manager.h"
#include "platform/service_protocol.h"
#include "service/ServiceHost.h"
#include "service/ServiceLog.h"
#include "service/ServiceWorker.h"

namespace {

// The executable's own path as the kernel knows it (not argv[0], which the
// caller chooses).
std::string OwnPath() {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vek::service;
  const std::vector<std::string> args(argv, argv + argc);
  const std::string program = OwnPath();
  auto manager = vek::platform::CreateSystemdServiceManager();
  CVekServiceHost host(*manager, program, [&](vek::platform::CVekEvent& stop) {
    const auto context = vek::platform::CVekContext::Current();
    CVekServiceSetup setup;
    setup.service_name = CVekServiceHost::ServiceNameOf(program);
    setup.program_path = program;
    setup.socket_folder = context->GetPipeFolder();
    setup.ca_file = context->GetServiceCaFilePath();
    setup.trust_system_store = context->GetServiceTrustsSystemStore();
    setup.interpreter_folders = vek::platform::Split(context->GetServiceInterpreterPath(), ':');
    // The private copies of the files it runs, in a folder only it can
    // write.
    setup.staging_folder =
        vek::platform::JoinPath(context->GetMachineDataFolder(), "Varnholt/" + setup.service_name + "/staging");
    setup.staging_limits.max_file = context->GetServiceMaxFileSize();
    setup.reap_children = true;
    std::string error;
    if (!vek::platform::LoadServiceKeys(context->GetServiceKeyFilePath(), setup.keys, error)) {
      // Never fall back to the built-in keys when the administrator's are
      // broken: the service would accept clients it was told not to.
      CVekServiceLog::Instance().Report("SERVICE: " + error);
      return;
    }
    CVekServiceWorker(setup, stop).Run();
  });
  const int code = host.Main(args);
  CVekServiceLog::Instance().Shutdown();
  return code;
}

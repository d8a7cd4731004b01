// vekupdate sync --once / --watch: the folder synchronisation from the
// command line, with the synchronisation file of the configuration folder
// (or --file) against the server that the http command's options name.
#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/VekUpdateObserver.h"
#include "engine/VekUpdater.h"
#include "http/VekHTTPConfiguration.h"
#include "http/VekHTTPWrapper.h"
#include "platform/console.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "resources/VekResourceIds.h"
#include "sync/VekSyncCloud.h"
#include "tools/Command.h"

namespace {

// The server options as the http command declares them (same names, same
// password variables): passwords never come from the command line.
constexpr const char* kPasswordVariable = "VEK_HTTP_PASSWORD";
constexpr const char* kProxyPasswordVariable = "VEK_HTTP_PROXY_PASSWORD";
constexpr const char* kSocksPasswordVariable = "VEK_HTTP_SOCKS_PASSWORD";

struct CServerOptions {
  std::string host;
  std::string port = "80";
  std::string root;
  std::string user;
  std::string proxy;
  std::string proxyUser;
  bool systemProxy = false;
  std::string socks;
  int socksVersion = 5;
  std::string socksUser;
  std::string caFile;
  std::vector<std::string> connectTo;
};

struct COptions {
  CServerOptions server;
  bool once = false;
  bool watch = false;
  std::string file;
};

bool SplitHostPort(const std::string& text, std::string& host, int& port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  const auto number = vek::platform::ParseInt32(std::string_view(text).substr(colon + 1));
  if (!number || *number < 1 || *number > 65535) return false;
  host = text.substr(0, colon);
  port = *number;
  return true;
}

std::string CheckHostPort(const std::string& text) {
  std::string host;
  int port = 0;
  if (SplitHostPort(text, host, port)) return {};
  return "'" + text + "' is not HOST:PORT (a port from 1 to 65535)";
}

std::string CheckPort(const std::string& text) {
  const auto number = vek::platform::ParseInt32(text);
  if (number && *number >= 1 && *number <= 65535) return {};
  return "'" + text + "' is not a port from 1 to 65535";
}

std::string CheckConnectTo(const std::string& text) {
  size_t colons = 0;
  for (char c : text) colons += c == ':';
  if (colons >= 3) return {};
  return "'" + text + "' is not HOST:PORT:ADDR:PORT";
}

void DeclareServerOptions(CLI::App& app, CServerOptions& o) {
  app.add_option("--host", o.host, "the server's host name")->required();
  app.add_option("--port", o.port, "443: HTTPS on 443; any other: HTTP on 80 (default 80)")
      ->check(CLI::Validator(CheckPort, "PORT"));
  app.add_option("--root", o.root, "the server's virtual directory, e.g. update/");
  app.add_option("--user", o.user, "the login (password: VEK_HTTP_PASSWORD or asked)");
  app.add_option("--proxy", o.proxy, "HTTP proxy HOST:PORT")->check(CLI::Validator(CheckHostPort, "HOST:PORT"));
  app.add_option("--proxy-user", o.proxyUser, "proxy login (password: VEK_HTTP_PROXY_PASSWORD)");
  app.add_flag("--system-proxy", o.systemProxy, "the proxy of the environment (https_proxy, http_proxy)");
  app.add_option("--socks", o.socks, "SOCKS proxy HOST:PORT")->check(CLI::Validator(CheckHostPort, "HOST:PORT"));
  app.add_option("--socks-version", o.socksVersion, "4 or 5 (default 5)")->check(CLI::IsMember({4, 5}));
  app.add_option("--socks-user", o.socksUser, "SOCKS login (password: VEK_HTTP_SOCKS_PASSWORD)");
  app.add_option("--ca-file", o.caFile, "PEM file of extra trusted CAs")->check(CLI::ExistingFile);
  app.add_option("--connect-to", o.connectTo, "HOST:PORT:ADDR:PORT, repeatable")
      ->check(CLI::Validator(CheckConnectTo, "HOST:PORT:ADDR:PORT"))
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

bool BuildConfiguration(const CServerOptions& o, CVekHTTPConfiguration& config) {
  config.SetDomain(o.host);
  config.SetPort(o.port);
  config.SetRootVz(o.root);
  config.SetLogin(o.user);
  if (!o.user.empty()) {
    std::optional<std::string> password = vek::platform::GetEnvironmentVariable(kPasswordVariable);
    if (!password && vek::platform::IsTerminal(vek::platform::CVekStandardStream::kInput)) {
      password = vek::platform::ReadSecretLine("Password for " + o.user + "@" + o.host + ": ");
    }
    config.SetPW(password.value_or(""));
  }
  bool useProxy = false;
  if (!o.proxy.empty()) {
    std::string host;
    int port = 0;
    SplitHostPort(o.proxy, host, port);
    config.SetProxyHostname(host);
    config.SetProxyPort(port);
    config.SetProxyUsername(o.proxyUser);
    config.SetProxyPassword(vek::platform::GetEnvironmentVariable(kProxyPasswordVariable).value_or(""));
    useProxy = true;
  }
  if (!o.socks.empty()) {
    std::string host;
    int port = 0;
    SplitHostPort(o.socks, host, port);
    config.SetSocksHostname(host);
    config.SetSocksPort(port);
    config.SetSocksVersion(o.socksVersion);
    config.SetSocksUsername(o.socksUser);
    config.SetSocksPassword(vek::platform::GetEnvironmentVariable(kSocksPasswordVariable).value_or(""));
    useProxy = true;
  }
  if (o.systemProxy && !o.proxy.empty()) {
    PrintError("--system-proxy and --proxy exclude each other");
    return false;
  }
  config.SetUseProxy(useProxy ? 1 : 0);
  config.SetUseIEProxy(o.systemProxy);
  return true;
}

// Prints every message of the synchronisation once (transfers raise the
// same action several times), with control characters of server names
// replaced. Runs on the synchronisation thread (or the caller's, --once).
class CMessagePrinter : public CVekUpdateObserver {
 public:
  void OnUpdateProgress(CVekUpdater*, CVekUpdateProgress& progress) override {
    std::lock_guard lock(m_mutex);
    const std::string& action = progress.GetCurrentAction();
    if (action == m_strLast) return;
    m_strLast = action;
    std::string line = action;
    for (char& c : line) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7f) c = '?';
    }
    std::cout << line << std::endl;
    if (action == VekLoadText(kIdsConnectionTestFailed) || action == VekLoadText(kIdsSyncFileMissing)) {
      m_bFailed = true;
    }
  }
  bool Failed() const {
    std::lock_guard lock(m_mutex);
    return m_bFailed;
  }

 private:
  mutable std::mutex m_mutex;  // guards m_strLast and m_bFailed
  std::string m_strLast;
  bool m_bFailed = false;
};

constexpr const char* kHelp =
    "\nKeeps local folders in step with folders on the HTTP update server, as the\n"
    "synchronisation file lists them (default: sync_config.txt in the configuration\n"
    "folder <common application data>/Varnholt/<tool name>/; see README).\n"
    "--once   runs one pass over every entry and prints each message\n"
    "--watch  runs the synchronisation thread (a pass now, then every 30 minutes\n"
    "         and whenever the synchronisation file changes) until SIGINT/SIGTERM\n"
    "The server options are those of `vekupdate http`; passwords come from\n"
    "VEK_HTTP_PASSWORD, VEK_HTTP_PROXY_PASSWORD and VEK_HTTP_SOCKS_PASSWORD.\n\n"
    "Exit status: 0 the pass ran; 1 no connection or no synchronisation file;\n"
    "2 usage error.\n";

CVekCommandRun Declare(CLI::App& app) {
  auto o = std::make_shared<COptions>();
  app.add_flag("--once", o->once, "run one pass and end");
  app.add_flag("--watch", o->watch, "run the synchronisation until interrupted");
  app.add_option("--file", o->file, "the synchronisation file (default: the configuration folder's)");
  DeclareServerOptions(app, o->server);
  app.footer(kHelp);
  return [o](const std::vector<std::string>& extras) {
    if (RejectExtras(extras, "sync")) return kExitUsage;
    if (o->once == o->watch) {
      PrintError("sync needs exactly one of --once and --watch (see --help)");
      return kExitUsage;
    }
    CVekHTTPConfiguration config;
    if (!BuildConfiguration(o->server, config)) return kExitUsage;
    auto prepare = [o](CVekHTTPWrapper& wrapper) {
      wrapper.SetConnectTo(o->server.connectTo);
      if (!o->server.caFile.empty()) wrapper.SetCAFile(o->server.caFile);
    };
    CVekHTTPWrapper wrapper;
    prepare(wrapper);
    wrapper.SetConfig(config);

    CVekSyncCloud::InstallCreator();
    CMessagePrinter printer;
    int status = kExitOk;
    {
      CVekUpdater updater(nullptr, std::string(), nullptr, std::string(), &config, &wrapper);
      auto* sync = dynamic_cast<CVekSyncCloud*>(updater.GetSyncCloud());
      if (!sync) {
        PrintError("the synchronisation is not available");
        return kExitFailure;
      }
      if (!o->file.empty()) sync->SetSyncFile(vek::platform::MakeAbsolute(o->file));
      sync->SetPassWrapperSetup(prepare);
      updater.AddUpdateObserver(&printer);
      if (o->once) {
        sync->RunPass();
      } else {
        vek::platform::CVekStopSignals signals;
        updater.SetSyncActive(1);
        updater.StartSyncCloud();
        while (!signals.WaitForStopSignal(std::chrono::milliseconds(500))) {
        }
        updater.SetSyncStop(1);
      }
      updater.RemoveUpdateObserver(&printer);
    }
    if (o->once && printer.Failed()) status = kExitFailure;
    return status;
  };
}

CVekCommandRegistrar sync_cmd({"sync", "synchronise local folders with the HTTP server (--once, --watch)", Declare});

}  // namespace

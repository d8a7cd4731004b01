/*
 * Declares the HTTP server options on a parser and turns the values it fills into the HTTP
 * library's configuration and a file source's settings. Declare records each option it adds, and
 * FirstGiven walks that record in declaration order to name the first one the command line gave.
 * BuildConfiguration reads the parsed fields and takes passwords and storage keys from the
 * environment or a terminal prompt. FillSourceSettings wraps BuildConfiguration and adds the
 * session options. The command line must be parsed before FirstGiven, BuildConfiguration or
 * FillSourceSettings give meaningful results.
 */
#include "tools/HttpServerOptions.h"

#include "tools/OptionChecks.h"

#include <optional>

#include "platform/console.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "sources/VekFileSourceFactory.h"

namespace {

// Names of the environment variables the secrets are read from. No option takes a secret, so none
// of them shows in the process's arguments.
constexpr const char* kPasswordVariable = "VEK_HTTP_PASSWORD";
constexpr const char* kProxyPasswordVariable = "VEK_HTTP_PROXY_PASSWORD";
constexpr const char* kSocksPasswordVariable = "VEK_HTTP_SOCKS_PASSWORD";
constexpr const char* kAccessKeyIdVariable = "VEK_STORAGE_ACCESS_KEY_ID";
constexpr const char* kSecretAccessKeyVariable = "VEK_STORAGE_SECRET_ACCESS_KEY";


}  // namespace

// Shared help paragraph; its text must stay in step with the checks and defaults declared below
// and the variable names above.
const char* kHttpServerOptionsHelp =
    "--port 443 means HTTPS on port 443 (the peer and host name are always\n"
    "verified; --ca-file adds trusted CAs), any other port plain HTTP on port 80.\n"
    "--connect-to HOST:PORT:ADDR:PORT (repeatable) sends the connections for\n"
    "HOST:PORT to ADDR:PORT instead, keeping the host name, e.g. to try a server\n"
    "on a test port: --connect-to updates.example:80:127.0.0.1:8080.\n\n"
    "Passwords never come from the command line: the server password is read from\n"
    "VEK_HTTP_PASSWORD, or, when that is not set and --user is given, asked on the\n"
    "terminal without echo; the proxy password from VEK_HTTP_PROXY_PASSWORD, the\n"
    "SOCKS password from VEK_HTTP_SOCKS_PASSWORD.\n\n"
    "--storage talks to the storage web service instead of the server scripts:\n"
    "its operations are called at --host-path on --host, --port is used as given\n"
    "(HTTPS exactly on 443), files are named below --bucket and --folder, and the\n"
    "replies are read in --namespace. The access keys come from\n"
    "VEK_STORAGE_ACCESS_KEY_ID and VEK_STORAGE_SECRET_ACCESS_KEY only; the secret\n"
    "is never printed.\n";

void CVekHttpServerOptions::Declare(CLI::App& app, bool host_required, const std::string& prefix) {
  // Each option goes through this helper, so m_arrDeclared holds every option of every app that
  // Declare was called on. Options of a sub-command that was not run keep a count of 0, so
  // FirstGiven ignores them.
  auto add = [this](CLI::Option* option) {
    m_arrDeclared.push_back(option);
    return option;
  };
  add(app.add_option("--host", host, prefix + "the server's host name"))->required(host_required);
  // CheckPort refuses anything outside 1 to 65535 at parse time. The mapping of 443 to HTTPS and
  // any other port to HTTP is left to the configuration's SetPort.
  add(app.add_option("--port", port, prefix + "443: HTTPS on 443; any other: HTTP on 80 (default 80)"))
      ->check(CLI::Validator(CheckPort, "PORT"));
  add(app.add_option("--root", root, prefix + "the server's virtual directory, e.g. update/"));
  add(app.add_option("--user", user, prefix + "the login (password: VEK_HTTP_PASSWORD or asked)"));
  add(app.add_option("--proxy", proxy, prefix + "HTTP proxy HOST:PORT"))
      ->check(CLI::Validator(CheckHostPort, "HOST:PORT"));
  add(app.add_option("--proxy-user", proxyUser, prefix + "proxy login (password: VEK_HTTP_PROXY_PASSWORD)"));
  add(app.add_flag("--system-proxy", systemProxy, prefix + "the proxy of the environment (https_proxy, http_proxy)"));
  add(app.add_option("--socks", socks, prefix + "SOCKS proxy HOST:PORT"))
      ->check(CLI::Validator(CheckHostPort, "HOST:PORT"));
  add(app.add_option("--socks-version", socksVersion, prefix + "4 or 5 (default 5)"))->check(CLI::IsMember({4, 5}));
  add(app.add_option("--socks-user", socksUser, prefix + "SOCKS login (password: VEK_HTTP_SOCKS_PASSWORD)"));
  add(app.add_option("--ca-file", caFile, prefix + "PEM file of extra trusted CAs"))->check(CLI::ExistingFile);
  // TakeAll keeps every repetition of --connect-to in order instead of only the last one.
  // CheckConnectTo only makes sure each value has at least three colons.
  add(app.add_option("--connect-to", connectTo, prefix + "HOST:PORT:ADDR:PORT, repeatable"))
      ->check(CLI::Validator(CheckConnectTo, "HOST:PORT:ADDR:PORT"))
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  // Range(1, 3600) means a given --timeout is never 0, so 0 keeps its meaning of "the built-in
  // time-outs".
  add(app.add_option("--timeout", timeout,
                     prefix + "give up on a silent server after at most this many seconds per request "
                              "(default: 30 s to connect and 60 s without data, 15 s and 160 s for downloads)"))
      ->check(CLI::Range(1L, 3600L))
      ->type_name("SECONDS");
  add(app.add_flag("--storage", storage, prefix + "the storage web service instead of the server scripts"));
  add(app.add_option("--host-path", hostPath, prefix + "storage: the service's path on the host (default /)"));
  add(app.add_option("--bucket", bucket, prefix + "storage: the bucket"));
  add(app.add_option("--folder", folder, prefix + "storage: the folder inside the bucket"));
  add(app.add_option("--namespace", storageNamespace,
                     prefix + "storage: the XML namespace of the replies (default http://tempuri.org/)"));
}

// Goes in declaration order, so with both --port and --host given the result is "--host". An
// option named in `except` is skipped even when given.
std::string CVekHttpServerOptions::FirstGiven(const std::set<std::string>& except) const {
  for (const CLI::Option* option : m_arrDeclared) {
    if (option->count() > 0 && except.count(option->get_name()) == 0) return option->get_name();
  }
  return {};
}

bool CVekHttpServerOptions::BuildConfiguration(CVekHTTPConfiguration& config, std::string& error) const {
  // Judged before a password is asked for.
  if (systemProxy && !proxy.empty()) {
    error = "--system-proxy and --proxy exclude each other";
    return false;
  }
  config.SetDomain(host);
  config.SetPort(port);
  config.SetRootVz(root);
  config.SetLogin(user);
  // With no --user no password is looked for at all. With --user, VEK_HTTP_PASSWORD wins, even
  // when set to an empty value. Only when the variable is unset and standard input is a terminal
  // is the prompt shown. Otherwise the password stays empty, so a run with redirected input never
  // blocks.
  if (!user.empty()) {
    std::optional<std::string> password = vek::platform::GetEnvironmentVariable(kPasswordVariable);
    if (!password && vek::platform::IsTerminal(vek::platform::CVekStandardStream::kInput)) {
      password = vek::platform::ReadSecretLine("Password for " + user + "@" + host + ": ");
    }
    config.SetPW(password.value_or(""));
  }
  bool useProxy = false;
  if (!proxy.empty()) {
    std::string proxyHost;
    int proxyPort = 0;
    // A value from the command line has passed CheckHostPort, so the split yields, e.g. for
    // "proxy.lan:3128", host "proxy.lan" and port 3128. The boolean result is not looked at.
    SplitHostPort(proxy, proxyHost, proxyPort);
    config.SetProxyHostname(proxyHost);
    config.SetProxyPort(proxyPort);
    config.SetProxyUsername(proxyUser);
    config.SetProxyPassword(vek::platform::GetEnvironmentVariable(kProxyPasswordVariable).value_or(""));
    useProxy = true;
  }
  // A SOCKS proxy and an HTTP proxy may both be set. Either one alone turns SetUseProxy on.
  if (!socks.empty()) {
    std::string socksHost;
    int socksPort = 0;
    SplitHostPort(socks, socksHost, socksPort);
    config.SetSocksHostname(socksHost);
    config.SetSocksPort(socksPort);
    config.SetSocksVersion(socksVersion);
    config.SetSocksUsername(socksUser);
    config.SetSocksPassword(vek::platform::GetEnvironmentVariable(kSocksPasswordVariable).value_or(""));
    useProxy = true;
  }
  config.SetUseProxy(useProxy ? 1 : 0);
  // --system-proxy is passed on separately from SetUseProxy. It can only be true here without
  // --proxy, because of the check above.
  config.SetUseIEProxy(systemProxy);
  // The storage access keys come only from the environment; an unset variable gives an empty key.
  if (storage) {
    config.SetIsAmazonS3(true);
    config.SetHostPath(hostPath);
    config.SetBucket(bucket);
    config.SetFolder(folder);
    config.SetDefaultNamespace(storageNamespace);
    config.SetAccessKeyID(vek::platform::GetEnvironmentVariable(kAccessKeyIdVariable).value_or(""));
    config.SetSecretAccessKey(vek::platform::GetEnvironmentVariable(kSecretAccessKeyVariable).value_or(""));
  } else if (!bucket.empty() || !folder.empty() || hostPath != "/") {
    error = "--host-path, --bucket and --folder belong to --storage";
    return false;
  }
  return true;
}

bool CVekHttpServerOptions::FillSourceSettings(CVekFileSourceSettings& settings, std::string& error) const {
  // Any error from BuildConfiguration is returned before the source settings are touched.
  if (!BuildConfiguration(settings.httpConfig, error)) return false;
  settings.arrConnectTo = connectTo;
  settings.strCAFile = caFile;
  // 0 passes the "built-in time-outs" meaning on unchanged.
  settings.nTimeoutLimit = timeout;
  return true;
}

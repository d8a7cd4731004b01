/*
 * Declares the FTP server options on a command line, either on their own or next to an engine
 * command's HTTP options, and turns the parsed values into an FTP configuration. In the second
 * case the options both kinds share stay bound to the HTTP fields and only get new descriptions.
 * Three options exist only for FTP. Every option declared here is recorded, so callers can name
 * the first one that was given. BuildConfiguration reads each value from wherever it was declared,
 * checks that the proxy options come as a pair, gets passwords from the environment or the
 * terminal, and fills the configuration. FillSourceSettings adds the listing and connect-to
 * settings.
 */
#include "tools/FtpServerOptions.h"

#include <algorithm>
#include <optional>

#include "ftp/VekFTPWrapper.h"
#include "platform/console.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "sources/VekFileSourceFactory.h"
#include "tools/HttpServerOptions.h"
#include "tools/OptionChecks.h"

namespace {

// Passwords are read only from these variables. The server password can also be asked on the
// terminal, so no password ever comes from the command line.
constexpr const char* kPasswordVariable = "VEK_FTP_PASSWORD";
constexpr const char* kProxyPasswordVariable = "VEK_FTP_PROXY_PASSWORD";
constexpr const char* kSocksPasswordVariable = "VEK_FTP_SOCKS_PASSWORD";


// The options an FTP server shares with an HTTP one on the engine commands,
// with their descriptions there for both kinds.
struct CSharedText {
  const char* name;
  const char* text;
};
// DeclareBeside looks up entries by exact option name, so a name missing here leaves that option
// HTTP-only.
const CSharedText kSharedTexts[] = {
    {"--host", "HTTP and WEB: the server's host name"},
    {"--port", "HTTP: 443 means HTTPS on 443, any other HTTP on 80 (default 80); WEB: the FTP port (default 21)"},
    {"--user", "HTTP and WEB: the login (password: VEK_HTTP_PASSWORD, WEB: VEK_FTP_PASSWORD, or asked; WEB "
               "without --user: anonymous)"},
    {"--proxy", "HTTP: HTTP proxy HOST:PORT; WEB: FTP proxy HOST:PORT (with --proxy-method)"},
    {"--proxy-user", "HTTP and WEB: proxy login (password: VEK_HTTP_PROXY_PASSWORD, WEB: VEK_FTP_PROXY_PASSWORD)"},
    {"--socks", "HTTP and WEB: SOCKS proxy HOST:PORT"},
    {"--socks-version", "HTTP and WEB: 4 or 5 (default 5)"},
    {"--socks-user", "HTTP and WEB: SOCKS login (password: VEK_HTTP_SOCKS_PASSWORD, WEB: VEK_FTP_SOCKS_PASSWORD)"},
    {"--connect-to", "HTTP and WEB: HOST:PORT:ADDR:PORT, repeatable"},
};

}  // namespace

const char* kFtpServerOptionsHelp =
    "FTP server options: --port is the server's port (default 21). Transfers use\n"
    "passive mode unless --active is given (through SOCKS always passive).\n"
    "--no-mlsd lists folders with LIST only, for servers that answer the\n"
    "machine-readable MLSD listing wrongly. --connect-to HOST:PORT:ADDR:PORT\n"
    "(repeatable) sends the connections for HOST:PORT to ADDR:PORT instead.\n\n"
    "--proxy HOST:PORT logs in through an FTP proxy with --proxy-method N (required\n"
    "with --proxy); \"host\" below is the server's --host, followed by \":port\" when\n"
    "its port is not 21:\n"
    "  1 SITE site         USER proxy-user, PASS proxy-password, then SITE host,\n"
    "                      USER user, PASS password\n"
    "  2 USER user@site    USER user@host, PASS password\n"
    "  3 USER with login   USER proxy-user, PASS proxy-password, then\n"
    "                      USER user@host, PASS password\n"
    "  4 USER/PASS/ACCT    USER user@host proxy-user, PASS password,\n"
    "                      ACCT proxy-password (when the proxy asks for it)\n"
    "  5 OPEN site         USER proxy-user, PASS proxy-password, then OPEN host,\n"
    "                      USER user, PASS password\n"
    "  6 firewallId@site   USER user@proxy-user@host, PASS password@proxy-password\n\n"
    "Passwords never come from the command line: the server password is read from\n"
    "VEK_FTP_PASSWORD, or, when that is not set and --user is given, asked on the\n"
    "terminal without echo (without --user the login is anonymous); the proxy\n"
    "password from VEK_FTP_PROXY_PASSWORD, the SOCKS password from\n"
    "VEK_FTP_SOCKS_PASSWORD.\n";

// A refused login gets a hint about --user. Every other reason is described by the wrapper.
std::string FtpConnectReason(long reason) {
  if (reason == CVekFTPWrapper::kConnectLoginFailed) return "the login was refused (check --user and the password)";
  return CVekFTPWrapper::DescribeConnectFailure(reason);
}

void CVekFtpServerOptions::Declare(CLI::App& app) {
  // Each option is recorded in m_arrDeclared, so FirstGiven can report which FTP options were
  // given.
  auto add = [this](CLI::Option* option) {
    m_arrDeclared.push_back(option);
    return option;
  };
  // In this mode there is no HTTP host to fall back on, so --host is required.
  add(app.add_option("--host", host, "the FTP server's host name"))->required();
  add(app.add_option("--port", port, "the FTP port (default 21)"))->check(CLI::Validator(CheckPort, "PORT"));
  add(app.add_option("--user", user, "the login (password: VEK_FTP_PASSWORD or asked; default: anonymous)"));
  add(app.add_flag("--active", active, "active mode (default passive)"));
  add(app.add_option("--proxy", proxy, "FTP proxy HOST:PORT (with --proxy-method)"))
      ->check(CLI::Validator(CheckHostPort, "HOST:PORT"));
  add(app.add_option("--proxy-user", proxyUser, "proxy login (password: VEK_FTP_PROXY_PASSWORD)"));
  // Parsing accepts only 1 to 6. BuildConfiguration treats 0 as not given.
  add(app.add_option("--proxy-method", proxyMethod, "the proxy's login method, 1 to 6 (see below)"))
      ->check(CLI::Range(1, 6))
      ->type_name("N");
  add(app.add_option("--socks", socks, "SOCKS proxy HOST:PORT"))->check(CLI::Validator(CheckHostPort, "HOST:PORT"));
  add(app.add_option("--socks-version", socksVersion, "4 or 5 (default 5)"))->check(CLI::IsMember({4, 5}));
  add(app.add_option("--socks-user", socksUser, "SOCKS login (password: VEK_FTP_SOCKS_PASSWORD)"));
  // TakeAll keeps every occurrence of the option, in order, not just the last.
  add(app.add_option("--connect-to", connectTo, "HOST:PORT:ADDR:PORT, repeatable"))
      ->check(CLI::Validator(CheckConnectTo, "HOST:PORT:ADDR:PORT"))
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  add(app.add_flag("--no-mlsd", noMlsd, "list with LIST only, never MLSD"));
}

// first_http is the index in app.get_options() of the first HTTP server option. From that index
// on, each option named in kSharedTexts gets the text for both kinds and stays bound to the HTTP
// fields, which m_pHttp then reads. Every other option is recorded as HTTP-only. `http` must
// outlive this object.
void CVekFtpServerOptions::DeclareBeside(CLI::App& app, const CVekHttpServerOptions& http, size_t first_http) {
  m_pHttp = &http;
  std::vector<CLI::Option*> options = app.get_options();
  for (size_t i = first_http; i < options.size(); ++i) {
    CLI::Option* option = options[i];
    const std::string name = option->get_name();
    const auto shared = std::find_if(std::begin(kSharedTexts), std::end(kSharedTexts),
                                     [&name](const CSharedText& s) { return name == s.name; });
    if (shared == std::end(kSharedTexts)) {
      m_arrHttpOnly.push_back(option);
      continue;
    }
    option->description(shared->text);
    // The HTTP --port option is kept so BuildConfiguration can tell whether a port was given,
    // because the HTTP default does not suit FTP.
    if (name == "--port") m_pHttpPort = option;
  }
  auto add = [this](CLI::Option* option) {
    m_arrDeclared.push_back(option);
    return option;
  };
  // Only the three FTP-only options are declared here, so in this mode FirstGiven can only name
  // one of them.
  add(app.add_flag("--active", active, "WEB only: FTP active mode (default passive)"));
  add(app.add_option("--proxy-method", proxyMethod, "WEB only: the FTP proxy's login method, 1 to 6 (see ftp --help)"))
      ->check(CLI::Range(1, 6))
      ->type_name("N");
  add(app.add_flag("--no-mlsd", noMlsd, "WEB only: list server folders with LIST only, never MLSD"));
}

// Returns the first given option in declaration order whose name is not in `except`, or an empty
// string when there is none.
std::string CVekFtpServerOptions::FirstGiven(const std::set<std::string>& except) const {
  for (const CLI::Option* option : m_arrDeclared) {
    if (option->count() > 0 && except.count(option->get_name()) == 0) return option->get_name();
  }
  return {};
}

// Returns the first HTTP-only option given on the command line, or an empty string. It is always
// empty after Declare, which records none.
std::string CVekFtpServerOptions::FirstHttpOnlyGiven() const {
  for (const CLI::Option* option : m_arrHttpOnly) {
    if (option->count() > 0) return option->get_name();
  }
  return {};
}

// Next to the HTTP options, the host and connect-to values live in the HTTP fields. Otherwise they
// come from this object's own fields.
std::string CVekFtpServerOptions::Host() const { return m_pHttp ? m_pHttp->host : host; }

std::vector<std::string> CVekFtpServerOptions::ConnectTo() const { return m_pHttp ? m_pHttp->connectTo : connectTo; }

bool CVekFtpServerOptions::BuildConfiguration(CVekFTPConfiguration& config, std::string& error) const {
  // The values of the shared options, wherever they were declared.
  CVekFtpServerOptions values = *this;
  if (m_pHttp) {
    values.host = m_pHttp->host;
    values.port = m_pHttp->port;
    // For example, no --port gives "21", while --port 2121 keeps "2121" for the FTP connection.
    if (!m_pHttpPort || m_pHttpPort->count() == 0) values.port = "21";
    values.user = m_pHttp->user;
    values.proxy = m_pHttp->proxy;
    values.proxyUser = m_pHttp->proxyUser;
    values.socks = m_pHttp->socks;
    values.socksVersion = m_pHttp->socksVersion;
    values.socksUser = m_pHttp->socksUser;
  }
  // Judged before a password is asked for.
  if (values.proxyMethod != 0 && values.proxy.empty()) {
    error = "--proxy-method needs --proxy (the FTP proxy's HOST:PORT)";
    return false;
  }
  if (!values.proxy.empty() && values.proxyMethod == 0) {
    error = "--proxy needs --proxy-method 1 to 6 (the FTP proxy's login method, see vekupdate ftp --help)";
    return false;
  }
  config.SetFTPHostname(values.host);
  // An empty or unparsable port falls back to 21.
  config.SetFTPPort(vek::platform::ParseInt32(values.port).value_or(21));
  // Passive mode is 1 unless --active was given.
  config.SetPassive(values.active ? 0 : 1);
  // Without a user no username or password is set.
  if (!values.user.empty()) {
    config.SetFTPUsername(values.user);
    std::optional<std::string> password = vek::platform::GetEnvironmentVariable(kPasswordVariable);
    // The terminal is asked only when VEK_FTP_PASSWORD is unset and standard input is a terminal.
    // Otherwise the password stays empty.
    if (!password && vek::platform::IsTerminal(vek::platform::CVekStandardStream::kInput)) {
      password = vek::platform::ReadSecretLine("Password for " + values.user + "@" + values.host + ": ");
    }
    config.SetFTPPassword(password.value_or(""));
  }
  bool useProxy = false;
  if (!values.proxy.empty()) {
    std::string proxyHost;
    int proxyPort = 0;
    SplitHostPort(values.proxy, proxyHost, proxyPort);
    config.SetProxyHostname(proxyHost);
    config.SetProxyPort(proxyPort);
    config.SetProxyUsername(values.proxyUser);
    config.SetProxyPassword(vek::platform::GetEnvironmentVariable(kProxyPasswordVariable).value_or(""));
    config.SetProxyMode(values.proxyMethod);
    useProxy = true;
  }
  if (!values.socks.empty()) {
    std::string socksHost;
    int socksPort = 0;
    SplitHostPort(values.socks, socksHost, socksPort);
    config.SetSocksHostname(socksHost);
    config.SetSocksPort(socksPort);
    config.SetSocksVersion(values.socksVersion);
    config.SetSocksUsername(values.socksUser);
    config.SetSocksPassword(vek::platform::GetEnvironmentVariable(kSocksPasswordVariable).value_or(""));
    useProxy = true;
  }
  // The proxy flag is set when an FTP proxy, a SOCKS proxy, or both were given.
  config.SetUseProxy(useProxy ? 1 : 0);
  return true;
}

// A configuration error stops the fill before any settings field is changed. MLSD stays on unless
// --no-mlsd was given, and connect-to is read from wherever it was declared.
bool CVekFtpServerOptions::FillSourceSettings(CVekFileSourceSettings& settings, std::string& error) const {
  if (!BuildConfiguration(settings.ftpConfig, error)) return false;
  settings.bFtpUseMlsd = !noMlsd;
  settings.arrConnectTo = ConnectTo();
  return true;
}

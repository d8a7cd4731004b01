// The options that name an FTP server (a WEB distribution), its credentials
// and proxies, turned into the FTP access library's configuration the same
// way for "vekupdate ftp" and for the engine commands (check, update, cycle,
// upload-logs with --distribution WEB).
//
// "vekupdate ftp" declares every option itself (Declare). The engine commands
// have one set of server options whose meaning follows --distribution: the
// options both kinds share (--host, --port, --user, --proxy, --proxy-user,
// --socks, --socks-version, --socks-user, --connect-to) are the ones the
// HTTP server options declare, read from them here; only the FTP-only ones
// (--active, --proxy-method, --no-mlsd) are declared here (DeclareBeside).
// An HTTP-only option given with WEB, or an FTP-only one with another kind,
// is a usage error.
//
// Passwords never come from the command line: the server password from
// VEK_FTP_PASSWORD or, when that is not set, --user is given and standard
// input is a terminal, a prompt without echo; the proxy and SOCKS passwords
// from VEK_FTP_PROXY_PASSWORD and VEK_FTP_SOCKS_PASSWORD.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "ftp/VekFTPConfiguration.h"
#include "tools/Command.h"

struct CVekFileSourceSettings;
struct CVekHttpServerOptions;

struct CVekFtpServerOptions {
  std::string host;
  std::string port = "21";
  std::string user;
  bool active = false;
  std::string proxy;
  std::string proxyUser;
  int proxyMethod = 0;  // 0: not given (with --proxy: method 2, "USER user@site")
  std::string socks;
  int socksVersion = 5;
  std::string socksUser;
  std::vector<std::string> connectTo;
  bool noMlsd = false;

  // Every option, for "vekupdate ftp" (--host required). May be called for
  // several sub-commands sharing this object.
  void Declare(CLI::App& app);
  // The FTP-only options on an engine command whose HTTP server options
  // `http` were declared on `app` as its options from index `first_http`
  // on (app.get_options() order); rewords the shared ones' descriptions
  // for both kinds. `http` must outlive this object's use.
  void DeclareBeside(CLI::App& app, const CVekHttpServerOptions& http, size_t first_http);

  // The first FTP-only option given on the command line ("--active"), ""
  // when none was.
  // `except`: option names ("--timeout") that do not count.
  std::string FirstGiven(const std::set<std::string>& except = {}) const;
  // Beside HTTP options: the first given HTTP option that an FTP server
  // does not take ("--root"), "" when none was.
  std::string FirstHttpOnlyGiven() const;

  // The configuration from the options (beside HTTP options: the shared
  // ones' values) and the environment (the password may be asked on the
  // terminal); false with `error` for a combination the parser cannot
  // judge (a proxy method without --proxy).
  bool BuildConfiguration(CVekFTPConfiguration& config, std::string& error) const;
  // The "HOST:PORT:ADDR:PORT" redirections given.
  std::vector<std::string> ConnectTo() const;
  // The server's host name as given.
  std::string Host() const;

  // Fills the FTP part of a file source's settings (configuration,
  // listing kind, connect-to redirections); false with `error` as above.
  bool FillSourceSettings(CVekFileSourceSettings& settings, std::string& error) const;

 private:
  // Beside HTTP options: their object and their options; else null/empty.
  const CVekHttpServerOptions* m_pHttp = nullptr;
  std::vector<const CLI::Option*> m_arrHttpOnly;
  const CLI::Option* m_pHttpPort = nullptr;
  // Every option declared here, to tell which were given; owned by the
  // parsers.
  std::vector<const CLI::Option*> m_arrDeclared;
};

// The reason of a failed CVekFTPWrapper::ConnectFTP in words.
std::string FtpConnectReason(long reason);

// The paragraph of the help texts about the FTP server options, the proxy
// login methods and the password variables.
extern const char* kFtpServerOptionsHelp;

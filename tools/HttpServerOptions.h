// The options that name an HTTP update server, its credentials and proxies:
// declared once here for "vekupdate http" and for the engine commands
// (check, update, cycle, upload-logs with --distribution HTTP), and turned
// into the HTTP access library's configuration the same way for all of them.
//
// Passwords never come from the command line, where every user of the
// machine can read them: the server password from VEK_HTTP_PASSWORD or,
// when that is not set, --user is given and standard input is a terminal, a
// prompt without echo; the proxy and SOCKS passwords from their variables.
// With --storage the storage web service takes the place of the server
// scripts; its access keys come from VEK_STORAGE_ACCESS_KEY_ID and
// VEK_STORAGE_SECRET_ACCESS_KEY.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "http/VekHTTPConfiguration.h"
#include "tools/Command.h"

struct CVekFileSourceSettings;

struct CVekHttpServerOptions {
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
  long timeout = 0;  // upper bound of the time-outs in seconds; 0: the built-in ones
  // The storage service instead of the server scripts, and its settings.
  bool storage = false;
  std::string hostPath = "/";
  std::string bucket;
  std::string folder;
  std::string storageNamespace = "http://tempuri.org/";

  // Declares the options on `app`. `host_required`: the parser itself
  // demands --host (the http actions); otherwise the caller checks it for
  // the distribution kinds that need a server. `prefix` opens every
  // description (e.g. "HTTP only: "). May be called for several
  // sub-commands sharing this object.
  void Declare(CLI::App& app, bool host_required, const std::string& prefix = {});

  // The first server option given on the command line ("--host"), "" when
  // none was.
  // `except`: option names ("--timeout") that do not count.
  std::string FirstGiven(const std::set<std::string>& except = {}) const;

  // The configuration from the options and the environment (passwords may
  // be asked on the terminal); false with `error` for a combination the
  // parser cannot judge.
  bool BuildConfiguration(CVekHTTPConfiguration& config, std::string& error) const;

  // Fills the HTTP part of a file source's settings (configuration,
  // connect-to redirections, CA file); false with `error` as above.
  bool FillSourceSettings(CVekFileSourceSettings& settings, std::string& error) const;

 private:
  // Every declared option, to tell which were given; owned by the parsers.
  std::vector<const CLI::Option*> m_arrDeclared;
};

// The paragraph of the help texts about --port, --connect-to and passwords.
extern const char* kHttpServerOptionsHelp;

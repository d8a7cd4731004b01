// vekupdate soap: the HTTP access library's generic SOAP call for
// administrators, with every argument named on the command line instead of
// the call's eighteen positional texts.
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/VekHTTPWrapper.h"
#include "platform/console.h"
#include "platform/system.h"
#include "tools/Command.h"

namespace {

// Read only when --user is given; otherwise no password is asked for.
constexpr const char* kPasswordVariable = "VEK_HTTP_PASSWORD";
// Separators of the call's parameter and instruction texts that no
// command-line value is expected to hold.
constexpr const char* kItemSeparator = "\x1e";
// Separates the fields of the save instruction built in the lambda, just as kItemSeparator
// separates the items of the body.
constexpr const char* kPartSeparator = "\x1f";

struct COptions {
  std::string host;
  // 0 means no --port was given; the lambda then picks 443 with --tls and 80 without.
  int port = 0;
  std::string path;
  std::string action;
  std::string operation;
  std::string version = "1.1";
  std::string method = "post";
  std::string charset = "utf-8";
  bool sendCharset = false;
  bool noCompression = false;
  bool tls = false;
  std::string user;
  std::string attributes;
  std::vector<std::string> params;
  std::vector<std::string> attachments;
  std::string saveElement;
  std::string saveDir = ".";
  std::string saveName;
  std::string saveSearch;
  std::string caFile;
};

// A CLI11 validator: an empty result accepts the value and a non-empty one is the error message.
// "=x" is refused because the name is empty, and "a=" is accepted with an empty value. Values
// holding kItemSeparator are refused because the body joins items with it.
std::string CheckNameValue(const std::string& text) {
  const size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0) return "'" + text + "' is not NAME=VALUE";
  if (text.find(kItemSeparator) != std::string::npos) return "'" + text + "' holds a control character";
  return {};
}

const char* const kHelp =
    "Sends one SOAP request and can store a Base64 payload of the reply:\n"
    "  vekupdate soap --host HOST --path /service.asmx --operation Name [--action URI]\n"
    "                 [--param NAME=VALUE]... [--attach NAME=FILE]...\n"
    "                 [--save ELEMENT --save-dir DIR (--save-name NAME | --save-search START,END)]\n\n"
    "The envelope is SOAP 1.1 (\"soap:\" names, text/xml) or, with --version 1.2,\n"
    "SOAP 1.2 (\"soap12:\" names, application/soap+xml); --envelope-attributes\n"
    "\"xmlns:soap=URI;xmlns:x=URI\" adds attributes to it. Each --param becomes an\n"
    "element inside the operation element; --attach NAME=FILE sends the file's\n"
    "content as Base64 in element NAME. --save ELEMENT stores the reply element's\n"
    "text after its last line feed (the whole text with --save-name), decoded from\n"
    "Base64, in --save-dir under --save-name or under the name found between the\n"
    "markers of --save-search in the text before that line feed; a name without\n"
    "\".\" gets \".hex\", and a name with a path separator or \"..\" is refused.\n"
    "The password of --user comes from VEK_HTTP_PASSWORD or, on a terminal, a\n"
    "prompt; no proxy is used.\n\n"
    "Prints the HTTP status and every stored file. Exit status: 0 a 2xx reply;\n"
    "1 no reply or another status; 2 usage error.\n";

CVekCommandRun Declare(CLI::App& app) {
  auto o = std::make_shared<COptions>();
  app.add_option("--host", o->host, "the server's host name")->required();
  app.add_option("--port", o->port, "the port (default 80, 443 with --tls)")->check(CLI::Range(1, 65535));
  app.add_option("--path", o->path, "the request path, e.g. /service.asmx")->required();
  app.add_option("--action", o->action, "the SOAPAction header");
  app.add_option("--operation", o->operation, "the element inside the body")->required();
  app.add_option("--version", o->version, "1.1 or 1.2 (default 1.1)")->check(CLI::IsMember({"1.1", "1.2"}));
  app.add_option("--method", o->method, "post or get (default post)")
      ->check(CLI::IsMember({"post", "get"}, CLI::ignore_case));
  app.add_option("--charset", o->charset, "character set of the document (default utf-8)");
  app.add_flag("--send-charset", o->sendCharset, "name --charset in the Content-Type");
  app.add_flag("--no-compression", o->noCompression, "do not accept a compressed reply");
  app.add_flag("--tls", o->tls, "HTTPS (peer and host name verified)");
  app.add_option("--ca-file", o->caFile, "PEM file of extra trusted CAs")->check(CLI::ExistingFile);
  app.add_option("--user", o->user, "HTTP login (password: VEK_HTTP_PASSWORD or asked)");
  app.add_option("--envelope-attributes", o->attributes, "NAME=VALUE;... attributes of the envelope");
  app.add_option("--param", o->params, "NAME=VALUE, repeatable")
      ->check(CLI::Validator(CheckNameValue, "NAME=VALUE"))
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--attach", o->attachments, "NAME=FILE, repeatable: the file in Base64")
      ->check(CLI::Validator(CheckNameValue, "NAME=FILE"))
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--save", o->saveElement, "the reply element whose payload is stored");
  app.add_option("--save-dir", o->saveDir, "where it is stored (default .)");
  app.add_option("--save-name", o->saveName, "the file name");
  app.add_option("--save-search", o->saveSearch, "START,END: markers around the name in the reply");
  app.footer(kHelp);
  return [o](const std::vector<std::string>& extras) {
    if (RejectExtras(extras, "soap")) return kExitUsage;
    // With --save, exactly one of --save-name and --save-search must be set. The equality is true
    // both when neither is set and when both are.
    if (!o->saveElement.empty() && o->saveName.empty() == o->saveSearch.empty()) {
      PrintError("--save needs either --save-name or --save-search");
      return kExitUsage;
    }
    if (o->saveElement.empty() && (!o->saveName.empty() || !o->saveSearch.empty())) {
      PrintError("--save-name and --save-search belong to --save");
      return kExitUsage;
    }
    std::string start, end;
    if (!o->saveSearch.empty()) {
      const size_t comma = o->saveSearch.find(',');
      // The text is split at the first comma, so "a,b,c" gives START "a" and END "b,c". ",b" and
      // "a," are refused because one side would be empty. Double quotes and ")" are refused
      // because START and END are embedded in Search("START","END") below.
      if (comma == std::string::npos || comma == 0 || comma + 1 == o->saveSearch.size() ||
          o->saveSearch.find('"') != std::string::npos || o->saveSearch.find(')') != std::string::npos) {
        PrintError("--save-search takes START,END (without double quotes or \")\")");
        return kExitUsage;
      }
      start = o->saveSearch.substr(0, comma);
      end = o->saveSearch.substr(comma + 1);
    }
    std::string body;
    // Every item ends with kItemSeparator. For example, --param a=1 --param b=2 gives a=1,
    // separator, b=2, separator.
    for (const std::string& param : o->params) body += param + kItemSeparator;
    for (const std::string& attachment : o->attachments) {
      const size_t eq = attachment.find('=');
      // eq is always found here, because the validator required '='. "doc=x.pdf" becomes
      // doc=%%x.pdf%% followed by the separator.
      body += attachment.substr(0, eq + 1) + "%%" + attachment.substr(eq + 1) + "%%" + kItemSeparator;
    }
    std::string instruction;
    if (!o->saveElement.empty()) {
      // The instruction joins, with kPartSeparator between them, a double quote, "file", the
      // element, Filename= (the name or Search("START","END")) and Path= the save folder.
      instruction = std::string("\"") + kPartSeparator + "\"file" + kPartSeparator + o->saveElement +
                    kPartSeparator + "Filename=" +
                    (o->saveName.empty() ? "Search(\"" + start + "\",\"" + end + "\")" : o->saveName) +
                    kPartSeparator + "Path=" + o->saveDir;
    }
    std::string password;
    if (!o->user.empty()) {
      std::optional<std::string> given = vek::platform::GetEnvironmentVariable(kPasswordVariable);
      // The prompt is used only when the variable is unset and standard input is a terminal.
      if (!given && vek::platform::IsTerminal(vek::platform::CVekStandardStream::kInput)) {
        given = vek::platform::ReadSecretLine("Password for " + o->user + "@" + o->host + ": ");
      }
      // With neither source, the password is empty and the request still goes out with --user.
      password = given.value_or("");
    }
    const int port = o->port > 0 ? o->port : (o->tls ? 443 : 80);
    CVekHTTPWrapper wrapper;
    if (!o->caFile.empty()) wrapper.SetCAFile(o->caFile);
    // Flags travel as "true"/"false" texts. Compression is inverted: it is "true" unless
    // --no-compression is given. kItemSeparator and "=" tell the call how to split the body.
    const int status = wrapper.SoapRequest(o->user, password, o->charset, o->version, o->method,
                                           o->sendCharset ? "true" : "false", o->noCompression ? "false" : "true",
                                           o->tls ? "true" : "false", std::to_string(port), o->host, o->path,
                                           o->action, o->attributes, o->operation, kItemSeparator, "=", body,
                                           instruction);
    // A negative status means no HTTP reply at all; GetLastHTTPError gives the reason when there
    // is one.
    if (status < 0) {
      const std::string reason = wrapper.GetLastHTTPError();
      PrintError("no reply" + (reason.empty() ? std::string() : ": " + reason));
      return kExitFailure;
    }
    std::cout << "HTTP status " << status << '\n';
    for (const std::string& file : wrapper.GetSoapWrittenFiles()) std::cout << "stored " << file << '\n';
    // A --save that stored nothing is reported, but only the HTTP status decides the exit code.
    if (!o->saveElement.empty() && wrapper.GetSoapWrittenFiles().empty() && !wrapper.GetLastHTTPError().empty()) {
      PrintError("nothing stored: " + wrapper.GetLastHTTPError());
    }
    return status >= 200 && status < 300 ? kExitOk : kExitFailure;
  };
}

CVekCommandRegistrar soap_cmd({"soap", "send a SOAP request (arguments by name) and store a payload of the reply",
                               Declare});

}  // namespace

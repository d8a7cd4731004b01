// vekupdate service: the installer service's client (run a signed file, end
// a program the service started) and the administrator's list of allowed
// signer subjects in the service's certificate database.
#include <climits>
#include <cstdint>
#include <iostream>
#include <memory>

#include "platform/context.h"
#include "platform/files.h"
#include "platform/module.h"
#include "platform/paths.h"
#include "platform/service_pipe.h"
#include "platform/service_protocol.h"
#include "tools/Command.h"

namespace {

namespace vp = vek::platform;

// How long a client waits for the clients' lock before it goes on without.
constexpr int kLockWaitMs = 5000;

struct CVekServiceOptions {
  std::string name = vp::kDefaultServiceName;
  // How long to wait for each answer of the service (an installation may
  // take long).
  int timeout_seconds = 7200;
  std::string database;
  std::vector<std::string> words;  // FILE [ARGUMENTS...] | PROGRAM | list|add|remove [SUBJECT]
};

// Assembles the four bytes starting at `at` as a little-endian value, so bytes 01 00 00 00 give 1
// and FF FF FF FF give -1 after the cast. The caller must make sure that at + 4 does not exceed
// the size; Run and End check for a payload of exactly 4 bytes first.
int32_t ReadLe32(const std::vector<unsigned char>& data, size_t at) {
  return static_cast<int32_t>(uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
                              uint32_t(data[at + 3]) << 24);
}

// Quotes one argument so that the Windows command-line rules give it back.
std::string QuoteArgument(const std::string& arg) {
  // A non-empty argument without space, tab or double quote passes unchanged. An empty argument is
  // quoted as "" so that it still counts as one argument.
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  // Backslashes are counted rather than copied at once, because they only need doubling when a
  // double quote or the closing quote follows them.
  size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Before a quote the counted backslashes are doubled and one more escapes the quote. For
      // example, a\"b gives a\\\"b, which the command-line rules read back as a\"b.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      // Backslashes before any other character are literal and are copied as counted.
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // Trailing backslashes are doubled so that they do not escape the closing quote. For example,
  // "C:\my dir\" is written as "C:\my dir\\".
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

// One exchange on a connection of its own; nullopt when the service did not
// answer (with `error` when it could not be reached).
std::optional<vp::CVekServiceMessage> Exchange(const std::string& socket, uint32_t id,
                                               const std::vector<unsigned char>& payload, int timeout_seconds,
                                               std::string& error) {
  // Each exchange opens a new connection, so the challenge and the command of Run travel on two
  // separate connections to the same socket.
  vp::CVekPipeClient client;
  if (!client.Connect(socket, error)) return std::nullopt;
  if (client.Connection().Send(vp::EncodeServiceMessage(id, payload)) != vp::CVekPipeSend::kOk) {
    error = "cannot send to " + socket;
    return std::nullopt;
  }
  bool timed_out = false;
  // Turns seconds into milliseconds without overflowing an int: anything above INT_MAX / 1000
  // (2147483 seconds) is clamped to INT_MAX.
  const int timeout_ms = timeout_seconds > INT_MAX / 1000 ? INT_MAX : timeout_seconds * 1000;
  const auto data = client.Connection().Receive(vp::kServiceMaxMessage, timeout_ms, &timed_out);
  if (timed_out) {
    error = "the service did not answer within " + std::to_string(timeout_seconds) + " seconds (" + socket + ")";
    return std::nullopt;
  }
  // Nothing was received and there was no timeout: `error` is left untouched, so callers read an
  // empty error as "reached but no usable answer".
  if (!data) return std::nullopt;
  return vp::ParseServiceMessage(data->data(), data->size());
}

// Reads the keys from the context's service key file. On failure it prints the reason, and Run
// stops with kExitUnavailable before it contacts the service.
bool LoadKeys(vp::CVekServiceKeys& keys) {
  std::string error;
  if (vp::LoadServiceKeys(vp::CVekContext::Current()->GetServiceKeyFilePath(), keys, error)) return true;
  PrintError(error);
  return false;
}

// The steps keep this order: load the keys, take the lock, exchange the challenge, then send the
// encrypted command. The command can only be built from the challenge that was just received.
int Run(const CVekServiceOptions& o) {
  if (o.words.empty()) {
    PrintError("service run needs FILE (see vekupdate service --help)");
    return kExitUsage;
  }
  vp::CVekServiceKeys keys;
  if (!LoadKeys(keys)) return kExitUnavailable;
  std::string parameters;
  // words[0] is FILE. The remaining words are quoted one by one and joined with single spaces, so
  // {"setup", "a b", "c"} gives the parameters "a b" c.
  for (size_t i = 1; i < o.words.size(); ++i) parameters += (i > 1 ? " " : "") + QuoteArgument(o.words[i]);
  // FILE is made absolute so that the request does not depend on this client's working directory.
  const std::string text = "cert{\"" + vp::MakeAbsolute(o.words[0]) + "\"}param{" + parameters + "}";

  const std::string folder = vp::CVekContext::Current()->GetPipeFolder();
  const std::string socket = vp::ServiceSocketPath(folder, o.name);
  std::string error;
  vp::CVekPipeClientLock lock;
  // Failing to acquire the lock at all is fatal. Acquire can also succeed without holding the lock
  // once kLockWaitMs has passed, and that case is handled below.
  if (!lock.Acquire(vp::ServiceLockPath(folder, o.name), kLockWaitMs, error)) {
    PrintError(error);
    return kExitUnavailable;
  }
  if (!lock.Held()) {
    // The service keeps each user's challenge apart: going on without the
    // lock costs nothing but the order of clients of the same user.
    PrintError("note: " + error + "; going on without it");
    // The note is cleared so that the empty-error test after each Exchange still separates "no
    // answer" from "not reachable".
    error.clear();
  }
  const auto challenge = Exchange(socket, vp::kServiceRequestChallenge, {}, o.timeout_seconds, error);
  // The challenge must be exactly 16 bytes, because it is copied into one CVekBlock below.
  if (!challenge || challenge->id != vp::kServiceAnswerChallenge || challenge->payload.size() != 16) {
    PrintError(error.empty() ? "the service sent no challenge" : error);
    return kExitUnavailable;
  }
  vp::CVekBlock block{};
  std::copy(challenge->payload.begin(), challenge->payload.end(), block.begin());
  // The transformed challenge plays two roles: it becomes the first 16 bytes of the package, and
  // it is the AES key that encrypts the package with the package IV.
  const vp::CVekBlock answer = vp::TransformBlock(keys.challenge_key, keys.challenge_iv, block);
  std::vector<unsigned char> package(answer.begin(), answer.end());
  // The command text follows the answer block as wide bytes.
  const auto wide = vp::ToWideBytes(text);
  package.insert(package.end(), wide.begin(), wide.end());
  const auto encrypted = vp::AesCbcEncrypt(answer, keys.package_iv, std::move(package));
  const auto reply = Exchange(socket, vp::kServiceRequestCommand, encrypted, o.timeout_seconds, error);
  if (!reply || reply->id != vp::kServiceAnswerCommand || reply->payload.size() != 4) {
    PrintError(error.empty() ? "the service did not accept the request" : error);
    // An empty error means the service was reached but rejected the request or sent a malformed
    // answer, which gives kExitFailure. A set error (connect, send or timeout) gives
    // kExitUnavailable.
    return error.empty() ? kExitFailure : kExitUnavailable;
  }
  const int32_t code = ReadLe32(reply->payload, 0);
  std::cout << code << " " << vp::DescribeServiceAnswer(code) << "\n";
  // The numeric code is printed with its description, and only code 0 counts as success.
  return code == 0 ? kExitOk : kExitFailure;
}

// End sends a single request with no keys, no challenge and no lock. The program name travels as
// wide bytes.
int End(const CVekServiceOptions& o) {
  if (o.words.size() != 1) {
    PrintError("service end needs PROGRAM (see vekupdate service --help)");
    return kExitUsage;
  }
  const std::string socket = vp::ServiceSocketPath(vp::CVekContext::Current()->GetPipeFolder(), o.name);
  std::string error;
  const auto reply = Exchange(socket, vp::kServiceRequestEnd, vp::ToWideBytes(o.words[0]), o.timeout_seconds, error);
  if (!reply || reply->id != vp::kServiceAnswerEnd || reply->payload.size() != 4) {
    PrintError(error.empty() ? "the service did not answer" : error);
    return kExitUnavailable;
  }
  const int32_t code = ReadLe32(reply->payload, 0);
  // Code 0 means ended and 2 means the service did not start this program; any other code is
  // reported as no such process.
  std::cout << code << " "
            << (code == 0 ? "ended" : code == 2 ? "the service did not start this program" : "no such process")
            << "\n";
  return code == 0 ? kExitOk : kExitFailure;
}

// Per-subject callback for DLL_ListSubjects. The user pointer is not used.
void PrintSubject(const char* subject, void*) { std::cout << subject << "\n"; }

int Subjects(const CVekServiceOptions& o) {
  // Accepts exactly "list", "add SUBJECT" or "remove SUBJECT". For example, "list x" fails because
  // list must stand alone, and "add" alone fails because it needs a subject.
  if (o.words.empty() || (o.words[0] == "list" ? o.words.size() != 1 : o.words.size() != 2) ||
      (o.words[0] != "list" && o.words[0] != "add" && o.words[0] != "remove")) {
    PrintError("usage: vekupdate service subjects list | add SUBJECT | remove SUBJECT");
    return kExitUsage;
  }
  // The service's database follows the service program; the module lies
  // beside it. Both are beside this program in a build folder and in the
  // installation's private folder when installed.
  std::string folder = vp::FindBesideProgram(vp::kDefaultServiceName);
  // If the service program is not found, the folder of the database module is used instead. If
  // that is not found either, this program's own directory is used.
  if (folder.empty()) folder = vp::FindBesideProgram("libVEKDatabaseDll.so");
  if (folder.empty()) folder = vp::GetProgramDirectory();
  const std::string database =
      o.database.empty() ? vp::JoinPath(folder, std::string(vp::kDefaultServiceName) + ".sqlite") : o.database;
  vp::CVekModule module;
  // The module is loaded first from the chosen folder, then by bare name so that the loader's own
  // search decides.
  if (!module.Load(vp::JoinPath(folder, "libVEKDatabaseDll.so")) && !module.Load("libVEKDatabaseDll.so")) {
    PrintError("cannot load the database module: " + module.GetError());
    return kExitUnavailable;
  }
  using ListFn = int (*)(const char*, void (*)(const char*, void*), void*);
  using ChangeFn = int (*)(const char*, const char*);
  if (o.words[0] == "list") {
    const auto list = reinterpret_cast<ListFn>(module.Resolve("DLL_ListSubjects"));
    // A missing export and a non-zero result are both reported as an unreadable database.
    if (!list || list(database.c_str(), PrintSubject, nullptr) != 0) {
      PrintError("cannot read the database " + database);
      return kExitUnavailable;
    }
    return kExitOk;
  }
  const bool add = o.words[0] == "add";
  const auto change = reinterpret_cast<ChangeFn>(module.Resolve(add ? "DLL_AddSubject" : "DLL_RemoveSubject"));
  // A missing export becomes rc -1, which falls through to "cannot change the database".
  const int rc = change ? change(database.c_str(), o.words[1].c_str()) : -1;
  // For remove only, result 1 means the subject was not listed. It gives kExitFailure rather than
  // kExitUnavailable.
  if (!add && rc == 1) {
    PrintError("not listed: " + o.words[1]);
    return kExitFailure;
  }
  if (rc != 0) {
    PrintError("cannot change the database " + database);
    return kExitUnavailable;
  }
  return kExitOk;
}

// The options live in shared_ptrs because CLI11 writes into them during parsing, after Declare has
// returned, and the returned lambda reads them later.
CVekCommandRun Declare(CLI::App& app) {
  auto o = std::make_shared<CVekServiceOptions>();
  auto program = std::make_shared<std::string>();
  auto subject_words = std::make_shared<std::vector<std::string>>();
  // Exactly one of run, end and subjects must be given.
  app.require_subcommand(1);
  CLI::App* run = app.add_subcommand("run", "run FILE [ARGUMENTS...] through the service");
  run->add_option("--name", o->name, "the service's name (socket and lock file; default VekUpdatetoolService)");
  run->add_option("--timeout", o->timeout_seconds, "seconds to wait for each answer of the service (default 7200)")
      ->check(CLI::Range(1, 24 * 3600));
  // FILE and everything after it, options included, are FILE's command, in
  // order: the first word that is not an option of ours starts it.
  run->prefix_command();
  CLI::App* end = app.add_subcommand("end", "end PROGRAM, a program the service started");
  end->add_option("--name", o->name, "the service's name (default VekUpdatetoolService)");
  end->add_option("--timeout", o->timeout_seconds, "seconds to wait for the service's answer (default 7200)")
      ->check(CLI::Range(1, 24 * 3600));
  // PROGRAM goes to its own string, because the lambda rebuilds `words` from it.
  end->add_option("PROGRAM", *program, "the name the service remembered")->required();
  CLI::App* subjects = app.add_subcommand("subjects", "list | add SUBJECT | remove SUBJECT");
  subjects->add_option("--database", o->database,
                       "the certificate database (default: VekUpdatetoolService.sqlite beside the service program)");
  subjects->add_option("WORDS", *subject_words, "list | add SUBJECT | remove SUBJECT")->required();
  app.footer(
      "vekupdate service run [--name NAME] [--timeout SECONDS] FILE [ARGUMENTS...]\n"
      "  Asks the installer service to run FILE with ARGUMENTS as root: a challenge,\n"
      "  then the command, under the clients' lock file (waited for up to 5 seconds,\n"
      "  then gone on without). Prints the answer code and its meaning. FILE needs\n"
      "  its detached signature FILE.p7s by a listed signer. Every argument after\n"
      "  FILE belongs to FILE's command. Each answer is waited for up to --timeout\n"
      "  seconds (default 7200).\n"
      "vekupdate service end [--name NAME] [--timeout SECONDS] PROGRAM\n"
      "  Asks the service to end PROGRAM, a name it started (the text after the last\n"
      "  \"/\" of the command it ran).\n"
      "vekupdate service subjects [--database PATH] list | add SUBJECT | remove SUBJECT\n"
      "  Lists, adds or removes allowed signer subjects (\"CN=Vendor Ltd, O=Vendor Ltd,\n"
      "  C=DE\", the form the service logs) in the certificate database.\n\n"
      "Exit status: 0 answer 0 (run), ended (end), done (subjects); 1 any other\n"
      "answer, no answer, or the subject was not listed; 2 usage error; 3 the\n"
      "service, key file, module or database cannot be reached.\n");
  return [o, program, subject_words, run, end](const std::vector<std::string>& extras) {
    // Works on a copy, so the shared options keep their parsed values and `words` is set fresh for
    // each call.
    CVekServiceOptions options = *o;
    if (run->parsed()) {
      // For run, prefix_command has already left FILE and everything after it in remaining(). So
      // `run --timeout 60 setup --quiet` gives {"setup", "--quiet"}, and extras are not rejected
      // for run.
      options.words = run->remaining();
      return Run(options);
    }
    if (RejectExtras(extras, "service")) return kExitUsage;
    if (end->parsed()) {
      options.words = {*program};
      return End(options);
    }
    // Neither run nor end was parsed, and one subcommand is required, so this is subjects.
    options.words = *subject_words;
    return Subjects(options);
  };
}

CVekCommandRegistrar service_cmd({"service", "talk to the installer service; manage its allowed signers", Declare});

}  // namespace

#include "service/ServiceWorker.h"

#include <algorithm>
#include <chrono>

#include "platform/debug.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/service_process.h"
#include "platform/staging.h"
#include "service/ServiceCommand.h"
#include "service/ServiceLog.h"
#include "service/SignatureCheck.h"

namespace vek::service {

namespace vp = vek::platform;

namespace {

// How often the serving loop looks at the stop event and the clock.
constexpr int kWaitSliceMs = 100;
// Users whose expected answer is kept at once; the oldest is forgotten.
constexpr size_t kMaxExpectedAnswers = 1024;

uint64_t SteadyMilliseconds() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

std::vector<unsigned char> CodeBytes(int32_t code) {
  std::vector<unsigned char> out(4);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(static_cast<uint32_t>(code) >> (8 * i));
  return out;
}

}  // namespace

CVekServiceWorker::CVekServiceWorker(CVekServiceSetup setup, vp::CVekEvent& stop)
    : setup_(std::move(setup)), stop_(stop) {}

std::string CVekServiceWorker::DatabasePathOf(const std::string& program_path) {
  const std::string folder = vp::DirectoryOf(program_path);
  std::string name = vp::FileNameOf(program_path);
  if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.erase(dot);
  return vp::JoinPath(folder, name + ".sqlite");
}

bool CVekServiceWorker::SetUp() {
  std::string error;
  if (!server_.Create(vp::ServiceSocketPath(setup_.socket_folder, setup_.service_name),
                      vp::ServiceLockPath(setup_.socket_folder, setup_.service_name), error)) {
    vp::DebugOutput("SERVICE: " + error + "\n");
    return false;
  }
  return true;
}

void CVekServiceWorker::Restart() {
  waiting_.clear();
  server_.Close();
  while (!SetUp() && !stop_.Wait(100)) {
  }
}

void CVekServiceWorker::Run() {
  auto& log = CVekServiceLog::Instance();
  log.Report("SERVICE: Service idling...");
  log.Report("SERVICE: Service start working...");
  if (setup_.reap_children && !vp::BecomeChildReaper()) {
    log.Report("SERVICE: Cannot become the reaper of started programs; their leftovers cannot be ended");
  }
  if (!setup_.staging_folder.empty()) {
    if (const std::string why = vp::PrepareStagingRoot(setup_.staging_folder); !why.empty()) {
      log.Log("SERVICE: No private copies can be made, every file is refused: %1!s!", {why});
      setup_.staging_folder.clear();
    }
  }
  // Repeated until it succeeds; a short pause keeps a lasting failure (a
  // missing folder) from spinning, and a stop still ends the wait.
  while (!SetUp()) {
    if (stop_.Wait(100)) return;
  }
  log.Report("SERVICE: Initialization of pipe server successful");
  log.Report("SERVICE: Getting a request from the client...");
  while (!stop_.IsSet()) {
    if (setup_.reap_children) vp::ReapEndedChildren();
    std::vector<const vp::CVekPipeConnection*> watched;
    watched.reserve(waiting_.size());
    for (const CVekWaiting& w : waiting_) watched.push_back(&w.connection);
    const auto activity = server_.Wait(watched, kWaitSliceMs);
    if (activity.failed) {
      Restart();
      log.Report("SERVICE: Getting the request from the client was not successful");
      continue;
    }
    // Requests first, in the order the clients connected.
    std::vector<size_t> served = activity.ready;
    for (const size_t index : served) {
      Serve(waiting_[index]);
      if (!server_.IsOpen()) break;
    }
    if (!server_.IsOpen()) {
      Restart();
      continue;
    }
    for (auto it = served.rbegin(); it != served.rend(); ++it) waiting_.erase(waiting_.begin() + *it);
    // Clients whose time to send is up are dropped.
    const uint64_t now = SteadyMilliseconds();
    std::erase_if(waiting_, [&](const CVekWaiting& w) {
      if (now - w.since_ms < static_cast<uint64_t>(setup_.receive_timeout_ms)) return false;
      log.Log("SERVICE: Getting the request from the client was not successful (%1!s!)", {w.peer.Describe()});
      return true;
    });
    if (activity.new_client) AcceptClients();
  }
  waiting_.clear();
  server_.Close();
}

void CVekServiceWorker::AcceptClients() {
  auto& log = CVekServiceLog::Instance();
  // Everything waiting in the backlog, each user within its share.
  for (size_t accepted = 0; accepted < setup_.max_waiting + 16; ++accepted) {
    auto connection = server_.TryAccept();
    if (!connection) return;
    CVekWaiting client{std::move(*connection), {}, SteadyMilliseconds()};
    client.peer = client.connection.Peer();
    const size_t of_user = static_cast<size_t>(std::count_if(
        waiting_.begin(), waiting_.end(), [&](const CVekWaiting& w) { return w.peer.uid == client.peer.uid; }));
    if (of_user >= setup_.max_waiting_per_user || waiting_.size() >= setup_.max_waiting) {
      log.Log("SERVICE: Too many connections waiting, one closed (%1!s!)", {client.peer.Describe()});
      continue;  // closed as it goes out of scope
    }
    waiting_.push_back(std::move(client));
  }
}

void CVekServiceWorker::Serve(CVekWaiting& client) {
  auto& log = CVekServiceLog::Instance();
  const auto data = client.connection.Receive(vp::kServiceMaxMessage, 0);
  const auto message = data ? vp::ParseServiceMessage(data->data(), data->size()) : std::nullopt;
  if (!message) {
    log.Log("SERVICE: Getting the request from the client was not successful (%1!s!)", {client.peer.Describe()});
    return;
  }
  log.Log("SERVICE: The request from the client was successfully received (%1!s!)", {client.peer.Describe()});
  const auto answer = Handle(*message, client.peer);
  log.Report("SERVICE: Getting a request from the client...");
  if (!answer) return;
  const vp::CVekPipeSend sent = client.connection.Send(*answer);
  const bool ok = sent == vp::CVekPipeSend::kOk;
  if (message->id == vp::kServiceRequestChallenge) {
    log.Report(ok ? "SERVICE: Request-ID 101 (answer for Request-ID 100): Sending the response to the client was "
                    "successful"
                  : "SERVICE: Request-ID 101 (answer for Request-ID 100): Error while writing - Sending the response "
                    "to the client was not successful");
  } else if (message->id == vp::kServiceRequestCommand) {
    log.Report(ok ? "SERVICE: Request-ID 103 (answer for Request-ID 102): Sending the response to the client was "
                    "successful"
                  : "SERVICE: Request-ID 103 (answer for Request-ID 102): Error while writing - Sending the response "
                    "to the client was not successful");
  }
  if (sent == vp::CVekPipeSend::kFailed) server_.Close();
  // The connection closes when the caller drops it: the client is
  // disconnected.
}

std::optional<std::vector<unsigned char>> CVekServiceWorker::Handle(const vp::CVekServiceMessage& message,
                                                                    const vp::CVekPeer& peer) {
  switch (message.id) {
    case vp::kServiceRequestChallenge: return HandleChallenge(peer);
    case vp::kServiceRequestCommand: return HandleCommand(message.payload, peer);
    case vp::kServiceRequestEnd: return HandleEnd(message.payload);
    default: CVekServiceLog::Instance().Report("SERVICE: No appropriate request by client"); return std::nullopt;
  }
}

std::optional<std::vector<unsigned char>> CVekServiceWorker::HandleChallenge(const vp::CVekPeer& peer) {
  CVekServiceLog::Instance().Report("SERVICE: Request-ID 100 from Client");
  vp::CVekBlock challenge{};
  if (!vp::SecureRandomBlock(challenge)) {
    // No challenge without the secure source; this user passes nothing
    // until the next request 100 gets one.
    expected_answers_.erase(peer.uid);
    return std::nullopt;
  }
  if (expected_answers_.size() >= kMaxExpectedAnswers && !expected_answers_.contains(peer.uid)) {
    expected_answers_.erase(expected_answers_.begin());
  }
  expected_answers_[peer.uid] = vp::TransformBlock(setup_.keys.challenge_key, setup_.keys.challenge_iv, challenge);
  return vp::EncodeServiceMessage(vp::kServiceAnswerChallenge, challenge.data(), challenge.size());
}

std::optional<std::vector<unsigned char>> CVekServiceWorker::HandleCommand(const std::vector<unsigned char>& payload,
                                                                           const vp::CVekPeer& peer) {
  auto& log = CVekServiceLog::Instance();
  log.Report("SERVICE: Request-ID 102 from Client: Receiving a data package with the client command");
  // One line for the package, not one per byte: a large package from
  // anybody would otherwise flood the log.
  log.Log("SERVICE: Getting the data package... (%1!s! bytes)", {std::to_string(payload.size())});
  // Nothing can match before this user's challenge was issued; a package
  // shorter than the expected answer never matches either.
  const auto expected = expected_answers_.find(peer.uid);
  bool authorised = expected != expected_answers_.end() && payload.size() >= 16;
  std::vector<unsigned char> plain;
  if (authorised) {
    plain = vp::AesCbcDecrypt(expected->second, setup_.keys.package_iv, payload);
    log.Log("SERVICE: Extracting the first part of the data... (16 bytes)");
    unsigned char difference = 0;
    for (size_t i = 0; i < 16; ++i) difference |= static_cast<unsigned char>(plain[i] ^ expected->second[i]);
    authorised = difference == 0;
  }
  if (!authorised) {
    log.Report("SERVICE: First security validation: Client not authorised");
    return std::nullopt;
  }
  log.Report("SERVICE: First security validation: Client authorised");
  log.Log("SERVICE: Extracting the second part of the data... (%1!s! bytes)", {std::to_string(plain.size() - 16)});
  const std::string text = vp::NarrowWideBytes(plain.data() + 16, plain.size() - 16);
  const int32_t code = Execute(text, peer);
  return vp::EncodeServiceMessage(vp::kServiceAnswerCommand, CodeBytes(code));
}

int CVekServiceWorker::RunCommand(const CVekServiceCommand& command, const vp::CVekStagedFile& file,
                                  pid_t& session) {
  const CVekExecPlan plan = PlanExecution(command);
  std::string interpreter = plan.interpreter;
  std::vector<std::string> argv;
  if (interpreter.empty() && !file.IsExecutable()) {
    // A file that is not executable runs through its interpreter, by its
    // own name.
    interpreter = vp::InterpreterNameFor(file.Path());
    if (interpreter.empty()) return -1;  // nothing can start it
  }
  std::string program = file.Path();
  if (!interpreter.empty()) {
    program = vp::FindTrustedProgram(interpreter, setup_.interpreter_folders);
    if (program.empty()) return 1;  // the program does not exist
    argv.push_back(program);
    argv.insert(argv.end(), plan.before.begin(), plan.before.end());
  }
  // By its path in the private folder: argv[0], $0 and $ORIGIN name the
  // private copy.
  argv.push_back(file.Path());
  argv.insert(argv.end(), plan.after.begin(), plan.after.end());
  const vp::CVekProcessResult result = vp::RunInOwnSession(program, argv, session);
  return result.started ? result.exit_code : -1;
}

int32_t CVekServiceWorker::Execute(const std::string& text, const vp::CVekPeer& peer) {
  auto& log = CVekServiceLog::Instance();
  const CVekServiceCommand command = ParseCommandText(text);
  int result = kCheckInvalidCommand;
  bool powershell = false;
  std::string remembered;
  vp::CVekStagedFile file;
  if (command.valid) {
    std::string why;
    // The private copy is all that is checked and run.
    if (setup_.staging_folder.empty()) {
      why = "no private copy can be made";
    }
    // Stage takes absolute paths only: a relative one would name whatever
    // lies below the service's working folder.
    if (!why.empty() || !file.Stage(command.file_path, peer, setup_.staging_folder, kMaxSignatureBytes, why)) {
      if (!why.empty()) log.Log("SERVICE: %1!s!: %2!s!", {command.file_path, why});
      result = kCheckFileOpen;
    } else if (command.command.empty()) {
      result = kCheckListed;
    } else {
      CSignatureCheck check(setup_.keys, setup_.service_name, DatabasePathOf(setup_.program_path), setup_.ca_file,
                            vp::DirectoryOf(setup_.program_path), setup_.trust_system_store);
      check.CheckCommand(file, command.command, result, powershell);
      if (!powershell) remembered = command.command;
    }
  }
  switch (result) {
    case kCheckListed: log.Report("SERVICE: Certificate was found in database.\n"); break;
    case kCheckQueryInvalid: log.Report("SERVICE: The SQL Query was invalid"); return vp::kServiceAnswerQueryInvalid;
    case kCheckNoMatch:
      log.Report("SERVICE: No match in the Database, user is not authorized");
      return vp::kServiceAnswerNotAuthorised;
    case kCheckNoSeedKey: log.Report("SERVICE: Missing Seed Key Procedure in Database"); return vp::kServiceAnswerNoSeedKey;
    case kCheckNoCertificate:
      log.Report("SERVICE: Executable doesn't have a certificate");
      return vp::kServiceAnswerNoCertificate;
    case kCheckModuleKeys:
      log.Report("SERVICE: Different keys from Database and Service");
      return vp::kServiceAnswerModuleKeys;
    case kCheckInvalidCommand: log.Report("SERVICE: Invalid Command"); return vp::kServiceAnswerCommandMissing;
    case kCheckModuleLoad: log.Report("SERVICE: Error loading the Database DLL"); return vp::kServiceAnswerModuleLoad;
    case kCheckFileOpen: log.Report("SERVICE: Error open file.\n"); return vp::kServiceAnswerFileOpen;
    default: log.Report("SERVICE: Executable doesn't have a certificate"); return vp::kServiceAnswerNoCertificate;
  }
  if (command.command.empty()) {
    log.Report("SERVICE: The command interpreter was not found: no command given in, _wsystem error 0");
    return vp::kServiceAnswerNoCommand;
  }
  vp::DebugOutput("SERVICE: Executing command " + command.command + "\n");
  log.Log("SERVICE: Executing command %1!s!\n", {command.command});
  pid_t session = -1;
  const int status = RunCommand(command, file, session);
  // The copy goes as soon as the program has ended.
  file.Remove();
  switch (status) {
    case -1:
      log.Report("SERVICE: Error while executing the command: _wsystem error -1");
      return vp::kServiceAnswerStartFailed;
    case 0: {
      if (!powershell) Remember(StartedProgramName(remembered), session);
      log.Report("SERVICE: The command interpreter returns the value 0");
      log.Report("SERVICE: The execution of the command was successful");
      return vp::kServiceAnswerOk;
    }
    case 1:
      log.Report("SERVICE: The command interpreter returns the value 1");
      log.Report("SERVICE: The command doesn't exist");
      return vp::kServiceAnswerCommandMissing;
    default: return vp::kServiceAnswerOk;
  }
}

void CVekServiceWorker::Remember(const std::string& name, pid_t session) {
  if (session > 0) {
    // A session id is free for reuse only once every process of the old
    // session has gone: an older record of the same number names nothing
    // any more.
    for (CVekStarted& s : started_) std::erase(s.sessions, session);
  }
  auto it = std::find_if(started_.begin(), started_.end(), [&](const CVekStarted& s) { return s.name == name; });
  if (it == started_.end()) {
    started_.push_back({name, {}});
    it = std::prev(started_.end());
  }
  if (session > 0) it->sessions.push_back(session);
}

std::vector<unsigned char> CVekServiceWorker::HandleEnd(const std::vector<unsigned char>& payload) {
  const std::string name = vp::NarrowWideBytes(payload.data(), payload.size());
  int32_t result = 2;
  const auto it = std::find_if(started_.begin(), started_.end(), [&](const CVekStarted& s) { return s.name == name; });
  if (it != started_.end()) result = vp::EndSessionsOfOurs(it->sessions);
  return vp::EncodeServiceMessage(vp::kServiceAnswerEnd, CodeBytes(result));
}

}  // namespace vek::service

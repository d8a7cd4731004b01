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
// Refusal lines of all users together within one interval; beyond them
// only counts.
constexpr size_t kMaxThrottledLinesPerInterval = 20;
// Users remembered by the log throttle.
constexpr size_t kMaxThrottledUsers = 4096;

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
      const uint64_t before = SteadyMilliseconds();
      Serve(waiting_[index]);
      // Time spent on one request is not taken from the others' answers.
      const uint64_t spent = SteadyMilliseconds() - before;
      if (spent > static_cast<uint64_t>(kWaitSliceMs)) {
        for (auto& [uid, expected] : expected_answers_) expected.issued_ms += spent;
      }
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
      LogThrottled("SERVICE: Getting the request from the client was not successful (%1!s!)", w.peer);
      return true;
    });
    if (activity.new_client) AcceptClients();
  }
  waiting_.clear();
  server_.Close();
}

bool CVekServiceWorker::IsPrivileged(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

void CVekServiceWorker::LogThrottled(std::string_view format, const vp::CVekPeer& peer) {
  const uint64_t now = SteadyMilliseconds();
  const auto interval = static_cast<uint64_t>(setup_.log_interval_ms);
  if (now - throttle_window_ms_ >= interval) {
    throttle_window_ms_ = now;
    throttle_lines_ = 0;
  }
  auto it = throttle_.find(peer.uid);
  if (it == throttle_.end()) {
    if (throttle_.size() >= kMaxThrottledUsers) {
      std::erase_if(throttle_, [&](const auto& entry) { return now - entry.second.window_ms >= interval; });
    }
    if (throttle_.size() >= kMaxThrottledUsers) return;  // counted nowhere: the log stays small
    it = throttle_.emplace(peer.uid, CVekThrottle{now - interval, 0}).first;
  }
  CVekThrottle& t = it->second;
  if (now - t.window_ms < interval || throttle_lines_ >= kMaxThrottledLinesPerInterval) {
    ++t.left_out;
    return;
  }
  std::string line(format);
  if (t.left_out > 0) line += " (" + std::to_string(t.left_out) + " more of this user left out)";
  t.window_ms = now;
  t.left_out = 0;
  ++throttle_lines_;
  CVekServiceLog::Instance().Log(line, {peer.Describe()});
}

void CVekServiceWorker::AcceptClients() {
  // Everything waiting in the backlog, each user within its share. Root
  // has a reserve of its own that the others cannot use up; when the
  // others' room is full, the oldest waiting connection of the user who
  // holds the most makes room for a user who holds fewer (a client sends
  // its request as soon as it is connected: waiting ones are idle).
  for (size_t accepted = 0; accepted < setup_.max_waiting + 16; ++accepted) {
    auto connection = server_.TryAccept();
    if (!connection) return;
    CVekWaiting client{std::move(*connection), {}, SteadyMilliseconds()};
    client.peer = client.connection.Peer();
    const bool privileged = IsPrivileged(client.peer.uid);
    std::map<uid_t, size_t> per_user;
    size_t others = 0;
    for (const CVekWaiting& w : waiting_) {
      ++per_user[w.peer.uid];
      if (!IsPrivileged(w.peer.uid)) ++others;
    }
    const size_t of_user = per_user[client.peer.uid];
    bool admitted = of_user < setup_.max_waiting_per_user;
    if (admitted && !privileged && others >= setup_.max_waiting) {
      uid_t top = client.peer.uid;
      size_t most = of_user;
      for (const auto& [uid, count] : per_user) {
        if (!IsPrivileged(uid) && count > most) {
          top = uid;
          most = count;
        }
      }
      admitted = top != client.peer.uid;
      if (admitted) {
        // waiting_ is in the order of arrival: the first of that user is
        // the oldest.
        const auto oldest =
            std::find_if(waiting_.begin(), waiting_.end(), [&](const CVekWaiting& w) { return w.peer.uid == top; });
        LogThrottled("SERVICE: Too many connections waiting, the oldest of this user closed (%1!s!)", oldest->peer);
        waiting_.erase(oldest);
      }
    }
    if (!admitted) {
      LogThrottled("SERVICE: Too many connections waiting, one closed (%1!s!)", client.peer);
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
    LogThrottled("SERVICE: Getting the request from the client was not successful (%1!s!)", client.peer);
    return;
  }
  request_since_ms_ = client.since_ms;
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

void CVekServiceWorker::ExpireAnswers(uint64_t now) {
  std::erase_if(expected_answers_, [&](const auto& entry) {
    return !IsPrivileged(entry.first) &&
           now - entry.second.issued_ms > static_cast<uint64_t>(setup_.receive_timeout_ms);
  });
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
  const uint64_t now = SteadyMilliseconds();
  if (!expected_answers_.contains(peer.uid) && !IsPrivileged(peer.uid)) {
    // Full of answers still in use: the newcomer waits for one to expire
    // (within the receive time); none in use is ever dropped for it.
    const auto others = [&] {
      return static_cast<size_t>(std::count_if(expected_answers_.begin(), expected_answers_.end(),
                                               [](const auto& entry) { return !IsPrivileged(entry.first); }));
    };
    if (others() >= setup_.max_expected_answers) ExpireAnswers(now);
    if (others() >= setup_.max_expected_answers) {
      LogThrottled("SERVICE: Too many challenges in use, this one refused (%1!s!)", peer);
      return std::nullopt;
    }
  }
  expected_answers_[peer.uid] = {vp::TransformBlock(setup_.keys.challenge_key, setup_.keys.challenge_iv, challenge),
                                 now};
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
  // An answer is good for the receive time after its challenge, counted
  // to when this request's connection came in. Root's takes nobody's room
  // and lasts until root's next challenge.
  const auto expected = expected_answers_.find(peer.uid);
  bool authorised = expected != expected_answers_.end() && payload.size() >= 16 &&
                    (IsPrivileged(peer.uid) ||
                     request_since_ms_ - std::min(request_since_ms_, expected->second.issued_ms) <=
                         static_cast<uint64_t>(setup_.receive_timeout_ms));
  std::vector<unsigned char> plain;
  if (authorised) {
    const vp::CVekBlock& answer = expected->second.answer;
    plain = vp::AesCbcDecrypt(answer, setup_.keys.package_iv, payload);
    log.Log("SERVICE: Extracting the first part of the data... (16 bytes)");
    unsigned char difference = 0;
    for (size_t i = 0; i < 16; ++i) difference |= static_cast<unsigned char>(plain[i] ^ answer[i]);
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
    vp::CVekStagingLimits limits = setup_.staging_limits;
    limits.max_signature = kMaxSignatureBytes;
    if (!why.empty() || !file.Stage(command.file_path, peer, setup_.staging_folder, limits, why)) {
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
  vp::DebugOutput("SERVICE: Executing command " + CVekServiceLog::Escape(command.command) + "\n");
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
  // Runs that have ended are forgotten; their names only while few.
  for (CVekStarted& s : started_) {
    if (!s.sessions.empty()) s.sessions = vp::LiveSessionsOfOurs(s.sessions);
  }
  std::vector<pid_t> sessions;
  if (const auto it = std::find_if(started_.begin(), started_.end(), [&](const CVekStarted& s) { return s.name == name; });
      it != started_.end()) {
    sessions = std::move(it->sessions);
    started_.erase(it);
  }
  if (session > 0) sessions.push_back(session);
  started_.push_back({name, std::move(sessions)});
  size_t ended = static_cast<size_t>(
      std::count_if(started_.begin(), started_.end(), [](const CVekStarted& s) { return s.sessions.empty(); }));
  // started_ is in the order of the last run: the oldest go first.
  for (auto it = started_.begin(); it != started_.end() && ended > setup_.max_ended_programs;) {
    if (it->sessions.empty()) {
      it = started_.erase(it);
      --ended;
    } else {
      ++it;
    }
  }
}

std::vector<unsigned char> CVekServiceWorker::HandleEnd(const std::vector<unsigned char>& payload) {
  const std::string name = vp::NarrowWideBytes(payload.data(), payload.size());
  int32_t result = 2;
  const auto it = std::find_if(started_.begin(), started_.end(), [&](const CVekStarted& s) { return s.name == name; });
  if (it != started_.end()) result = vp::EndSessionsOfOurs(it->sessions);
  return vp::EncodeServiceMessage(vp::kServiceAnswerEnd, CodeBytes(result));
}

}  // namespace vek::service

#include "service/ServiceWorker.h"

#include <algorithm>

#include "platform/debug.h"
#include "platform/landing.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "service/ServiceCommand.h"
#include "service/ServiceLog.h"
#include "service/SignatureCheck.h"

namespace vek::service {

namespace vp = vek::platform;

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

void CVekServiceWorker::Run() {
  auto& log = CVekServiceLog::Instance();
  log.Report("SERVICE: Service idling...");
  log.Report("SERVICE: Service start working...");
  // Repeated until it succeeds; a short pause keeps a lasting failure (a
  // missing folder) from spinning, and a stop still ends the wait.
  while (!SetUp()) {
    if (stop_.Wait(100)) return;
  }
  log.Report("SERVICE: Initialization of pipe server successful");
  while (!stop_.Wait(1)) Pass();
  server_.Close();
}

void CVekServiceWorker::Pass() {
  auto& log = CVekServiceLog::Instance();
  log.Report("SERVICE: Getting a request from the client...");
  bool failed = false;
  auto connection = server_.Accept([this] { return stop_.IsSet(); }, failed);
  if (!connection) {
    if (!failed) return;  // stopping
    server_.Close();
    while (!SetUp() && !stop_.Wait(100)) {
    }
    log.Report("SERVICE: Getting the request from the client was not successful");
    return;
  }
  const vp::CVekPeer peer = connection->Peer();
  const auto data = connection->Receive(vp::kServiceMaxMessage, setup_.receive_timeout_ms);
  const auto message = data ? vp::ParseServiceMessage(data->data(), data->size()) : std::nullopt;
  if (!message) {
    log.Log("SERVICE: Getting the request from the client was not successful (%1!s!)", {peer.Describe()});
    return;
  }
  log.Log("SERVICE: The request from the client was successfully received (%1!s!)", {peer.Describe()});
  const auto answer = Handle(*message);
  if (!answer) return;
  const vp::CVekPipeSend sent = connection->Send(*answer);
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
  if (sent == vp::CVekPipeSend::kFailed) {
    server_.Close();
    while (!SetUp() && !stop_.Wait(100)) {
    }
  }
  // The connection closes here: the client is disconnected.
}

std::optional<std::vector<unsigned char>> CVekServiceWorker::Handle(const vp::CVekServiceMessage& message) {
  switch (message.id) {
    case vp::kServiceRequestChallenge: return HandleChallenge();
    case vp::kServiceRequestCommand: return HandleCommand(message.payload);
    case vp::kServiceRequestEnd: return HandleEnd(message.payload);
    default: CVekServiceLog::Instance().Report("SERVICE: No appropriate request by client"); return std::nullopt;
  }
}

std::optional<std::vector<unsigned char>> CVekServiceWorker::HandleChallenge() {
  CVekServiceLog::Instance().Report("SERVICE: Request-ID 100 from Client");
  vp::CVekBlock challenge{};
  if (!vp::SecureRandomBlock(challenge)) {
    // No challenge without the secure source; nobody passes until the next
    // request 100 gets one.
    expected_answer_.reset();
    return std::nullopt;
  }
  expected_answer_ = vp::TransformBlock(setup_.keys.challenge_key, setup_.keys.challenge_iv, challenge);
  return vp::EncodeServiceMessage(vp::kServiceAnswerChallenge, challenge.data(), challenge.size());
}

std::optional<std::vector<unsigned char>> CVekServiceWorker::HandleCommand(const std::vector<unsigned char>& payload) {
  auto& log = CVekServiceLog::Instance();
  log.Report("SERVICE: Request-ID 102 from Client: Receiving a data package with the client command");
  for (size_t i = 0; i < payload.size(); ++i) log.Log("SERVICE: Getting the data package...");
  // Nothing can match before a challenge was issued; a package shorter than
  // the expected answer never matches either.
  bool authorised = expected_answer_.has_value() && payload.size() >= 16;
  std::vector<unsigned char> plain;
  if (authorised) {
    plain = vp::AesCbcDecrypt(*expected_answer_, setup_.keys.package_iv, payload);
    for (size_t i = 0; i < 16; ++i) log.Log("SERVICE: Extracting the first part of the data...");
    unsigned char difference = 0;
    for (size_t i = 0; i < 16; ++i) difference |= static_cast<unsigned char>(plain[i] ^ (*expected_answer_)[i]);
    authorised = difference == 0;
  }
  if (!authorised) {
    log.Report("SERVICE: First security validation: Client not authorised");
    return std::nullopt;
  }
  log.Report("SERVICE: First security validation: Client authorised");
  for (size_t i = 16; i < plain.size(); i += 2) log.Log("SERVICE: Extracting the second part of the data...\n");
  const std::string text = vp::NarrowWideBytes(plain.data() + 16, plain.size() - 16);
  const int32_t code = Execute(text);
  return vp::EncodeServiceMessage(vp::kServiceAnswerCommand,
                                  std::vector<unsigned char>{static_cast<unsigned char>(code & 0xff),
                                                             static_cast<unsigned char>((code >> 8) & 0xff),
                                                             static_cast<unsigned char>((code >> 16) & 0xff),
                                                             static_cast<unsigned char>((code >> 24) & 0xff)});
}

int CVekServiceWorker::RunCommand(const CVekServiceCommand& command, const vp::CVekPinnedFile& file) {
  const CVekExecPlan plan = PlanExecution(command);
  vp::CVekProcessResult result;
  if (plan.interpreter.empty()) {
    result = vp::RunAndWait(file, plan.after);
  } else {
    const std::string interpreter = vp::FindOnPath(plan.interpreter);
    if (interpreter.empty()) return 1;  // the program does not exist
    result = vp::RunWithPinnedArgument(interpreter, plan.before, file, plan.after);
  }
  return result.started ? result.exit_code : -1;
}

int32_t CVekServiceWorker::Execute(const std::string& text) {
  auto& log = CVekServiceLog::Instance();
  const CVekServiceCommand command = ParseCommandText(text);
  int result = kCheckInvalidCommand;
  bool powershell = false;
  std::string remembered;
  vp::CVekPinnedFile file;
  if (command.valid) {
    std::string why;
    // Held open from the check to the start: what runs is what was checked.
    // Files that another user could change meanwhile are refused.
    if (!vp::IsAbsolutePath(command.file_path) || !file.Open(command.file_path, why)) {
      if (!why.empty()) log.Log("SERVICE: %1!s!: %2!s!", {command.file_path, why});
      result = kCheckFileOpen;
    } else if (command.command.empty()) {
      result = kCheckListed;
    } else {
      CSignatureCheck check(setup_.keys, setup_.service_name, DatabasePathOf(setup_.program_path), setup_.ca_file,
                            vp::DirectoryOf(setup_.program_path));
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
  log.Report(CVekServiceLog::Expand("SERVICE: Executing command %1!s!\n", {command.command}));
  const int status = RunCommand(command, file);
  switch (status) {
    case -1:
      log.Report("SERVICE: Error while executing the command: _wsystem error -1");
      return vp::kServiceAnswerStartFailed;
    case 0: {
      const std::string name = StartedProgramName(remembered);
      if (!powershell && std::find(started_.begin(), started_.end(), name) == started_.end()) started_.push_back(name);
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

std::vector<unsigned char> CVekServiceWorker::HandleEnd(const std::vector<unsigned char>& payload) {
  const std::string name = vp::NarrowWideBytes(payload.data(), payload.size());
  int32_t result = 2;
  if (std::find(started_.begin(), started_.end(), name) != started_.end()) {
    result = vp::KillProcessesByName(ProcessNameOf(name));
  }
  std::vector<unsigned char> out(4);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(static_cast<uint32_t>(result) >> (8 * i));
  return vp::EncodeServiceMessage(vp::kServiceAnswerEnd, out);
}

}  // namespace vek::service

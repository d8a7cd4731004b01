/*
 * Runs the real service program as a child process in a folder tree of its own and talks to it the
 * way its clients and the service manager would. CVekTestSigners runs openssl to make a CA and
 * signer certificates and to sign files with them. CVekServiceProcess copies the program and
 * module into root/program, binds a datagram socket that the child gets as NOTIFY_SOCKET, spawns
 * the child, and waits for READY=1 there before clients connect to the socket under root/run. Run
 * chains Challenge and Command: the block that Challenge computes from the service's challenge is
 * the key for the command package, so each Command needs a Challenge result first.
 */
#include "tests/service/ServiceFixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "platform/service_pipe.h"

// Declared here because the headers are not required to declare it; Start copies the test's own
// environment from it.
extern char** environ;

namespace vek::test {

namespace vp = vek::platform;
namespace fs = std::filesystem;

namespace {

// Each call runs openssl once with the given arguments; a nonzero exit becomes an exception
// carrying openssl's error output, so a failed certificate step stops the test at once.
void Openssl(const std::vector<std::string>& args) {
  std::vector<std::string> full{"openssl"};
  full.insert(full.end(), args.begin(), args.end());
  const CVekRunResult r = RunProgram("/usr/bin/openssl", args);
  if (r.status != 0) throw std::runtime_error("openssl failed: " + r.err);
}

}  // namespace

// The CA key is written to dir/ca.key beside ca.pem; AddSigner reads both to sign trusted
// certificates.
CVekTestSigners::CVekTestSigners(const std::string& dir) : dir_(dir), ca_(dir + "/ca.pem") {
  fs::create_directories(dir);
  // "-nodes" leaves the key unencrypted so later openssl calls need no passphrase; the two
  // extensions mark the certificate as a CA allowed to sign certificates.
  Openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Vek Service Test CA",
           "-keyout", dir + "/ca.key", "-out", ca_, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
           "keyUsage=critical,keyCertSign,cRLSign"});
}

// Every file is named after `name` inside the signer folder (name.key, name.pem, and for trusted
// signers name.csr and name.ext), so a second call with the same name overwrites the first
// signer's files.
std::string CVekTestSigners::AddSigner(const std::string& name, const std::string& subject, bool trusted,
                                       const std::string& extensions) {
  const std::string base = dir_ + "/" + name;
  if (trusted) {
    // Trusted path: a key and a certificate request first, then the CA signs that request.
    Openssl({"req", "-newkey", "rsa:2048", "-nodes", "-subj", subject, "-keyout", base + ".key", "-out",
             base + ".csr"});
    std::vector<std::string> args{"x509", "-req", "-in", base + ".csr", "-CA", ca_, "-CAkey", dir_ + "/ca.key",
                                  "-CAcreateserial", "-days", "2", "-out", base + ".pem"};
    if (!extensions.empty()) {
      // The extension lines go under an "[ext]" section, which "-extensions ext" below selects;
      // e.g. "extendedKeyUsage=serverAuth" becomes a file with "[ext]" and that one line.
      std::ofstream(base + ".ext") << "[ext]\n" << extensions << "\n";
      args.insert(args.end(), {"-extfile", base + ".ext", "-extensions", "ext"});
    }
    Openssl(args);
  } else {
    // Untrusted path: a self-signed certificate that no chain leads back to the test CA.
    Openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", subject, "-keyout",
             base + ".key", "-out", base + ".pem"});
  }
  // The name, not a path, is returned; Sign rebuilds the .pem and .key paths from it.
  return name;
}

void CVekTestSigners::Sign(const std::string& file, const std::string& signer) const {
  const std::string base = dir_ + "/" + signer;
  Openssl({"cms", "-sign", "-binary", "-outform", "DER", "-in", file, "-signer", base + ".pem", "-inkey",
           base + ".key", "-out", file + ".p7s"});
}

int32_t CVekRawAnswer::Code() const {
  // Any payload that is not exactly four bytes gives -1000, so an answer without a code is told
  // apart from every real code.
  if (payload.size() != 4) return -1000;
  // Little-endian: bytes {0xFE, 0xFF, 0xFF, 0xFF} give 0xFFFFFFFE, which as int32_t is -2.
  return static_cast<int32_t>(uint32_t(payload[0]) | uint32_t(payload[1]) << 8 | uint32_t(payload[2]) << 16 |
                              uint32_t(payload[3]) << 24);
}

CVekServiceProcess::CVekServiceProcess(const std::string& root) : root_(root) {
  // The program runs from program/ so that its database and module sit beside it; run/ is its
  // socket folder and fakebin/ comes first on its PATH.
  fs::create_directories(root + "/program");
  fs::create_directories(root + "/run");
  fs::create_directories(root + "/fakebin");
  program_ = root + "/program/VekUpdatetoolService";
  fs::copy_file(std::string(VEK_BIN_DIR) + "/VekUpdatetoolService", program_, fs::copy_options::overwrite_existing);
  UseModule(std::string(VEK_BIN_DIR) + "/libVEKDatabaseDll.so");
  // A datagram socket, so each notification arrives as one message; CLOEXEC keeps it out of the
  // spawned child, which must reach it by path.
  notify_fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = root + "/notify";
  // The path is cut to fit sun_path and keep a terminating zero; a very long root would give a
  // truncated address.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  // bind creates the socket file at root/notify; it fails, and the constructor throws, if that
  // path already exists.
  if (::bind(notify_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw std::runtime_error("cannot bind the notify socket");
  }
}

CVekServiceProcess::~CVekServiceProcess() {
  // A still running child is stopped here, so a test that ends early leaves no process behind.
  if (pid_ > 0) Stop();
  if (notify_fd_ >= 0) ::close(notify_fd_);
}

void CVekServiceProcess::UseModule(const std::string& module_file) {
  fs::copy_file(module_file, root_ + "/program/libVEKDatabaseDll.so", fs::copy_options::overwrite_existing);
}

void CVekServiceProcess::RemoveModule() { fs::remove(root_ + "/program/libVEKDatabaseDll.so"); }

// Drains every datagram waiting now without blocking, then returns all collected so far, so
// earlier messages stay in the list across calls.
std::vector<std::string> CVekServiceProcess::Notifications() {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(notify_fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) break;
    // Each datagram is kept as one string of exactly the bytes received, at most 4096.
    notifications_.emplace_back(buffer, static_cast<size_t>(n));
  }
  return notifications_;
}

bool CVekServiceProcess::Start(const std::vector<std::string>& args, bool wait_ready) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    // These inherited variables are dropped so that the values set below are the only copies the
    // child sees.
    if (entry.rfind("NOTIFY_SOCKET=", 0) == 0 || entry.rfind("INVOCATION_ID=", 0) == 0 ||
        entry.rfind("PATH=", 0) == 0 || entry.rfind("VEK_PIPE_DIR=", 0) == 0) {
      continue;
    }
    env.push_back(entry);
  }
  env.push_back("NOTIFY_SOCKET=" + root_ + "/notify");
  env.push_back("VEK_PIPE_DIR=" + SocketFolder());
  env.push_back("PATH=" + FakeBin() + ":/usr/bin:/bin");
  // The interpreter search path is the same as PATH, so scripts run by the service find the fake
  // commands first.
  env.push_back("VEK_SERVICE_INTERPRETER_PATH=" + FakeBin() + ":/usr/bin:/bin");
  env.push_back(std::string("LD_LIBRARY_PATH=") + VEK_BIN_DIR);
  // Variables from SetEnv are appended last, after every built-in one.
  for (const auto& [name, value] : extra_env_) env.push_back(name + "=" + value);
  std::vector<char*> envp;
  // The pointers point into `env` and `argv_text`, which must stay alive and unchanged until
  // posix_spawn has returned.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text{program_};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  // What the commands it starts print lands in stdout.log.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // O_APPEND with the same file on every Start keeps the output of every run in one log.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (root_ + "/stdout.log").c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
  // Without CaptureStandardError the child inherits the test's own standard error.
  if (capture_stderr_) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (root_ + "/stderr.log").c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
  }
  // Its working folder is the root, so relative paths there name real files.
  posix_spawn_file_actions_addchdir_np(&actions, root_.c_str());
  const int rc = ::posix_spawn(&pid_, program_.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // A spawn failure leaves no child, so pid_ is reset to keep Stop and the destructor from
  // signalling a stale number.
  if (rc != 0) {
    pid_ = -1;
    return false;
  }
  if (!wait_ready) return true;
  // Bounded waits for the start, not timing assertions.
  for (int i = 0; i < 1000; ++i) {
    bool ready = false;
    // READY=1 may come in any datagram received so far, because Notifications returns the whole
    // history.
    for (const std::string& n : Notifications()) ready = ready || n.find("READY=1") != std::string::npos;
    struct stat st {};
    // Ready needs both the notification and the socket file being an actual socket, so a client
    // can connect right after Start returns true.
    if (ready && ::lstat(SocketPath().c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return true;
    int status = 0;
    // A child that exits before it is ready is reaped here and Start fails at once.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

int CVekServiceProcess::Stop() {
  // -1 when no child is running, which no exit status can be.
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  int status = 0;
  // Retried only on EINTR, so a signal landing during the wait does not leave the child unreaped.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  // Exit status, or 128 plus the signal number; e.g. a child ended by SIGTERM (15) gives 143.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Each call uses a new connection; any failure (connect, send, no reply within timeout_ms,
// unparsable reply) returns the default answer with answered false.
CVekRawAnswer CVekServiceProcess::Exchange(const std::vector<unsigned char>& message, int timeout_ms) const {
  CVekRawAnswer answer;
  vp::CVekPipeClient client;
  std::string error;
  if (!client.Connect(SocketPath(), error)) return answer;
  if (client.Connection().Send(message) != vp::CVekPipeSend::kOk) return answer;
  const auto data = client.Connection().Receive(vp::kServiceMaxMessage, timeout_ms);
  if (!data) return answer;
  const auto parsed = vp::ParseServiceMessage(data->data(), data->size());
  if (!parsed) return answer;
  answer.answered = true;
  answer.id = parsed->id;
  answer.payload = parsed->payload;
  return answer;
}

std::string CVekServiceProcess::StandardError() const { return ReadFile(root_ + "/stderr.log"); }

std::optional<vp::CVekBlock> CVekServiceProcess::Challenge(const vp::CVekServiceKeys& keys, int timeout_ms) const {
  const CVekRawAnswer a = Exchange(vp::EncodeServiceMessage(vp::kServiceRequestChallenge, {}), timeout_ms);
  // Only a challenge answer with exactly 16 bytes is accepted, the size of a CVekBlock.
  if (!a.answered || a.id != vp::kServiceAnswerChallenge || a.payload.size() != 16) return std::nullopt;
  vp::CVekBlock challenge{};
  std::copy(a.payload.begin(), a.payload.end(), challenge.begin());
  // The result is the block the service expects back; Command uses it as both the key and the
  // leading bytes of the package.
  return vp::TransformBlock(keys.challenge_key, keys.challenge_iv, challenge);
}

CVekRawAnswer CVekServiceProcess::Command(const vp::CVekBlock& answer, const std::string& text,
                                          const vp::CVekServiceKeys& keys, int timeout_ms) const {
  // Package layout: the 16-byte challenge answer, then the command text as wide bytes, all
  // encrypted under that same answer with the package IV.
  std::vector<unsigned char> package(answer.begin(), answer.end());
  const auto wide = vp::ToWideBytes(text);
  package.insert(package.end(), wide.begin(), wide.end());
  return Exchange(vp::EncodeServiceMessage(vp::kServiceRequestCommand,
                                           vp::AesCbcEncrypt(answer, keys.package_iv, std::move(package))),
                  timeout_ms);
}

CVekRawAnswer CVekServiceProcess::Run(const std::string& text, int timeout_ms) const {
  // The built-in keys are the ones a normal client uses, so Run goes the path of a real client.
  const auto keys = vp::BuiltInServiceKeys();
  const auto answer = Challenge(keys, timeout_ms);
  // A failed challenge gives an answer with answered false and no command is sent.
  if (!answer) return {};
  return Command(*answer, text, keys, timeout_ms);
}

CVekRawAnswer CVekServiceProcess::End(const std::string& name) const {
  // Uses Exchange's default timeout.
  return Exchange(vp::EncodeServiceMessage(vp::kServiceRequestEnd, vp::ToWideBytes(name)));
}

std::string CommandText(const std::string& path, const std::string& args) {
  // E.g. CommandText("/tmp/a.sh", "-q") gives cert{"/tmp/a.sh"}param{-q}.
  return "cert{\"" + path + "\"}param{" + args + "}";
}

}  // namespace vek::test

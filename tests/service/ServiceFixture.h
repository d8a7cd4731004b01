// The real installer service on a temporary machine: a copy of the program
// in a folder of its own (so its database and module lie beside it), a
// socket folder, a notify socket of the test's own standing in for systemd,
// a test CA with signers made by openssl, and a raw protocol client.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/service_protocol.h"
#include "tests/support/TestEnvironment.h"

namespace vek::test {

// A CA and signer certificates made with openssl, valid for two days.
class CVekTestSigners {
 public:
  explicit CVekTestSigners(const std::string& dir);
  const std::string& CaFile() const { return ca_; }
  // Makes a certificate for `subject` (openssl's "/C=DE/O=.../CN=..." form)
  // signed by the CA (or self-signed when `trusted` is false), with the
  // X.509 v3 `extensions` (openssl's config lines, e.g.
  // "extendedKeyUsage=serverAuth") when given; returns its name for Sign.
  std::string AddSigner(const std::string& name, const std::string& subject, bool trusted = true,
                        const std::string& extensions = "");
  // Writes "<file>.p7s", the detached DER signature of `file` by `signer`.
  void Sign(const std::string& file, const std::string& signer) const;

 private:
  std::string dir_;
  std::string ca_;
};

// The outcome of one exchange with the raw client.
struct CVekRawAnswer {
  bool answered = false;
  uint32_t id = 0;
  std::vector<unsigned char> payload;
  int32_t Code() const;
};

class CVekServiceProcess {
 public:
  // `root` holds everything: program/, run/, notify, fakebin/.
  explicit CVekServiceProcess(const std::string& root);
  ~CVekServiceProcess();

  // Copies the module to use beside the program (the real one by default).
  void UseModule(const std::string& module_file);
  void RemoveModule();
  void SetEnv(const std::string& name, const std::string& value) { extra_env_.emplace_back(name, value); }
  // The program's standard error goes to a file (StandardError()) instead
  // of the test's.
  void CaptureStandardError() { capture_stderr_ = true; }
  std::string StandardError() const;
  pid_t Pid() const { return pid_; }
  // Starts the program (with `args`) as the service manager would: with
  // NOTIFY_SOCKET set, in `root` as its working folder; waits for READY=1
  // and the socket when `wait_ready`.
  bool Start(const std::vector<std::string>& args = {}, bool wait_ready = true);
  // SIGTERM and wait; the exit status.
  int Stop();
  // The datagrams the program sent to the notify socket so far.
  std::vector<std::string> Notifications();

  std::string ProgramPath() const { return program_; }
  std::string Database() const { return root_ + "/program/VekUpdatetoolService.sqlite"; }
  std::string SocketFolder() const { return root_ + "/run"; }
  std::string SocketPath() const { return root_ + "/run/VekUpdatetoolService"; }
  std::string FakeBin() const { return root_ + "/fakebin"; }

  // Raw protocol: one message on a connection of its own.
  CVekRawAnswer Exchange(const std::vector<unsigned char>& message, int timeout_ms = 20000) const;
  // Request 100; the expected answer computed with `keys`.
  std::optional<vek::platform::CVekBlock> Challenge(const vek::platform::CVekServiceKeys& keys,
                                                    int timeout_ms = 20000) const;
  // Request 102 with `text`, encrypted under `answer`.
  CVekRawAnswer Command(const vek::platform::CVekBlock& answer, const std::string& text,
                        const vek::platform::CVekServiceKeys& keys, int timeout_ms = 20000) const;
  // Challenge and command, each answer waited for up to `timeout_ms`.
  CVekRawAnswer Run(const std::string& text, int timeout_ms = 20000) const;
  CVekRawAnswer End(const std::string& name) const;

 private:
  std::string root_;
  std::string program_;
  int notify_fd_ = -1;
  pid_t pid_ = -1;
  std::vector<std::string> notifications_;
  std::vector<std::pair<std::string, std::string>> extra_env_;
  bool capture_stderr_ = false;
};

// cert{"<path>"}param{<args>}
std::string CommandText(const std::string& path, const std::string& args = "");

}  // namespace vek::test

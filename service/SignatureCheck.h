// CSignatureCheck: the authorisation of one command. The file's detached
// CMS signature "<file>.p7s" (DER) must verify, against the configured CA
// file (and the system's trust store where the service is told to trust
// it), over exactly the bytes of the service's private copy of the file;
// the signer's certificate must be one for signing code (code signing among
// its extended key usages and digitalSignature among its key usages, where
// it lists them); the signer's subject must be listed in the certificate
// database, which is read through the database module after that module
// proved itself in the seed/key exchange. The CA file, the database and the
// module (beside the program, never searched for) count only while nobody
// but root (or the service's user) can change them or their folders.
//
// Subject string: the relative distinguished names of the signer's subject
// from the last to the first (most specific first), each as
// SHORTNAME=value ("CN", "O", "OU", "L", "ST", "C", ... or the dotted OID),
// joined by ", " (" + " within one multi-valued name); a value holding
// , + = " \ < > # ; or a line break, or starting or ending with a blank, is
// enclosed in double quotes with inner double quotes doubled. Example:
// CN=Vendor Ltd, O=Vendor Ltd, C=DE
//
// One object per request; used by the worker thread only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/module.h"
#include "platform/service_protocol.h"

namespace vek::platform {
class CVekStagedFile;
}

namespace vek::service {

// Result codes of CheckCommand (never renumbered).
enum : int {
  kCheckListed = 0,
  kCheckQueryInvalid = 1,
  kCheckNoMatch = 2,
  kCheckNoSeedKey = 3,
  kCheckNoCertificate = 4,
  kCheckModuleKeys = 5,
  kCheckInvalidCommand = 6,
  kCheckModuleLoad = 10,
  kCheckFileOpen = 11,
};

// The module's entry points.
extern "C" {
using DllGetSeedFn = int (*)(const unsigned char* seed);
using DllSendKeyFn = int (*)(unsigned char** key);
using DllServiceFn = int (*)(int a, int b, const char* database, int timeout_ms, int request_size,
                             const unsigned char* request, int* result_size, unsigned char* result);
}

constexpr int kModuleResultSize = 262144;
// The largest detached signature read.
constexpr uint64_t kMaxSignatureBytes = 1024 * 1024;
constexpr const char* kDatabaseModuleName = "libVEKDatabaseDll.so";

class CSignatureCheck {
 public:
  // `program_folder`: where the module lies (it is not looked for
  // elsewhere). `trust_system_store`: the system's CAs count besides
  // `ca_file`.
  CSignatureCheck(const vek::platform::CVekServiceKeys& keys, std::string service_name, std::string database_path,
                  std::string ca_file, std::string program_folder, bool trust_system_store = false);
  virtual ~CSignatureCheck();

  // 0 on success, 1 when the module or an entry point is missing.
  int LoadDatabaseModule();
  // The signer's subject in the form above, or "" when the file has no
  // valid signature (the reason goes to the debug output).
  std::string GetSignerSubject(const vek::platform::CVekStagedFile& file);
  // The full authorisation; sets `result` to one of the codes above and
  // `powershell` when the command runs PowerShell.
  void CheckCommand(const vek::platform::CVekStagedFile& file, const std::string& command, int& result,
                    bool& powershell);

  // The SQL query for `subject`, its apostrophes doubled.
  static std::string BuildQuery(const std::string& subject);

 private:
  vek::platform::CVekServiceKeys keys_;
  std::string service_name_;
  std::string database_path_;
  std::string ca_file_;
  std::string program_folder_;
  bool trust_system_store_ = false;
  vek::platform::CVekModule module_;
  DllGetSeedFn get_seed_ = nullptr;
  DllSendKeyFn send_key_ = nullptr;
  DllServiceFn service_ = nullptr;
};

}  // namespace vek::service

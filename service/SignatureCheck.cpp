/*
 * Decides whether the command for a staged file may run. It verifies the file's detached CMS
 * signature over the held-open private copy, formats the signer's subject, and asks the separately
 * loaded database module whether that subject is listed. CheckCommand drives this path: it loads
 * the module, gets the subject through GetSignerSubject, and refuses a database that exists but
 * may be changed by others. It then runs a seed/key exchange with the module before the single
 * query call. The module handle and its three resolved entry points stay in the object across
 * calls and are released by the destructor.
 */
#include "service/SignatureCheck.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <openssl/x509_vfy.h>

#include "platform/debug.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/staging.h"
#include "platform/strings.h"
#include "service/ServiceLog.h"

namespace vek::service {
namespace {

using vek::platform::DebugOutput;


// An empty value is never quoted. A blank at either end, or any listed special character, forces
// quotes: "Vendor, Inc" needs them because of the comma.
bool NeedsQuotes(const std::string& v) {
  if (v.empty()) return false;
  if (v.front() == ' ' || v.back() == ' ') return true;
  return v.find_first_of(",+=\"\\<>#;\n\r") != std::string::npos;
}

// Only double quotes are escaped, by doubling them; backslashes and other specials stay as they
// are inside the quotes. For example, a"b, c becomes "a""b, c".
std::string QuoteValue(const std::string& v) {
  if (!NeedsQuotes(v)) return v;
  std::string out = "\"";
  for (const char c : v) {
    if (c == '"') out += "\"\"";
    else out.push_back(c);
  }
  return out + "\"";
}

std::string SubjectString(X509_NAME* name) {
  std::string out;
  const int count = X509_NAME_entry_count(name);
  int previous_set = -1;
  // The loop walks from the last entry to the first, so the most specific name comes first.
  // Entries C=DE, O=Vendor Ltd, CN=Vendor Ltd at indexes 0 to 2 give CN=Vendor Ltd, O=Vendor Ltd,
  // C=DE.
  for (int i = count - 1; i >= 0; --i) {
    X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    ASN1_OBJECT* object = X509_NAME_ENTRY_get_object(entry);
    const int nid = OBJ_obj2nid(object);
    std::string key;
    if (nid != NID_undef && OBJ_nid2sn(nid)) {
      key = OBJ_nid2sn(nid);
    } else {
      char buffer[128];
      // When OpenSSL has no short name for the attribute, the last argument 1 forces the dotted
      // numeric OID instead of a long name.
      OBJ_obj2txt(buffer, sizeof buffer, object, 1);
      key = buffer;
    }
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
    // A value that cannot be converted to UTF-8 becomes empty instead of dropping the entry.
    std::string value = length >= 0 ? std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(length)) : "";
    OPENSSL_free(utf8);
    const int set = X509_NAME_ENTRY_set(entry);
    // Entries with the same set index form one multi-valued name and are joined by " + ". A change
    // of index starts a new name joined by ", ".
    if (!out.empty()) out += set == previous_set ? " + " : ", ";
    previous_set = set;
    out += key + "=" + QuoteValue(value);
  }
  return out;
}

// A certificate that lists its purposes must list code signing (extended
// key usage) and digitalSignature (key usage); one that lists none is
// accepted, as code signing tools have always issued them.
bool SignsCode(X509* certificate) {
  const uint32_t flags = X509_get_extension_flags(certificate);
  // Extensions that failed to parse reject the certificate outright, before the usage lists are
  // consulted.
  if ((flags & EXFLAG_INVALID) != 0) return false;
  if ((flags & EXFLAG_XKUSAGE) != 0 && (X509_get_extended_key_usage(certificate) & XKU_CODE_SIGN) == 0) return false;
  if ((flags & EXFLAG_KUSAGE) != 0 && (X509_get_key_usage(certificate) & KU_DIGITAL_SIGNATURE) == 0) return false;
  return true;
}

}  // namespace

CSignatureCheck::CSignatureCheck(const vek::platform::CVekServiceKeys& keys, std::string service_name,
                                 std::string database_path, std::string ca_file, std::string program_folder,
                                 bool trust_system_store)
    : keys_(keys),
      service_name_(std::move(service_name)),
      database_path_(std::move(database_path)),
      ca_file_(std::move(ca_file)),
      program_folder_(std::move(program_folder)),
      trust_system_store_(trust_system_store) {}

// The function pointers point into the module, so they must not be called after this runs.
CSignatureCheck::~CSignatureCheck() { module_.Free(); }

int CSignatureCheck::LoadDatabaseModule() {
  // The module is loaded once per object; later calls only retry entry points that are still
  // unresolved.
  if (!module_.IsLoaded()) {
    // The module beside the program and no other: a search path (a build
    // tree's among them) could offer anybody's library. It runs inside the
    // service, so only root (or our user) may be able to change it.
    const std::string beside = vek::platform::JoinPath(program_folder_, kDatabaseModuleName);
    const std::string why = vek::platform::WhyFileIsNotTrusted(beside);
    if (!why.empty()) {
      CVekServiceLog::Instance().Log("SERVICE: The database module is not used: %1!s!", {why});
      return 1;
    }
    if (!module_.Load(beside)) {
      DebugOutput("SERVICE: " + module_.GetError() + "\n");
      return 1;
    }
  }
  if (!get_seed_) get_seed_ = reinterpret_cast<DllGetSeedFn>(module_.Resolve("DLL_GetSeed"));
  if (!send_key_) send_key_ = reinterpret_cast<DllSendKeyFn>(module_.Resolve("DLL_SendKey"));
  if (!service_) service_ = reinterpret_cast<DllServiceFn>(module_.Resolve("DLL_Service"));
  // All three entry points are required, because CheckCommand calls each of them without checking
  // for null.
  return get_seed_ && send_key_ && service_ ? 0 : 1;
}

std::string CSignatureCheck::GetSignerSubject(const vek::platform::CVekStagedFile& file) {
  DebugOutput("SERVICE: Checking for certificate in file " + file.OriginalPath() + "\n");
  const std::optional<std::string>& der = file.Signature();
  if (!der) {
    DebugOutput("SERVICE: No signature found on the file.\n");
    return {};
  }
  std::string subject;
  // Clearing the error queue makes ERR_peek_last_error below report this verification's failure
  // and not an older one.
  ERR_clear_error();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der->data());
  // Resources are created before any failure is handled, so the single cleanup at the end frees
  // whatever was created. Each free function accepts null.
  CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der->size()));
  X509_STORE* store = X509_STORE_new();
  // The content: the file we hold open, from its start, through a
  // descriptor of its own.
  const int fd = ::fcntl(file.Descriptor(), F_DUPFD_CLOEXEC, 3);
  BIO* content = fd >= 0 ? BIO_new_fd(fd, BIO_CLOSE) : nullptr;
  // The duplicate shares its file offset with the staged file's descriptor, so rewinding here
  // rewinds both.
  if (content) ::lseek(fd, 0, SEEK_SET);
  else if (fd >= 0) ::close(fd);
  if (!cms) {
    DebugOutput("SERVICE: No signature found on the file.\n");
  } else if (!store || !content) {
    DebugOutput("SERVICE: WinVerifyTrust failed with error 0x80004005\n");
  } else {
    if (trust_system_store_) X509_STORE_set_default_paths(store);
    // Whoever can change the CA file can vouch for any subject.
    const std::string why = vek::platform::WhyFileIsNotTrusted(ca_file_);
    // An untrusted CA file is skipped: it is logged when it exists and ignored silently when it is
    // missing. With no anchors from either source, CMS_verify fails.
    if (why.empty()) {
      X509_STORE_load_file(store, ca_file_.c_str());
    } else if (vek::platform::PathExists(ca_file_)) {
      CVekServiceLog::Instance().Log("SERVICE: The CA file is not used: %1!s!", {why});
    }
    // The chain is verified for any purpose; the signer's own certificate
    // must then be one for signing code (below).
    X509_STORE_set_purpose(store, X509_PURPOSE_ANY);
    // The content is passed as a separate BIO because the signature is detached. CMS_BINARY keeps
    // the bytes from being canonicalised as text, so the digest covers exactly the file's bytes.
    if (CMS_verify(cms, nullptr, store, content, nullptr, CMS_BINARY) == 1) {
      STACK_OF(X509)* signers = CMS_get0_signers(cms);
      if (signers && sk_X509_num(signers) > 0) {
        // Only the first signer is considered. The stack is freed without its certificates, which
        // belong to the CMS structure.
        X509* signer = sk_X509_value(signers, 0);
        if (SignsCode(signer)) {
          subject = SubjectString(X509_get_subject_name(signer));
          DebugOutput("SERVICE: File signature is OK.\n");
        } else {
          DebugOutput("SERVICE: The signer's certificate is not one for signing code.\n");
        }
      }
      sk_X509_free(signers);
    } else {
      const unsigned long error = ERR_peek_last_error();
      // A content digest mismatch is reported separately from chain and other failures. Either
      // way, subject stays empty.
      if (ERR_GET_LIB(error) == ERR_LIB_CMS && ERR_GET_REASON(error) == CMS_R_CONTENT_VERIFY_ERROR) {
        DebugOutput("SERVICE: The signature of the file is invalid\n");
      } else {
        char text[160];
        std::snprintf(text, sizeof text, "SERVICE: WinVerifyTrust failed with error 0x%.8X\n", 0x800B0109u);
        DebugOutput(text);
        DebugOutput(std::string("SERVICE: ") + ERR_error_string(error, nullptr) + "\n");
      }
    }
  }
  BIO_free(content);
  X509_STORE_free(store);
  CMS_ContentInfo_free(cms);
  return subject;
}

// Doubling apostrophes keeps the subject inside the SQL literal: O'Brien becomes 'O''Brien'. The
// module's query parser undoes exactly this doubling.
std::string CSignatureCheck::BuildQuery(const std::string& subject) {
  std::string quoted;
  for (const char c : subject) {
    if (c == '\'') quoted += "''";
    else quoted.push_back(c);
  }
  return "SELECT * FROM Certificate_Table WHERE Certificate = '" + quoted + "'";
}

void CSignatureCheck::CheckCommand(const vek::platform::CVekStagedFile& file, const std::string& command,
                                   int& result, bool& powershell) {
  auto& log = CVekServiceLog::Instance();
  if (LoadDatabaseModule() != 0) {
    result = kCheckModuleLoad;
    return;
  }
  // The match is a case-insensitive substring test over the whole command text.
  powershell = vek::platform::Contains(vek::platform::ToLower(command), "powershell");
  const std::string subject = GetSignerSubject(file);
  if (subject.empty()) {
    log.Report("SERVICE: Error: No certificate.\n");
    result = kCheckNoCertificate;
    return;
  }
  log.Log("SERVICE: Signer of %1!s!: %2!s!", {file.OriginalPath(), subject});
  // The database decides who may run what; whoever can change it could
  // list themselves.
  if (const std::string why = vek::platform::WhyFileIsNotTrusted(database_path_);
      !why.empty() && vek::platform::PathExists(database_path_)) {
    log.Log("SERVICE: The certificate database is not used: %1!s!", {why});
    result = kCheckNoMatch;
    return;
  }
  // The request is the service name text as UTF-16LE, then two zero bytes, then the query as
  // UTF-16LE, then two zero bytes. The shown module reads exactly these two terminated texts, in
  // this order.
  std::vector<unsigned char> request = vek::platform::ToWideBytes(vek::platform::ServiceNameText(service_name_, keys_));
  request.push_back(0);
  request.push_back(0);
  const auto query = vek::platform::ToWideBytes(BuildQuery(subject));
  request.insert(request.end(), query.begin(), query.end());
  request.push_back(0);
  request.push_back(0);
  std::vector<unsigned char> result_buffer(kModuleResultSize, 0);
  int result_size = kModuleResultSize;

  vek::platform::CVekBlock seed{};
  // A fresh random seed per call means an answer recorded from an earlier exchange cannot be
  // replayed.
  if (!vek::platform::SecureRandomBlock(seed)) {
    log.Report("SERVICE: No Matching keys for checking database dll.\n");
    result = kCheckModuleKeys;
    return;
  }
  get_seed_(seed.data());
  vek::platform::CVekBlock answer{};
  unsigned char* answer_pointer = answer.data();
  send_key_(&answer_pointer);
  // The module proves that it holds the same module key and IV by returning the seed transformed
  // exactly as computed here.
  const vek::platform::CVekBlock expected = vek::platform::TransformBlock(keys_.module_key, keys_.module_iv, seed);
  if (!answer_pointer || !std::equal(expected.begin(), expected.end(), answer_pointer)) {
    log.Report("SERVICE: No Matching keys for checking database dll.\n");
    result = kCheckModuleKeys;
    return;
  }
  // The module's return value becomes the result. The shown module returns 0 when the subject is
  // listed, 1 for an invalid request, 2 for no match or no readable database, and 3 when no key
  // was sent, matching the codes 0 to 3.
  result = service_(0, 1, database_path_.c_str(), 3000, static_cast<int>(request.size()), request.data(),
                    &result_size, result_buffer.data());
  // The shown module sets byte 4 to 2 whenever the buffer holds at least five bytes. Any other
  // value means it never got that far, and the result is overridden.
  if (result_buffer[4] != 2) {
    log.Report("SERVICE: Not authorized.\n");
    result = kCheckNoCertificate;
  }
}

}  // namespace vek::service

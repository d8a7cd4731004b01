// The installer service's message protocol, shared by the service, its
// clients and its database module: message framing, the 8-bit/UTF-16LE
// conversion of the messages, the six 16-byte keys and IVs with their key
// file, and the AES-128-CBC transforms built from them.
//
// Every message is one datagram of a SOCK_SEQPACKET socket: a 32-bit
// little-endian total length (this field included), a 32-bit little-endian
// identifier, then the payload. No state; every function may be called from
// any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vek::platform {

// Request and answer identifiers.
constexpr uint32_t kServiceRequestChallenge = 100;
constexpr uint32_t kServiceAnswerChallenge = 101;
constexpr uint32_t kServiceRequestCommand = 102;
constexpr uint32_t kServiceAnswerCommand = 103;
constexpr uint32_t kServiceRequestEnd = 104;
constexpr uint32_t kServiceAnswerEnd = 105;

// The largest message either side accepts. A command of a few paths and
// arguments is far smaller; anything beyond is not a request.
constexpr size_t kServiceMaxMessage = 64 * 1024;
constexpr size_t kServiceHeaderSize = 8;

// Answer codes of request 102 (never renumbered).
enum CVekServiceAnswer : int32_t {
  kServiceAnswerOk = 0,
  kServiceAnswerStartFailed = 1,
  kServiceAnswerNoCommand = 2,
  kServiceAnswerCommandMissing = 3,  // invalid command text, or the program does not exist
  kServiceAnswerNotAuthorised = 4,
  kServiceAnswerQueryInvalid = 5,
  kServiceAnswerNoCertificate = 6,
  kServiceAnswerModuleKeys = 7,
  kServiceAnswerNoSeedKey = 8,
  kServiceAnswerModuleLoad = 10,
  kServiceAnswerFileOpen = 11,
};

// The meaning of an answer code of request 102, for clients' messages.
std::string DescribeServiceAnswer(int32_t code);

// The name the service is known by, by default (socket, lock file, unit).
constexpr const char* kDefaultServiceName = "VekUpdatetoolService";

using CVekBlock = std::array<unsigned char, 16>;

// The six values built into service, clients and database module.
struct CVekServiceKeys {
  CVekBlock challenge_key{};  // challenge -> expected answer
  CVekBlock challenge_iv{};
  CVekBlock package_iv{};     // IV of the data package; also the key of the name transform
  CVekBlock name_iv{};
  CVekBlock module_key{};     // seed -> the module's answer
  CVekBlock module_iv{};
};

// The built-in values.
CVekServiceKeys BuiltInServiceKeys();

// Loads the key file at `path`: lines "name=32 hexadecimal digits" with the
// names challenge_key, challenge_iv, package_iv, name_iv, module_key,
// module_iv; each line present replaces its built-in value; blank lines and
// lines starting with '#' or ';' are skipped. A file that does not exist at
// all means the built-in values. False with `error` when the file exists
// but cannot be read, has a malformed value, or can be written by a user
// other than its owner (root or us).
bool LoadServiceKeys(const std::string& path, CVekServiceKeys& keys, std::string& error);

// AES-128-CBC without padding; `data` is filled up with zero bytes to a
// multiple of 16 first.
std::vector<unsigned char> AesCbcEncrypt(const CVekBlock& key, const CVekBlock& iv, std::vector<unsigned char> data);
std::vector<unsigned char> AesCbcDecrypt(const CVekBlock& key, const CVekBlock& iv, std::vector<unsigned char> data);
// One block through the transform (challenge -> answer, seed -> module key).
CVekBlock TransformBlock(const CVekBlock& key, const CVekBlock& iv, const CVekBlock& block);

// The name text of the database request: the service name as UTF-16LE with
// its terminating zero, zero-filled to a multiple of 16, transformed with
// key = package IV, IV = name IV; the first block as 32 upper-case hex digits.
std::string ServiceNameText(const std::string& service_name, const CVekServiceKeys& keys);

// 16 bytes from the system's secure random source; false when it fails.
bool SecureRandomBlock(CVekBlock& block);

// One parsed message.
struct CVekServiceMessage {
  uint32_t id = 0;
  std::vector<unsigned char> payload;
};

// Frames a message.
std::vector<unsigned char> EncodeServiceMessage(uint32_t id, const unsigned char* payload, size_t size);
std::vector<unsigned char> EncodeServiceMessage(uint32_t id, const std::vector<unsigned char>& payload);
// Parses one received datagram: nullopt when it is shorter than a header,
// longer than kServiceMaxMessage, or its declared length differs from what
// arrived.
std::optional<CVekServiceMessage> ParseServiceMessage(const unsigned char* data, size_t size);

// Each byte of `text` as one UTF-16LE code unit (so UTF-8 text survives the
// service's low-byte narrowing unchanged).
std::vector<unsigned char> ToWideBytes(std::string_view text);
// The low bytes of the UTF-16LE code units of `data` (the bytes at even
// offsets), zero bytes dropped.
std::string NarrowWideBytes(const unsigned char* data, size_t size);

// The socket and the clients' lock file of service `name` in `folder`.
std::string ServiceSocketPath(const std::string& folder, const std::string& name);
std::string ServiceLockPath(const std::string& folder, const std::string& name);

}  // namespace vek::platform

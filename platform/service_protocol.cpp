/*
 * Implements the service's message framing, its AES-128-CBC transforms and the key values they
 * use. Keys start as the built-in set, and LoadServiceKeys overlays the lines found in a key file
 * while refusing files that others could write. The transforms zero-fill data to whole blocks and
 * run Crypto++ CBC without padding; TransformBlock and ServiceNameText keep only the first 16
 * output bytes. EncodeServiceMessage frames messages with two little-endian 32-bit header words,
 * and ParseServiceMessage checks them against the received size.
 */
#include "platform/service_protocol.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/strings.h"

namespace vek::platform {
namespace {

// Least significant byte first: bytes 0C 00 00 00 give 12.
uint32_t ReadLe32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void AppendLe32(std::vector<unsigned char>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// Pads with zeros up to the next multiple of 16: 20 bytes become 32, 16 stay 16, and empty stays
// empty.
void ZeroFill(std::vector<unsigned char>& data) {
  const size_t rest = data.size() % 16;
  if (rest != 0) data.resize(data.size() + 16 - rest, 0);
}

}  // namespace

std::string DescribeServiceAnswer(int32_t code) {
  switch (code) {
    case kServiceAnswerOk: return "the command was run successfully";
    case kServiceAnswerStartFailed: return "the command could not be started";
    case kServiceAnswerNoCommand: return "no command was given";
    case kServiceAnswerCommandMissing: return "invalid command, or the command does not exist";
    case kServiceAnswerNotAuthorised: return "the file's signer is not authorised";
    case kServiceAnswerQueryInvalid: return "the database query was invalid";
    case kServiceAnswerNoCertificate: return "the file has no valid signature";
    case kServiceAnswerModuleKeys: return "the database module failed its key check";
    case kServiceAnswerNoSeedKey: return "the database lacks the seed-key procedure";
    case kServiceAnswerModuleLoad: return "the database module cannot be loaded";
    case kServiceAnswerFileOpen: return "the file cannot be opened";
    // Covers codes without a case, such as 9.
    default: return "unknown answer";
  }
}

// The values used wherever the key file gives no line; LoadServiceKeys starts from these.
CVekServiceKeys BuiltInServiceKeys() {
  CVekServiceKeys k;
  k.challenge_key = {0x56, 0x65, 0x6b, 0x53, 0x72, 0x76, 0x43, 0x68, 0x61, 0x6c, 0x4b, 0x65, 0x79, 0x21, 0x31, 0x07};
  k.challenge_iv = {0x3a, 0x91, 0x0c, 0x5e, 0x77, 0x12, 0xd4, 0x68, 0x2b, 0xee, 0x40, 0x9f, 0x15, 0x63, 0xa8, 0x7c};
  k.package_iv = {0xc4, 0x1f, 0x82, 0x3d, 0x69, 0xb0, 0x57, 0x0e, 0x9a, 0x26, 0xf3, 0x48, 0x71, 0xdd, 0x05, 0xbe};
  k.name_iv = {0x18, 0x7e, 0xa5, 0x42, 0xcf, 0x39, 0x60, 0xfb, 0x84, 0x0d, 0x5b, 0xe2, 0x2f, 0x96, 0x73, 0x1a};
  k.module_key = {0x56, 0x65, 0x6b, 0x44, 0x61, 0x74, 0x61, 0x62, 0x61, 0x73, 0x65, 0x4d, 0x6f, 0x64, 0x21, 0x02};
  k.module_iv = {0xe9, 0x33, 0x5c, 0x80, 0x1d, 0xa7, 0x4e, 0xf6, 0x62, 0x0b, 0xc8, 0x97, 0x3f, 0x54, 0xb1, 0x2d};
  return k;
}

bool LoadServiceKeys(const std::string& path, CVekServiceKeys& keys, std::string& error) {
  error.clear();
  keys = BuiltInServiceKeys();
  // A missing file is no error: the built-in values stand.
  if (PathMissing(path)) return true;
  struct stat st {};
  // stat follows a symlink, so the owner and mode checked are those of the target.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error = "the key file " + path + " cannot be read";
    return false;
  }
  // Whoever can change the keys can make the service accept their module.
  if ((st.st_uid != 0 && st.st_uid != ::geteuid()) || (st.st_mode & 022) != 0) {
    error = "the key file " + path + " can be changed by other users";
    return false;
  }
  const auto text = ReadWholeFile(path);
  if (!text) {
    error = "the key file " + path + " cannot be read";
    return false;
  }
  const std::pair<const char*, CVekBlock*> fields[] = {
      {"challenge_key", &keys.challenge_key}, {"challenge_iv", &keys.challenge_iv}, {"package_iv", &keys.package_iv},
      {"name_iv", &keys.name_iv},             {"module_key", &keys.module_key},     {"module_iv", &keys.module_iv}};
  // Unknown names and lines without '=' are skipped, and names compare case-insensitively. A later
  // line for the same name overrides an earlier one. On a malformed value, keys already hold the
  // lines read before it.
  for (const std::string& raw : Split(*text, '\n')) {
    const std::string line = Trim(raw);
    const size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || line[0] == ';' || eq == std::string::npos) continue;
    const std::string name = ToLower(Trim(line.substr(0, eq)));
    for (const auto& [field, target] : fields) {
      if (name != field) continue;
      // 32 hexadecimal digits decode to exactly 16 bytes; any other length is refused.
      const auto bytes = HexDecode(Trim(line.substr(eq + 1)));
      if (!bytes || bytes->size() != 16) {
        error = "the key file " + path + " has a " + name + "= line that is not 32 hexadecimal digits";
        return false;
      }
      std::copy(bytes->begin(), bytes->end(), target->begin());
    }
  }
  return true;
}

std::vector<unsigned char> AesCbcEncrypt(const CVekBlock& key, const CVekBlock& iv, std::vector<unsigned char> data) {
  ZeroFill(data);
  // Empty input stays empty and never reaches Crypto++.
  if (data.empty()) return data;
  CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption enc(key.data(), key.size(), iv.data());
  enc.ProcessData(data.data(), data.data(), data.size());
  return data;
}

std::vector<unsigned char> AesCbcDecrypt(const CVekBlock& key, const CVekBlock& iv, std::vector<unsigned char> data) {
  ZeroFill(data);
  if (data.empty()) return data;
  CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption dec(key.data(), key.size(), iv.data());
  dec.ProcessData(data.data(), data.data(), data.size());
  return data;
}

CVekBlock TransformBlock(const CVekBlock& key, const CVekBlock& iv, const CVekBlock& block) {
  // A 16-byte block needs no fill, so the output is exactly one block.
  const auto out = AesCbcEncrypt(key, iv, std::vector<unsigned char>(block.begin(), block.end()));
  CVekBlock result{};
  std::copy(out.begin(), out.begin() + 16, result.begin());
  return result;
}

std::string ServiceNameText(const std::string& service_name, const CVekServiceKeys& keys) {
  // Two zero bytes terminate the UTF-16LE text. A 20-character name gives 40 + 2 = 42 bytes,
  // filled to 48, and only the first encrypted block is printed.
  std::vector<unsigned char> wide = ToWideBytes(service_name);
  wide.push_back(0);
  wide.push_back(0);
  const auto out = AesCbcEncrypt(keys.package_iv, keys.name_iv, std::move(wide));
  return HexUpper(out.data(), 16);
}

bool SecureRandomBlock(CVekBlock& block) {
  size_t got = 0;
  while (got < block.size()) {
    // getrandom may return fewer bytes than asked, so the loop continues from got until all 16 are
    // filled; EINTR retries.
    const ssize_t n = ::getrandom(block.data() + got, block.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

std::vector<unsigned char> EncodeServiceMessage(uint32_t id, const unsigned char* payload, size_t size) {
  std::vector<unsigned char> out;
  out.reserve(kServiceHeaderSize + size);
  // The length field counts the 8-byte header too: a 4-byte payload gives 12.
  AppendLe32(out, static_cast<uint32_t>(kServiceHeaderSize + size));
  AppendLe32(out, id);
  // With size 0, payload is never read, so a null pointer is accepted.
  if (size) out.insert(out.end(), payload, payload + size);
  return out;
}

std::vector<unsigned char> EncodeServiceMessage(uint32_t id, const std::vector<unsigned char>& payload) {
  return EncodeServiceMessage(id, payload.data(), payload.size());
}

std::optional<CVekServiceMessage> ParseServiceMessage(const unsigned char* data, size_t size) {
  // The declared length must equal the received size exactly, so a truncated or padded datagram
  // fails. For example, 12 bytes whose length field says 12 yield id and a 4-byte payload.
  if (data == nullptr || size < kServiceHeaderSize || size > kServiceMaxMessage) return std::nullopt;
  if (ReadLe32(data) != size) return std::nullopt;
  CVekServiceMessage message;
  message.id = ReadLe32(data + 4);
  message.payload.assign(data + kServiceHeaderSize, data + size);
  return message;
}

std::vector<unsigned char> ToWideBytes(std::string_view text) {
  std::vector<unsigned char> out;
  out.reserve(text.size() * 2);
  for (const char c : text) {
    // 'A' becomes 41 00; a UTF-8 multibyte sequence becomes one code unit per byte.
    out.push_back(static_cast<unsigned char>(c));
    out.push_back(0);
  }
  return out;
}

std::string NarrowWideBytes(const unsigned char* data, size_t size) {
  std::string out;
  // Reads only the even offsets; with an odd size the last byte still sits at an even index. High
  // bytes are ignored, and zero low bytes are dropped rather than ending the text.
  for (size_t i = 0; i < size; i += 2) {
    if (data[i] != 0) out.push_back(static_cast<char>(data[i]));
  }
  return out;
}

std::string ServiceSocketPath(const std::string& folder, const std::string& name) { return JoinPath(folder, name); }
std::string ServiceLockPath(const std::string& folder, const std::string& name) {
  // The lock file sits beside the socket, named "mutex" followed by the service name.
  return JoinPath(folder, "mutex" + name);
}

}  // namespace vek::platform

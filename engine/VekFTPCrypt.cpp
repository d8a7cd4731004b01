#include "engine/VekFTPCrypt.h"

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "platform/context.h"
#include "platform/debug.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/strings.h"

namespace {

using vek::platform::CVekFile;

// Built-in key material, assembled at run time from byte constants. It is the
// default of the key file setting; every part of the system uses the same
// pair unless an administrator installs a key file.
void BuiltInKey(CVekFTPCrypt::Key& key, CVekFTPCrypt::Key& iv) {
  static constexpr unsigned char kKeyParts[4][4] = {
      {0x56, 0x65, 0x6B, 0x55}, {0x70, 0x64, 0x21, 0x4B}, {0x9E, 0x13, 0x5A, 0xC2}, {0x3D, 0x71, 0xE8, 0x04}};
  static constexpr unsigned char kIvParts[4][4] = {
      {0x11, 0x8F, 0x2C, 0x63}, {0xA4, 0x07, 0xD9, 0x5B}, {0x36, 0xE1, 0x72, 0x0D}, {0xC8, 0x4E, 0x95, 0x2A}};
  for (size_t i = 0; i < 16; ++i) {
    key[i] = kKeyParts[i / 4][i % 4];
    iv[i] = kIvParts[i / 4][i % 4];
  }
}

// One chunk buffer per call, zeroed so that padding bytes are zero.
std::unique_ptr<unsigned char[]> NewChunkBuffer() {
  return std::unique_ptr<unsigned char[]>(new unsigned char[CVekFTPCrypt::kChunkSize]());
}

}  // namespace

CVekFTPCrypt::CVekFTPCrypt() { LoadKeyMaterial(m_Key, m_IV); }
CVekFTPCrypt::CVekFTPCrypt(const Key& key, const Key& iv) : m_Key(key), m_IV(iv) {}
CVekFTPCrypt::~CVekFTPCrypt() = default;

std::string CVekFTPCrypt::GetKeyFilePath() {
  return vek::platform::CVekContext::Current()->GetKeyFilePath();
}

bool CVekFTPCrypt::LoadKeyMaterial(Key& key, Key& iv) {
  BuiltInKey(key, iv);
  const std::string path = GetKeyFilePath();
  if (!vek::platform::PathExists(path)) return false;
  auto text = vek::platform::ReadWholeFile(path);
  if (!text) {
    vek::platform::DebugOutput("Crypt: cannot read key file " + path + ", using the built-in key\n");
    return false;
  }
  Key k{}, v{};
  bool have_key = false, have_iv = false;
  for (const std::string& raw : vek::platform::Split(*text, '\n')) {
    const std::string line = vek::platform::Trim(raw);
    const size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || line[0] == ';' || eq == std::string::npos) continue;
    const std::string name = vek::platform::ToLower(vek::platform::Trim(line.substr(0, eq)));
    const auto bytes = vek::platform::HexDecode(vek::platform::Trim(line.substr(eq + 1)));
    if (!bytes || bytes->size() != 16) continue;
    if (name == "key") { std::copy(bytes->begin(), bytes->end(), k.begin()); have_key = true; }
    if (name == "iv") { std::copy(bytes->begin(), bytes->end(), v.begin()); have_iv = true; }
  }
  if (!have_key || !have_iv) {
    vek::platform::DebugOutput("Crypt: key file " + path + " lacks a valid key= or iv= line, using the built-in key\n");
    return false;
  }
  key = k;
  iv = v;
  return true;
}

int CVekFTPCrypt::AESencrypt(unsigned char* buffer, size_t length) {
  if (length % CryptoPP::AES::BLOCKSIZE != 0) return 0;
  try {
    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption enc(m_Key.data(), m_Key.size(), m_IV.data());
    enc.ProcessData(buffer, buffer, length);
    return 1;
  } catch (...) {
    return 0;
  }
}

int CVekFTPCrypt::AESdecrypt(unsigned char* buffer, size_t length) {
  if (length % CryptoPP::AES::BLOCKSIZE != 0) return 0;
  try {
    CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption dec(m_Key.data(), m_Key.size(), m_IV.data());
    dec.ProcessData(buffer, buffer, length);
    return 1;
  } catch (...) {
    return 0;
  }
}

int CVekFTPCrypt::EncryptStream(CVekFile& in, CVekFile& out) {
  const auto size = in.Size();
  if (!size) return kCannotOpen;
  unsigned char header[kHeaderSize];
  for (size_t i = 0; i < kHeaderSize; ++i) header[i] = static_cast<unsigned char>(*size >> (8 * i));
  if (!out.WriteAll(header, kHeaderSize)) return kCryptFailed;
  auto buffer = NewChunkBuffer();
  for (;;) {
    size_t got = 0;
    if (!in.ReadFully(buffer.get(), kChunkSize, got)) return kCryptFailed;
    if (got == 0) break;
    const size_t padded = (got + 15) / 16 * 16;
    std::fill(buffer.get() + got, buffer.get() + padded, 0);
    if (!AESencrypt(buffer.get(), padded)) return kCryptFailed;
    if (!out.WriteAll(buffer.get(), padded)) return kCryptFailed;
    if (got < kChunkSize) break;
  }
  return kOk;
}

int CVekFTPCrypt::EnCryptFile(const std::string& source, const std::string& target) {
  if (source.empty()) return kSourceEmpty;
  if (target.empty()) return kTargetEmpty;
  CVekFile in;
  if (!in.Open(source, CVekFile::Mode::kRead)) return kCannotOpen;

  // In place: write beside the source and rename over it at the end, so the
  // source is never truncated while it is being read.
  const bool in_place = source == target || vek::platform::IsSameFile(source, target);
  std::string out_path = target;
  if (in_place) {
    const std::string dir = vek::platform::DirectoryOf(target);
    out_path = vek::platform::CreateUniqueFile(dir.empty() ? "." : dir, "." + vek::platform::FileNameOf(target) + ".enc.");
    if (out_path.empty()) return kCannotOpen;
  }
  CVekFile out;
  if (!out.Open(out_path, CVekFile::Mode::kWriteTruncate)) {
    if (in_place) vek::platform::RemoveFile(out_path);
    return kCannotOpen;
  }
  int result = EncryptStream(in, out);
  if (!out.Close() && result == kOk) result = kCryptFailed;
  if (in_place) {
    if (result == kOk && !vek::platform::RenameFile(out_path, target)) result = kCannotOpen;
    if (result != kOk) vek::platform::RemoveFile(out_path);
  }
  return result;
}

int CVekFTPCrypt::DeCryptFile(const std::string& source, const std::string& target) {
  if (source.empty()) return kSourceEmpty;
  if (target.empty()) return kTargetEmpty;
  CVekFile in;
  if (!in.Open(source, CVekFile::Mode::kRead)) return kCannotOpen;
  const uint64_t file_size = in.Size().value_or(0);

  // In place (also when two spellings name one file): decrypt into
  // target + "_", then replace the source.
  const bool in_place = source == target || vek::platform::IsSameFile(source, target);
  const std::string out_path = in_place ? target + "_" : target;
  vek::platform::RemoveFile(out_path);
  CVekFile out;
  if (!out.Open(out_path, CVekFile::Mode::kWriteTruncate)) return kCannotOpen;

  int result = kOk;
  unsigned char header[kHeaderSize];
  size_t got = 0;
  uint64_t remaining = 0;
  if (!in.ReadFully(header, kHeaderSize, got) || got != kHeaderSize) {
    result = kCryptFailed;
  } else {
    for (size_t i = 0; i < kHeaderSize; ++i) remaining |= static_cast<uint64_t>(header[i]) << (8 * i);
    // The stored length must fit in what the file holds after its header.
    if (remaining > file_size - kHeaderSize) result = kCryptFailed;
  }
  auto buffer = NewChunkBuffer();
  while (result == kOk && remaining > 0) {
    if (!in.ReadFully(buffer.get(), kChunkSize, got)) { result = kCryptFailed; break; }
    // Fewer bytes than announced, or a torn block: the file is damaged.
    if (got == 0 || got % 16 != 0 || !AESdecrypt(buffer.get(), got)) { result = kCryptFailed; break; }
    const size_t write = remaining < got ? static_cast<size_t>(remaining) : got;
    if (!out.WriteAll(buffer.get(), write)) { result = kCryptFailed; break; }
    remaining -= write;
  }
  if (!out.Close() && result == kOk) result = kCryptFailed;
  in.Close();
  if (result == kOk && in_place && !vek::platform::RenameFile(out_path, target)) result = kCannotOpen;
  return result;
}

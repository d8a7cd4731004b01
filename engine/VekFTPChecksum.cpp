/*
 * Computes a file's MD5 as upper-case hex, either by opening a path itself or from a file already
 * held open. Both overloads feed the bytes into one Crypto++ MD5 object and turn the digest into
 * text only after every read succeeded, so a failed read leaves the caller's string untouched.
 */
#include "engine/VekFTPChecksum.h"

// Crypto++ declares MD5 in its Weak namespace only when this macro is defined before the header.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>

#include <vector>

#include "platform/files.h"
#include "platform/landing.h"
#include "platform/strings.h"

CVekFTPChecksum::~CVekFTPChecksum() = default;

int CVekFTPChecksum::CalculateMD5(const std::string& path, std::string& checksum) const {
  if (!vek::platform::FileExists(path)) return kNoFile;
  vek::platform::CVekFile file;
  if (!file.Open(path, vek::platform::CVekFile::Mode::kRead)) return kCannotRead;
  CryptoPP::Weak::MD5 md5;
  std::vector<unsigned char> buffer(kChunkSize);
  for (;;) {
    size_t got = 0;
    if (!file.ReadFully(buffer.data(), buffer.size(), got)) return kCannotRead;
    md5.Update(buffer.data(), got);
    // A short read means end of file; a file whose size is an exact multiple of kChunkSize needs
    // one more pass, which reads zero bytes and updates with nothing.
    if (got < buffer.size()) break;
  }
  unsigned char digest[CryptoPP::Weak::MD5::DIGESTSIZE];
  md5.Final(digest);
  checksum = vek::platform::HexUpper(digest, sizeof digest);
  return kOk;
}

int CVekFTPChecksum::CalculateMD5(const vek::platform::CVekPinnedFile& file, std::string& checksum) const {
  CryptoPP::Weak::MD5 md5;
  if (!file.ReadAll([&md5](const unsigned char* data, size_t size) { md5.Update(data, size); })) return kCannotRead;
  unsigned char digest[CryptoPP::Weak::MD5::DIGESTSIZE];
  md5.Final(digest);
  checksum = vek::platform::HexUpper(digest, sizeof digest);
  return kOk;
}

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/files.h"

// Whole-file encryption in the system's encrypted-file layout:
//
//   offset 0, 8 bytes : length of the plain file, unsigned, little-endian
//   offset 8          : the plain bytes in chunks of 131 072 bytes, each
//                       encrypted on its own with AES-128-CBC under the key
//                       and IV (the chain restarts at every chunk); the last
//                       chunk is zero-padded to a multiple of 16 bytes.
//
// The key and IV come from the key file (see CVekFTPCrypt::LoadKeyMaterial),
// or the built-in pair when there is none. Every reader and writer of
// encrypted files goes through CVekUpdateUtils::EncryptFileW / DecryptFileW.
// Objects are not shared between threads; each call works in constant memory.
class CVekFTPCrypt {
 public:
  // Result codes of EnCryptFile / DeCryptFile. Never renumbered.
  static constexpr int kOk = 0;
  static constexpr int kSourceEmpty = 1;
  static constexpr int kTargetEmpty = 2;
  static constexpr int kCannotOpen = 3;
  static constexpr int kCryptFailed = 4;

  static constexpr size_t kChunkSize = 131072;
  static constexpr size_t kHeaderSize = 8;

  using Key = std::array<unsigned char, 16>;

  // Loads the configured key material (or the built-in pair).
  CVekFTPCrypt();
  CVekFTPCrypt(const Key& key, const Key& iv);
  CVekFTPCrypt(const CVekFTPCrypt&) = default;
  CVekFTPCrypt& operator=(const CVekFTPCrypt&) = default;
  virtual ~CVekFTPCrypt();

  int EnCryptFile(const std::string& source, const std::string& target);
  int DeCryptFile(const std::string& source, const std::string& target);

  // The key file: $VEK_CRYPT_KEY_FILE if set, else
  // <common application data>/Varnholt/crypt.key. It holds two lines
  // "key=<32 hex digits>" and "iv=<32 hex digits>".
  static std::string GetKeyFilePath();
  // Reads the key file. Without a key file the built-in pair is used; a key
  // file that cannot be read or parsed is reported on the debug sink and the
  // built-in pair is used as well. Returns true when the key file was used.
  static bool LoadKeyMaterial(Key& key, Key& iv);

 private:
  // Encrypt/decrypt `length` bytes in place as one CBC run from the IV.
  // 1 on success, 0 on failure (decryption of a length that is not a
  // multiple of 16 fails at once).
  int AESencrypt(unsigned char* buffer, size_t length);
  int AESdecrypt(unsigned char* buffer, size_t length);

  int EncryptStream(vek::platform::CVekFile& in, vek::platform::CVekFile& out);

  Key m_Key{};
  Key m_IV{};
};

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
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
// The key and IV come from the key source of the current context: a fixed
// pair, else the key file (see CVekFTPCrypt::LoadKeyMaterial), else - when
// there is no key file at all - the built-in pair. A key file that exists but
// cannot be used is an error: nothing is encrypted or decrypted then (result
// kCannotOpen, the reason in GetKeyError()), never with another key.
//
// Files: a source must be a regular file (a FIFO or device is refused, never
// waited on). A target path is never opened: the result is written to a new
// file made exclusively beside it and renamed over it on success, so a
// failed run leaves the target (file, folder or link) as it was, a link at
// the target is replaced rather than followed, and access rights change
// only on the file the call created (0644; 0755 when the replaced file was
// executable by its owner; or the mode the caller names, which the file has
// from its creation on).
// Every reader and writer of encrypted files goes through
// CVekUpdateUtils::EncryptFileW / DecryptFileW, the open-file form of
// DeCryptFile or DeCryptToMemory. Objects are not shared between threads;
// each call but DeCryptToMemory works in constant memory.
//
// Since every chunk is a CBC run of its own, the path forms share a large
// file's chunks out among worker threads (one per processor, at most
// kMaxWorkers), each reading and writing its chunks at their own positions;
// the bytes written are the same as one thread's. There, a source that
// shrinks while it is encrypted is a failure (kCryptFailed), and bytes
// appended meanwhile are left out (the length in the header holds).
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
  // Worker threads at most, and the chunks a file needs before more than one
  // thread works on it.
  static constexpr unsigned kMaxWorkers = 4;
  static constexpr uint64_t kParallelMinChunks = 8;

  using Key = std::array<unsigned char, 16>;

  // Loads the configured key material (see above).
  CVekFTPCrypt();
  CVekFTPCrypt(const Key& key, const Key& iv);
  CVekFTPCrypt(const CVekFTPCrypt&) = default;
  CVekFTPCrypt& operator=(const CVekFTPCrypt&) = default;
  virtual ~CVekFTPCrypt();

  int EnCryptFile(const std::string& source, const std::string& target, std::optional<uint32_t> mode = std::nullopt);
  int DeCryptFile(const std::string& source, const std::string& target);
  // Decrypts into a file the caller created and holds open (a private
  // temporary copy): written from its start, mode left as it is.
  int DeCryptFile(const std::string& source, vek::platform::CVekFile& target);
  // Decrypts a file of at most `max_file_bytes` bytes into `plain` (replaced;
  // emptied on failure), with no file written. A larger file is kCannotOpen
  // before anything of it is read.
  int DeCryptToMemory(const std::string& source, std::string& plain, uint64_t max_file_bytes);

  // Threads of the path forms: 0 (the default) one per processor for files
  // of kParallelMinChunks chunks or more, else one; 1 always one (the serial
  // path); n > 1 always n, whatever the size.
  void SetWorkers(unsigned workers) { m_nWorkers = workers; }

  // Why the key material of this object cannot be used ("" when it can).
  const std::string& GetKeyError() const { return m_strKeyError; }

  // The key file of the current context: $VEK_CRYPT_KEY_FILE if set, else
  // <machine data>/Varnholt/crypt.key (machine data: $VEK_PROGRAMDATA, else
  // /var/lib, whoever runs the tool). It holds two lines
  // "key=<32 hex digits>" and "iv=<32 hex digits>".
  static std::string GetKeyFilePath();
  // Loads the key material: the context's fixed pair, else the key file,
  // else (no key file at all) the built-in pair. False, with the reason in
  // `error`, when a key file exists but cannot be used (unreadable, a folder,
  // a key= or iv= line missing or not 32 hex digits); `key` and `iv` must
  // not be used then.
  static bool LoadKeyMaterial(Key& key, Key& iv, std::string& error);
  // The same; true only when the key file or a fixed pair was used (false
  // for the built-in pair and for an unusable key file).
  static bool LoadKeyMaterial(Key& key, Key& iv);

 private:
  // Encrypt/decrypt `length` bytes in place as one CBC run from the IV.
  // 1 on success, 0 on failure (decryption of a length that is not a
  // multiple of 16 fails at once).
  int AESencrypt(unsigned char* buffer, size_t length);
  int AESdecrypt(unsigned char* buffer, size_t length);

  int EncryptStream(vek::platform::CVekFile& in, vek::platform::CVekFile& out);
  int DecryptStream(vek::platform::CVekFile& in, vek::platform::CVekFile& out);
  // The same with `workers` threads, each chunk read and written at its own
  // position (the file positions are not used).
  int EncryptChunks(vek::platform::CVekFile& in, vek::platform::CVekFile& out, uint64_t size, unsigned workers);
  int DecryptChunks(vek::platform::CVekFile& in, vek::platform::CVekFile& out, unsigned workers);
  // The threads for a file of `chunks` chunks (see SetWorkers).
  unsigned WorkersFor(uint64_t chunks) const;
  // Runs `write` on a new file beside `target` and renames it over `target`
  // when it succeeds (see above).
  template <typename Write>
  int WriteBeside(const std::string& target, Write write, std::optional<uint32_t> mode = std::nullopt);
  // Opens a source: kSourceEmpty, kCannotOpen or kOk.
  int OpenSource(const std::string& source, vek::platform::CVekFile& in) const;

  Key m_Key{};
  Key m_IV{};
  std::string m_strKeyError;
  unsigned m_nWorkers = 0;
};

#pragma once

#include <cstddef>
#include <string>

namespace vek::platform {
class CVekPinnedFile;
}

// The MD5 of a file as the system writes checksums: 32 hexadecimal digits in
// upper case, no separators. The file is streamed in chunks (constant
// memory) and read without locking it, so other processes may read and
// write it meanwhile. No state: objects may be copied freely and used from
// any thread.
class CVekFTPChecksum {
 public:
  // Result codes of CalculateMD5. Never renumbered; 2 stays free for the
  // "checksum differs" result of CVekUpdateUtils::CheckConsistency.
  static constexpr int kOk = 0;
  static constexpr int kNoFile = 1;
  static constexpr int kCannotRead = 3;

  static constexpr size_t kChunkSize = 1 << 20;

  CVekFTPChecksum() = default;
  CVekFTPChecksum(const CVekFTPChecksum&) = default;
  CVekFTPChecksum& operator=(const CVekFTPChecksum&) = default;
  virtual ~CVekFTPChecksum();

  // kOk with the checksum text stored in `checksum`; kNoFile when no regular
  // file exists at `path`; kCannotRead when it exists but cannot be opened
  // or read to its end. `checksum` is unchanged unless the result is kOk.
  int CalculateMD5(const std::string& path, std::string& checksum) const;
  // The same for a file held open (from its start): kOk or kCannotRead.
  int CalculateMD5(const vek::platform::CVekPinnedFile& file, std::string& checksum) const;
};

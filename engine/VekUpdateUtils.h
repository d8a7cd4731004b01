// Static helpers shared by the engine and the other libraries: file
// encryption entry points and access rights; versions, installed products,
// setup execution, the tool's registry key, drives and checksums follow.
// Holds no state; every function may be called from any thread.
#pragma once

#include <cstdint>
#include <string>

class CVekUpdateUtils {
 public:
  // Decrypt/encrypt `source` into `target` (one path: in place) with
  // CVekFTPCrypt, then open the target to every local user whatever the
  // outcome. Returns the CVekFTPCrypt result code (0..4).
  static int32_t DecryptFileW(const std::string& source, const std::string& target);
  static int32_t DecryptFileW(const std::string& path);
  static int32_t EncryptFileW(const std::string& source, const std::string& target);
  static int32_t EncryptFileW(const std::string& path);

  // Everyone may read the file, only its owner may write it (0644, 0755 for
  // executables and folders). Failures are ignored.
  static void SetFileAccessEveryone(const std::string& path);
};

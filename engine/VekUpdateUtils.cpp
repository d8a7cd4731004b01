#include "engine/VekUpdateUtils.h"

#include "engine/VekFTPCrypt.h"
#include "platform/files.h"

int32_t CVekUpdateUtils::DecryptFileW(const std::string& source, const std::string& target) {
  CVekFTPCrypt crypt;
  const int result = crypt.DeCryptFile(source, target);
  SetFileAccessEveryone(target);
  return result;
}

int32_t CVekUpdateUtils::DecryptFileW(const std::string& path) { return DecryptFileW(path, path); }

int32_t CVekUpdateUtils::EncryptFileW(const std::string& source, const std::string& target) {
  CVekFTPCrypt crypt;
  const int result = crypt.EnCryptFile(source, target);
  SetFileAccessEveryone(target);
  return result;
}

int32_t CVekUpdateUtils::EncryptFileW(const std::string& path) { return EncryptFileW(path, path); }

void CVekUpdateUtils::SetFileAccessEveryone(const std::string& path) {
  vek::platform::OpenReadAccessForEveryone(path);
}

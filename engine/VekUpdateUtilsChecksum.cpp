// CVekUpdateUtils: file verification and the checksum file of a download
// folder.
#include "engine/VekFTPChecksum.h"
#include "engine/VekUpdateUtils.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/paths.h"

namespace {

constexpr const char* kChecksumFileName = "Checksum.md5";
constexpr const char* kChecksumSection = "INSTALLERS";
// The manifest's switch for "do not verify this file".
constexpr const char* kNoChecksum = "NO";
// Longest entry value that is read; anything beyond is cut off.
constexpr size_t kMaxChecksumChars = 127;

// The first `count` code points of a UTF-8 text.
std::string FirstCharacters(const std::string& text, size_t count) {
  size_t pos = 0;
  for (size_t n = 0; n < count && pos < text.size(); ++n) {
    ++pos;
    while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
  }
  return text.substr(0, pos);
}

}  // namespace

int32_t CVekUpdateUtils::CheckConsistency(const std::string& path, const std::string& checksum) {
  std::string copy = checksum;
  return CheckConsistency(path, copy);
}

int32_t CVekUpdateUtils::CheckConsistency(const std::string& path, std::string& checksum) {
  if (checksum == kNoChecksum) return 0;
  std::string computed;
  const int result = CVekFTPChecksum().CalculateMD5(path, computed);
  if (result != CVekFTPChecksum::kOk) return result;
  if (computed != checksum) {
    checksum = computed;
    return 2;
  }
  return 0;
}

int CVekUpdateUtils::ReadChecksumFile(const std::string& directory, const std::string& filename,
                                      const std::string& checksum) {
  const std::string path = vek::platform::JoinPath(directory, kChecksumFileName);
  // A file without an entry is not recorded, whatever the expected text
  // (also an empty one): a missing or unreadable checksum file fails every
  // lookup.
  const auto recorded = vek::platform::CVekIniFile::GetValue(path, kChecksumSection, filename);
  if (!recorded) return 0;
  return FirstCharacters(*recorded, kMaxChecksumChars) == checksum ? 1 : 0;
}

void CVekUpdateUtils::WriteChecksumFile(const std::string& directory, const std::string& filename,
                                        const std::string& checksum) {
  const std::string path = vek::platform::JoinPath(directory, kChecksumFileName);
  vek::platform::CVekIniFile::SetValue(path, kChecksumSection, filename, checksum);
}

void CVekUpdateUtils::RemoveChecksumFileEntry(const std::string& directory, const std::string& filename) {
  const std::string path = vek::platform::JoinPath(directory, kChecksumFileName);
  if (!vek::platform::FileExists(path)) return;
  vek::platform::CVekIniFile::DeleteKey(path, kChecksumSection, filename);
}

int CVekUpdateUtils::IsInstallerDownloaded(const std::string& full_path) {
  return vek::platform::FileExists(full_path) ? 1 : 0;
}

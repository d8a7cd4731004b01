/*
 * Checks names taken from manifests before they become local paths. A component name may hold
 * subfolders, but it may not start with a separator, hold a NUL or contain a dot segment.
 * Installer and part file names must pass the platform's file-name and INI-key checks and avoid
 * reserved names. ManifestRelativePath builds a forward-slash relative path from checked names.
 */
#include "engine/VekPathGuard.h"

#include <string>

#include "engine/VekComponent.h"
#include "engine/VekInstaller.h"
#include "engine/VekPart.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/strings.h"

namespace {

// Splits on both slash kinds, and runs one past the end so the last segment is checked too;
// "a/../b" returns true, while "a..b" is a single segment and passes.
bool HasDotSegment(std::string_view path) {
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      const std::string_view segment = path.substr(start, i - start);
      if (segment == "." || segment == "..") return true;
      start = i + 1;
    }
  }
  return false;
}

}  // namespace

bool IsSafeComponentName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  if (name.find('\0') != std::string_view::npos) return false;
  return !HasDotSegment(name);
}

bool IsSafeInstallerFileName(std::string_view name) {
  constexpr std::string_view kLockSuffix = ".lock";
  if (!vek::platform::IsSafeFileName(name) || !vek::platform::CVekIniFile::IsWritableKey(name)) return false;
  // Reserved names, compared without case: "Checksum.md5" and any name ending in ".lock".
  if (vek::platform::EqualsNoCase(name, "Checksum.md5")) return false;
  return !(name.size() >= kLockSuffix.size() &&
           vek::platform::EqualsNoCase(name.substr(name.size() - kLockSuffix.size()), kLockSuffix));
}

bool HasSafeNames(const CVekInstaller& installer) {
  if (!IsSafeInstallerFileName(installer.GetFilename())) return false;
  for (const CVekPart* part : installer.GetParts()) {
    // Null part entries are skipped, not refused.
    if (part && !IsSafeInstallerFileName(part->GetFileName())) return false;
  }
  if (const CVekComponent* parent = installer.GetParentComponent()) {
    if (!IsSafeComponentName(parent->GetName())) return false;
  }
  return installer.GetPath().find('\0') == std::string::npos && !HasDotSegment(installer.GetPath());
}

std::optional<std::string> ManifestRelativePath(std::string_view component_name, std::string_view file_name) {
  if (!component_name.empty() && !IsSafeComponentName(component_name)) return std::nullopt;
  if (!file_name.empty() && !IsSafeInstallerFileName(file_name)) return std::nullopt;
  std::string out;
  size_t start = 0;
  // Rebuilds the component name with '/' between non-empty segments, so "A\B//C" becomes "A/B/C",
  // and a passing file name is appended after one more '/'.
  for (size_t i = 0; i <= component_name.size(); ++i) {
    if (i < component_name.size() && component_name[i] != '/' && component_name[i] != '\\') continue;
    if (i > start) {
      if (!out.empty()) out += '/';
      out.append(component_name.substr(start, i - start));
    }
    start = i + 1;
  }
  if (!file_name.empty()) {
    if (!out.empty()) out += '/';
    out.append(file_name);
  }
  return out;
}

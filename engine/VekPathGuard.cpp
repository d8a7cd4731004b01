#include "engine/VekPathGuard.h"

#include <string>

#include "engine/VekComponent.h"
#include "engine/VekInstaller.h"
#include "engine/VekPart.h"
#include "platform/paths.h"

namespace {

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

bool IsSafeInstallerFileName(std::string_view name) { return vek::platform::IsSafeFileName(name); }

bool HasSafeNames(const CVekInstaller& installer) {
  if (!IsSafeInstallerFileName(installer.GetFilename())) return false;
  for (const CVekPart* part : installer.GetParts()) {
    if (part && !IsSafeInstallerFileName(part->GetFileName())) return false;
  }
  if (const CVekComponent* parent = installer.GetParentComponent()) {
    if (!IsSafeComponentName(parent->GetName())) return false;
  }
  return installer.GetPath().find('\0') == std::string::npos && !HasDotSegment(installer.GetPath());
}

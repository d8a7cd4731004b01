/*
 * Implements the path helpers as plain string operations on '/', takes the well-known folders from
 * the current CVekContext, and locates the running program through /proc/self/exe. Companion and
 * data folders are that program folder joined with relative tails fixed at build time, normalised
 * lexically and kept only when they exist.
 */
#include "platform/paths.h"

#include "platform/context.h"
#include "platform/files.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

// Where an installation puts things, relative to its programs (set by the
// build from the install layout).
#ifndef VEK_PROGRAM_TO_PRIVATE_DIR
#define VEK_PROGRAM_TO_PRIVATE_DIR "../lib/vekupdatetool"
#endif
#ifndef VEK_PROGRAM_TO_DATA_DIR
#define VEK_PROGRAM_TO_DATA_DIR "../share/vekupdatetool"
#endif
#ifndef VEK_PRIVATE_TO_DATA_DIR
#define VEK_PRIVATE_TO_DATA_DIR "../../share/vekupdatetool"
#endif

namespace vek::platform {

std::string MakeNative(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', kPathSeparator);
  return out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  std::string out(a);
  // Example: JoinPath("a/", "b") and JoinPath("a", "b") both give "a/b"; a leading separator in b
  // is not removed.
  if (out.back() != kPathSeparator) out.push_back(kPathSeparator);
  out.append(b);
  return out;
}

std::string FileNameOf(std::string_view path) {
  const size_t pos = path.rfind(kPathSeparator);
  return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

std::string DirectoryOf(std::string_view path) {
  const size_t pos = path.rfind(kPathSeparator);
  if (pos == std::string_view::npos) return {};
  // A separator at position 0 means the parent is the root, so "/x" gives "/" rather than "".
  if (pos == 0) return std::string(kPathSeparatorString);
  return std::string(path.substr(0, pos));
}

std::string StripTrailingSeparators(std::string_view path) {
  std::string out(path);
  while (out.size() > 1 && out.back() == kPathSeparator) out.pop_back();
  return out;
}

bool IsAbsolutePath(std::string_view path) { return !path.empty() && path.front() == kPathSeparator; }

std::string MakeAbsolute(std::string_view path) {
  if (path.empty()) return {};
  std::error_code ec;
  std::filesystem::path p(path);
  if (!p.is_absolute()) {
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) return std::string(path);
    p = cwd / p;
  }
  // Example: "/a/b/.." normalises to "/a/", and the strip gives "/a".
  std::string out = p.lexically_normal().string();
  return StripTrailingSeparators(out);
}

bool IsSafeFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length 3 keeps the NUL inside the set of forbidden characters; a literal alone
  // would end at it.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string GetTempFolder() { return CVekContext::Current()->GetTempFolder(); }

std::string GetCommonAppDataFolder() { return CVekContext::Current()->GetCommonAppDataFolder(); }

std::string GetProgramDirectory() {
  char buf[PATH_MAX];
  // readlink writes no terminating NUL, so the view is bounded by the returned count n.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return {};
  return DirectoryOf(std::string_view(buf, static_cast<size_t>(n)));
}

namespace {

// `base` joined with the relative `tail`, normalised; "" when no such folder exists.
std::string ExistingFolder(const std::string& base, std::string_view tail) {
  if (base.empty()) return {};
  const std::string folder =
      StripTrailingSeparators(std::filesystem::path(JoinPath(base, tail)).lexically_normal().string());
  return DirectoryExists(folder) ? folder : std::string();
}

}  // namespace

std::vector<std::string> GetProgramFolders() {
  std::vector<std::string> folders;
  const std::string program = GetProgramDirectory();
  if (program.empty()) return folders;
  folders.push_back(program);
  // The private folder is kept only when it exists and differs from the program folder, so it is
  // never listed twice.
  if (std::string private_folder = ExistingFolder(program, VEK_PROGRAM_TO_PRIVATE_DIR);
      !private_folder.empty() && private_folder != program) {
    folders.push_back(std::move(private_folder));
  }
  return folders;
}

std::string FindBesideProgram(std::string_view name) {
  // Names such as "../x" are refused, so the search cannot leave the listed folders.
  if (!IsSafeFileName(name)) return {};
  for (const std::string& folder : GetProgramFolders()) {
    if (FileExists(JoinPath(folder, name))) return folder;
  }
  return {};
}

std::string GetInstalledDataFolder() {
  const std::string program = GetProgramDirectory();
  // Tried in order, first relative to <prefix>/bin, then relative to the private folder; the first
  // that exists wins, and an empty program folder gives "".
  constexpr std::string_view kTails[] = {VEK_PROGRAM_TO_DATA_DIR, VEK_PRIVATE_TO_DATA_DIR};
  for (const std::string_view tail : kTails) {
    if (std::string folder = ExistingFolder(program, tail); !folder.empty()) return folder;
  }
  return {};
}

}  // namespace vek::platform

#include "platform/paths.h"

#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace vek::platform {

std::string MakeNative(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', kPathSeparator);
  return out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  std::string out(a);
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
  if (pos == 0) return std::string(kPathSeparatorString);
  return std::string(path.substr(0, pos));
}

std::string StripTrailingSeparators(std::string_view path) {
  std::string out(path);
  while (out.size() > 1 && out.back() == kPathSeparator) out.pop_back();
  return out;
}

bool IsAbsolutePath(std::string_view path) { return !path.empty() && path.front() == kPathSeparator; }

bool IsSafeFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

static std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string GetTempFolder() {
  if (auto t = Env("TEMP"); !t.empty()) return StripTrailingSeparators(t);
  if (auto t = Env("XDG_RUNTIME_DIR"); !t.empty()) return StripTrailingSeparators(t);
  const uid_t uid = ::getuid();
  const std::string dir = "/tmp/vek-" + std::to_string(uid);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat st {};
  // lstat: a link planted by another user must not redirect our files.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid ||
      (st.st_mode & 077) != 0) {
    return {};
  }
  return dir;
}

std::string GetCommonAppDataFolder() {
  if (auto v = Env("VEK_PROGRAMDATA"); !v.empty()) return StripTrailingSeparators(v);
  if (::geteuid() == 0) return "/var/lib";
  if (auto v = Env("XDG_DATA_HOME"); !v.empty()) return StripTrailingSeparators(v);
  std::string home = Env("HOME");
  if (home.empty()) {
    if (const passwd* pw = ::getpwuid(::getuid())) home = pw->pw_dir;
  }
  return JoinPath(home, ".local/share");
}

std::string GetProgramDirectory() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return {};
  return DirectoryOf(std::string_view(buf, static_cast<size_t>(n)));
}

}  // namespace vek::platform

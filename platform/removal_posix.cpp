#include "platform/removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/paths.h"
#include "platform/posix_io.h"
#include "platform/strings.h"

namespace vek::platform {

namespace {

// A folder below the root: opened only when it is a real folder.
constexpr int kFolderBelow = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Deeper trees are left in part (each level holds a descriptor).
constexpr int kMaxDepth = 256;

CVekRemoval FromErrno(int error) {
  if (error == ENOENT) return CVekRemoval::kMissing;
  // O_NOFOLLOW on a link gives ELOOP; O_DIRECTORY on a file ENOTDIR.
  if (error == ELOOP || error == ENOTDIR) return CVekRemoval::kRefused;
  return CVekRemoval::kFailed;
}

// The parts of `relative`; false for an empty path or one with "." or ".."
// parts (they would not stay below the root).
bool PartsOf(const std::string& relative, std::vector<std::string>& parts) {
  for (const std::string& part : Split(relative, kPathSeparator)) {
    if (part.empty()) continue;
    if (part == "." || part == "..") return false;
    parts.push_back(part);
  }
  return !parts.empty();
}

// Opens `root` and below it every part but the last, never following a
// link below `root`. The folder holding the last part, or -1 with errno.
int OpenParentBelow(const std::string& root, const std::vector<std::string>& parts) {
  CFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Get() < 0) return -1;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const int next = ::openat(dir.Get(), parts[i].c_str(), kFolderBelow);
    if (next < 0) return -1;
    dir.Reset(next);
  }
  return dir.Release();
}

// The names in the folder open at `dir` (no "." and "..").
bool NamesIn(int dir, std::vector<std::string>& names) {
  const int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return false;
  DIR* stream = ::fdopendir(copy);
  if (stream == nullptr) {
    ::close(copy);
    return false;
  }
  ::rewinddir(stream);
  while (const dirent* entry = ::readdir(stream)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(stream);
  return true;
}

// Removes everything in the folder open at `dir`; false when something
// stayed.
bool EmptyFolder(int dir, int depth) {
  if (depth > kMaxDepth) return false;
  std::vector<std::string> names;
  if (!NamesIn(dir, names)) return false;
  bool complete = true;
  for (const std::string& name : names) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) complete = false;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      // Opened without following: a folder swapped for a link since the
      // look above is not entered (and stays).
      CFd sub(::openat(dir, name.c_str(), kFolderBelow));
      if (sub.Get() < 0 || !EmptyFolder(sub.Get(), depth + 1)) {
        complete = false;
        continue;
      }
      if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) complete = false;
      continue;
    }
    // A file, or a link itself (its target is never touched). A folder
    // swapped in meanwhile fails here with EISDIR and stays.
    if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) complete = false;
  }
  return complete;
}

}  // namespace

CVekRemoval RemoveFileBelow(const std::string& root, const std::string& relative) {
  std::vector<std::string> parts;
  if (root.empty() || !PartsOf(relative, parts)) return CVekRemoval::kRefused;
  CFd parent(OpenParentBelow(root, parts));
  if (parent.Get() < 0) return FromErrno(errno);
  const char* name = parts.back().c_str();
  struct stat st {};
  if (::fstatat(parent.Get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return FromErrno(errno);
  if (!S_ISREG(st.st_mode)) return CVekRemoval::kRefused;
  if (::unlinkat(parent.Get(), name, 0) != 0) return errno == ENOENT ? CVekRemoval::kMissing : CVekRemoval::kFailed;
  return CVekRemoval::kRemoved;
}

CVekRemoval RemoveFolderBelow(const std::string& root, const std::string& relative) {
  std::vector<std::string> parts;
  if (root.empty() || !PartsOf(relative, parts)) return CVekRemoval::kRefused;
  CFd parent(OpenParentBelow(root, parts));
  if (parent.Get() < 0) return FromErrno(errno);
  const char* name = parts.back().c_str();
  CFd folder(::openat(parent.Get(), name, kFolderBelow));
  if (folder.Get() < 0) return FromErrno(errno);
  if (!EmptyFolder(folder.Get(), 0)) return CVekRemoval::kFailed;
  folder.Reset();
  if (::unlinkat(parent.Get(), name, AT_REMOVEDIR) != 0) {
    return errno == ENOENT ? CVekRemoval::kMissing : CVekRemoval::kFailed;
  }
  return CVekRemoval::kRemoved;
}

}  // namespace vek::platform

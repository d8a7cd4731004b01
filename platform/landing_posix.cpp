#include "platform/landing.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/posix_io.h"
#include "platform/strings.h"

namespace vek::platform {

namespace {

constexpr size_t kCopyBlock = 1 << 20;

std::string ErrnoText() { return std::strerror(errno); }

std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  if (path.empty() || !::realpath(path.c_str(), buf)) return {};
  return buf;
}

// The real path of an open descriptor.
std::string RealPathOfDescriptor(int fd) {
  char buf[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof(buf) - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

bool IsInside(const std::string& real, const std::string& real_root) {
  if (real.empty() || real_root.empty()) return false;
  if (real == real_root) return true;
  const std::string prefix = real_root == "/" ? real_root : real_root + "/";
  return real.compare(0, prefix.size(), prefix) == 0;
}


// Opens `root` (created when missing; it may itself be a link) and then each
// folder of `parts` below it, creating missing ones with mode 0755 and never
// following a link. The descriptor of the last folder, or -1 with `error`.
int OpenFolderBelow(const std::string& root, const std::vector<std::string>& parts, std::string& error) {
  CreateDirectories(root);
  CFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Get() < 0) {
    error = "cannot open " + root + ": " + ErrnoText();
    return -1;
  }
  for (const std::string& part : parts) {
    int next = ::openat(dir.Get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT) {
      if (::mkdirat(dir.Get(), part.c_str(), 0755) != 0 && errno != EEXIST) {
        error = "cannot create folder " + part + ": " + ErrnoText();
        return -1;
      }
      next = ::openat(dir.Get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) {
      error = "folder " + part + " below " + root + " is a link or not a folder";
      return -1;
    }
    dir.Reset(next);
  }
  return dir.Release();
}

}  // namespace

std::string PrepareFolderBelow(const std::string& root, const std::string& relative) {
  std::vector<std::string> parts;
  for (const std::string& part : Split(relative, kPathSeparator)) {
    if (part.empty()) continue;
    if (!IsSafeFileName(part)) return "refused folder name " + relative;
    parts.push_back(part);
  }
  if (root.empty()) return "no folder";
  std::string error;
  CFd dir(OpenFolderBelow(root, parts, error));
  return dir.Get() < 0 ? error : std::string();
}

bool IsInsideFolder(const std::string& path, const std::string& root) {
  return IsInside(RealPath(path), RealPath(root));
}

namespace {

// Whether `name` in `dir` already holds what landing `in` would leave there:
// a regular file of ours with one link, not writable by others, the same
// mode a new copy gets and the same bytes. Reads `in` from its start and
// leaves it there again.
bool SameFileInPlace(int in, const struct stat& source_status, int dir, const std::string& name) {
  CFd old(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (old.Get() < 0) return false;
  struct stat st {};
  const mode_t mode = (source_status.st_mode & S_IXUSR) != 0 ? 0755 : 0644;
  if (::fstat(old.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != ::geteuid() ||
      (st.st_mode & 07777) != mode || st.st_size != source_status.st_size) {
    return false;
  }
  const size_t block = static_cast<size_t>(std::min<off_t>(source_status.st_size, 64 * 1024));
  std::vector<unsigned char> a(block), b(block);
  bool same = true;
  for (off_t done = 0; same && done < source_status.st_size;) {
    const ssize_t n = ::pread(in, a.data(), a.size(), done);
    if (n <= 0) {
      same = false;
      break;
    }
    size_t got = 0;
    while (got < static_cast<size_t>(n)) {
      const ssize_t m = ::pread(old.Get(), b.data() + got, static_cast<size_t>(n) - got, done + static_cast<off_t>(got));
      if (m <= 0) break;
      got += static_cast<size_t>(m);
    }
    same = got == static_cast<size_t>(n) && std::memcmp(a.data(), b.data(), got) == 0;
    done += n;
  }
  // The copy below reads the source from its start.
  return same && ::lseek(in, 0, SEEK_SET) == 0;
}

}  // namespace

CVekLandResult LandFile(const std::string& source, const std::string& source_root, const std::string& target_root,
                        const std::string& relative, const CVekLandProgress& progress) {
  CVekLandResult result;
  std::vector<std::string> parts;
  for (const std::string& part : Split(relative, kPathSeparator)) {
    if (part.empty()) continue;
    if (!IsSafeFileName(part)) {
      result.error = "refused target name " + relative;
      return result;
    }
    parts.push_back(part);
  }
  if (parts.empty() || target_root.empty()) {
    result.error = "no target name";
    return result;
  }
  const std::string name = parts.back();
  parts.pop_back();

  // The source: opened once, without blocking on a FIFO, and only a regular
  // file inside its distribution folder.
  CFd in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (in.Get() < 0) {
    result.error = "cannot open " + source + ": " + ErrnoText();
    return result;
  }
  struct stat source_status {};
  if (::fstat(in.Get(), &source_status) != 0 || !S_ISREG(source_status.st_mode)) {
    result.error = source + " is not a regular file";
    return result;
  }
  if (!source_root.empty() && !IsInside(RealPathOfDescriptor(in.Get()), RealPath(source_root))) {
    result.error = source + " leads outside " + source_root;
    return result;
  }
  const uint64_t total = static_cast<uint64_t>(source_status.st_size);

  // The target folder, walked without following links below the root.
  CFd dir(OpenFolderBelow(target_root, parts, result.error));
  if (dir.Get() < 0) return result;

  // A copy already in place with exactly these bytes is kept: landing it
  // again would only write and flush the same file (a check re-lands every
  // manifest on every run). Only our own plain file with one name, closed
  // to others and of the mode a new copy would get, counts as in place.
  if (SameFileInPlace(in.Get(), source_status, dir.Get(), name)) {
    result.bytes = total;
    if (progress && !progress(total, total)) {
      result.cancelled = true;
      return result;
    }
    result.ok = true;
    return result;
  }

  const std::string lock = name + ".lock";
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  CFd out(::openat(dir.Get(), lock.c_str(), flags, 0600));
  if (out.Get() < 0 && errno == EEXIST) {
    // Left by an interrupted copy (or planted): removed, never written through.
    ::unlinkat(dir.Get(), lock.c_str(), 0);
    out.Reset(::openat(dir.Get(), lock.c_str(), flags, 0600));
  }
  if (out.Get() < 0) {
    result.error = "cannot create " + lock + ": " + ErrnoText();
    return result;
  }
  auto discard = [&](const std::string& error) {
    out.Reset();
    ::unlinkat(dir.Get(), lock.c_str(), 0);
    result.error = error;
    return result;
  };
  // The umask cannot widen it, but be explicit: nobody else may write the
  // file while it is being filled.
  ::fchmod(out.Get(), 0600);

  std::vector<unsigned char> buffer(kCopyBlock);
  for (;;) {
    const ssize_t n = ::read(in.Get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return discard("cannot read " + source + ": " + ErrnoText());
    if (n == 0) break;
    if (!WriteAllToDescriptor(out.Get(), buffer.data(), static_cast<size_t>(n))) {
      return discard("cannot write " + lock + ": " + ErrnoText());
    }
    result.bytes += static_cast<uint64_t>(n);
    if (progress && !progress(result.bytes, total)) {
      discard({});
      result.cancelled = true;
      return result;
    }
  }
  const mode_t mode = (source_status.st_mode & S_IXUSR) != 0 ? 0755 : 0644;
  if (::fchmod(out.Get(), mode) != 0 || ::fsync(out.Get()) != 0) {
    return discard("cannot finish " + lock + ": " + ErrnoText());
  }
  if (::close(out.Release()) != 0) {
    ::unlinkat(dir.Get(), lock.c_str(), 0);
    result.error = "cannot finish " + lock + ": " + ErrnoText();
    return result;
  }
  if (::renameat(dir.Get(), lock.c_str(), dir.Get(), name.c_str()) != 0) {
    const std::string error = "cannot move " + lock + " into place: " + ErrnoText();
    ::unlinkat(dir.Get(), lock.c_str(), 0);
    result.error = error;
    return result;
  }
  result.ok = true;
  return result;
}

std::string WhyNotPrivate(const std::string& path, const struct stat& st, bool sticky_accepted) {
  const uid_t me = ::geteuid();
  if (st.st_uid != 0 && st.st_uid != me) {
    return path + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  }
  const bool sticky = sticky_accepted && (st.st_mode & S_ISVTX) != 0;
  if ((st.st_mode & S_IWOTH) != 0 && !sticky) return path + " can be written by every user";
  if ((st.st_mode & S_IWGRP) != 0 && st.st_gid != 0 && !sticky) {
    return path + " can be written by the members of group " + std::to_string(st.st_gid);
  }
  return {};
}

std::string WhyFolderIsNotPrivate(const std::string& folder) {
  std::string path = RealPath(folder);
  if (path.empty()) return folder + " cannot be resolved: " + ErrnoText();
  bool first = true;
  for (;;) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return path + " cannot be examined: " + ErrnoText();
    if (!S_ISDIR(st.st_mode)) return path + " is not a folder";
    // The folder itself must be closed to others; a sticky folder above it
    // (like /tmp) lets others add entries, but not replace ours.
    std::string why = WhyNotPrivate(path, st, !first);
    if (!why.empty()) return why;
    if (path == "/") return {};
    path = DirectoryOf(path);
    first = false;
  }
}

CVekPinnedFile::~CVekPinnedFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool CVekPinnedFile::Open(const std::string& path, std::string& error) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_ = path;
  CFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.Get() < 0) {
    error = errno == ELOOP ? path + " is a link" : "cannot open " + path + ": " + ErrnoText();
    return false;
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error = path + " is not a regular file";
    return false;
  }
  error = WhyNotPrivate(path, st, false);
  if (!error.empty()) return false;
  executable_ = (st.st_mode & S_IXUSR) != 0;
  fd_ = fd.Release();
  return true;
}

bool CVekPinnedFile::ReadAll(const std::function<void(const unsigned char*, size_t)>& sink) const {
  if (fd_ < 0) return false;
  std::vector<unsigned char> buffer(kCopyBlock);
  off_t offset = 0;
  for (;;) {
    const ssize_t n = ::pread(fd_, buffer.data(), buffer.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    sink(buffer.data(), static_cast<size_t>(n));
    offset += n;
  }
}

}  // namespace vek::platform

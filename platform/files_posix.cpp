/*
 * Implements the file helpers over POSIX calls and std::filesystem, turning failures into false,
 * nullopt, null or an empty string. Checks built on stat follow links, while those built on lstat,
 * the creating opens and the time setters refuse or skip a link at the target. Writers that must
 * not leave partial data go through a uniquely named temporary file (mkstemp or O_EXCL), then
 * fsync and rename. Downloads open a descriptor and check that it is a regular file before
 * writing. CVekFile owns one descriptor, closed on destruction or move, and its positional reads
 * and writes leave the file offset alone.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <new>
#include <random>

#include "platform/paths.h"
#include "platform/posix_io.h"

namespace vek::platform {

bool FileExists(const std::string& path) {
  struct stat st {};
  // Links are followed, so a link to a regular file counts; an empty path is false without a
  // system call.
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsPlainFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

bool PathMissing(const std::string& path) {
  struct stat st {};
  if (path.empty()) return true;
  // errno is read right after lstat. EACCES and other errors give false, meaning it cannot be
  // told.
  return ::lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

std::optional<uint64_t> FileSize(const std::string& path) {
  struct stat st {};
  // Follows links, so this is the size of the target.
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

bool RemoveFile(const std::string& path) {
  if (path.empty()) return false;
  // ENOENT counts as success, so removing the same path twice gives true both times.
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool RenameFile(const std::string& from, const std::string& to) {
  return !from.empty() && !to.empty() && ::rename(from.c_str(), to.c_str()) == 0;
}

bool CopyFileTo(const std::string& from, const std::string& to) {
  std::error_code ec;
  // Errors land in ec instead of throwing, and an existing target is replaced.
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  return !ec;
}

bool CreateDirectories(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  // The result comes from DirectoryExists, not from ec: an existing folder gives true, and an
  // existing file at the path gives false.
  return DirectoryExists(path);
}

bool RemoveDirectoryTree(const std::string& path) {
  std::error_code ec;
  // A missing path is no error for remove_all, so it gives true.
  std::filesystem::remove_all(path, ec);
  return !ec;
}

bool IsSameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (a.empty() || b.empty() || ::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  // Both paths are resolved through links, so a link and its target compare equal.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof(buf));
    // EINTR is retried; reading continues until read returns 0.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) { ::close(fd); return std::nullopt; }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// Loops over partial writes. A write of 0 bytes is treated as failure so the loop cannot spin.
bool WriteAllToDescriptor(int fd, const void* bytes, size_t size) {
  const char* data = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// For example, "conf.json" becomes a hidden temporary ".conf.json.XXXXXX" in the same folder, so
// that rename stays within one file system and is atomic. Any failure from writing through
// renaming unlinks the temporary file.
bool WriteFileAtomically(const std::string& path, std::string_view content, std::optional<uint32_t> mode) {
  std::string dir = DirectoryOf(path);
  if (dir.empty()) dir = ".";
  const std::string tmp = CreateUniqueFile(dir, "." + FileNameOf(path) + ".");
  if (tmp.empty()) return false;
  // Reopened by path because CreateUniqueFile closes its descriptor.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  bool ok = fd >= 0 && WriteAllToDescriptor(fd, content.data(), content.size()) && ::fsync(fd) == 0;
  // A failing close counts as failure, because written data may be lost there.
  if (fd >= 0) ok = (::close(fd) == 0) && ok;
  if (ok) {
    // Keep the mode of the file being replaced; a new file gets 0644.
    struct stat st {};
    if (mode) {
      ::chmod(tmp.c_str(), *mode & 07777);
    } else {
      ::chmod(tmp.c_str(), ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
    }
    ok = ::rename(tmp.c_str(), path.c_str()) == 0;
  }
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

std::string CreateUniqueFile(const std::string& dir, std::string_view prefix) {
  std::string templ = JoinPath(dir, std::string(prefix) + "XXXXXX");
  // mkstemp fills in the six X's in place and creates the file exclusively.
  const int fd = ::mkstemp(templ.data());
  if (fd < 0) return {};
  ::close(fd);
  return templ;
}

std::FILE* CreateNewFileForWriting(const std::string& path) {
  // With O_EXCL and O_NOFOLLOW, both an existing file and a link at the path make the open fail.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "wb");
  if (!file) ::close(fd);
  return file;
}

std::FILE* OpenFileForFilling(const std::string& path, bool append) {
  // O_NONBLOCK keeps a FIFO from hanging the open; the type check below then refuses it.
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (append ? O_APPEND : 0);
  const int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) return nullptr;
  struct stat st {};
  bool usable = ::fstat(fd, &st) == 0;
  if (usable && !S_ISREG(st.st_mode)) {
    errno = EINVAL;
    usable = false;
  }
  // A new (empty) file is left alone: truncating it gains nothing, and on
  // ext4 a truncate to zero marks the file as "replaced", which flushes it
  // at close (about 0.6 s per GiB of download).
  if (usable && !append && st.st_size != 0 && ::ftruncate(fd, 0) != 0) usable = false;
  if (!usable) {
    // errno is saved because close may overwrite it, and callers read errno on null.
    const int error = errno;
    ::close(fd);
    errno = error;
    return nullptr;
  }
  // The stdio mode matches the open flags: "ab" keeps every write at the end.
  std::FILE* file = ::fdopen(fd, append ? "ab" : "wb");
  if (!file) ::close(fd);
  return file;
}

void UseFillingBuffer(std::FILE* file, std::unique_ptr<char[]>& buffer) {
  if (!file) return;
  // The C library ignores a size without a buffer of the caller's.
  if (!buffer) buffer.reset(new (std::nothrow) char[kFillingBufferSize]);
  // setvbuf must come before any I/O on the stream. A failed allocation leaves the default
  // buffering.
  if (buffer) std::setvbuf(file, buffer.get(), _IOFBF, kFillingBufferSize);
}

bool SetFileTimes(const std::string& path, int64_t unix_seconds) {
  // Access and modification times both get the same whole second.
  const timespec times[2] = {{static_cast<time_t>(unix_seconds), 0}, {static_cast<time_t>(unix_seconds), 0}};
  return !path.empty() && ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool CopyFileTimes(const std::string& from, const std::string& to) {
  struct stat st {};
  if (from.empty() || to.empty() || ::stat(from.c_str(), &st) != 0) return false;
  // The source is followed through links, while a link at the target is changed itself.
  const timespec times[2] = {st.st_atim, st.st_mtim};
  return ::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

std::optional<std::vector<CVekDirectoryEntry>> ReadDirectoryEntries(const std::string& path) {
  // The descriptor is kept for fstatat relative to the folder. After fdopendir succeeds, closedir
  // closes it, so it is closed by hand only on failure.
  const int dirfd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) return std::nullopt;
  DIR* dir = ::fdopendir(dirfd);
  if (!dir) {
    ::close(dirfd);
    return std::nullopt;
  }
  std::vector<CVekDirectoryEntry> entries;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // Not following links reports a link as neither file nor folder; an entry removed since
    // readdir is skipped.
    if (::fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    CVekDirectoryEntry entry;
    entry.name = std::string(name);
    entry.directory = S_ISDIR(st.st_mode);
    entry.file = S_ISREG(st.st_mode);
    entry.size = entry.file ? static_cast<uint64_t>(st.st_size) : 0;
    entry.mtime = static_cast<int64_t>(st.st_mtim.tv_sec);
    entries.push_back(std::move(entry));
  }
  ::closedir(dir);
  // Sorted by byte value, so "B" comes before "a".
  std::sort(entries.begin(), entries.end(),
            [](const CVekDirectoryEntry& a, const CVekDirectoryEntry& b) { return a.name < b.name; });
  return entries;
}

bool MatchesWildcard(std::string_view pattern, std::string_view name) {
  // Copied into strings for the terminating null. With flags 0, "*" also matches "/" and a leading
  // dot.
  return ::fnmatch(std::string(pattern).c_str(), std::string(name).c_str(), 0) == 0;
}

bool RenameFileNoReplace(const std::string& from, const std::string& to) {
#ifdef SYS_renameat2
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 1 /* RENAME_NOREPLACE */) == 0) {
    return true;
  }
  // ENOSYS or EINVAL means the kernel or file system lacks renameat2, so the fallback is used. Any
  // other error, such as EEXIST, is final.
  if (errno != ENOSYS && errno != EINVAL) return false;
#endif
  // File systems without renameat2: a hard link fails when `to` exists.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

std::vector<std::string> ListDirectory(const std::string& path) {
  std::vector<std::string> out;
  // Like ReadDirectoryEntries but with names only, and an unreadable folder gives an empty list.
  DIR* d = ::opendir(path.c_str());
  if (!d) return out;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") out.push_back(name);
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

// Any close error is dropped here; call Close to see it.
CVekFile::~CVekFile() { Close(); }

CVekFile::CVekFile(CVekFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

CVekFile& CVekFile::operator=(CVekFile&& other) noexcept {
  // Guards self-move, which would otherwise close the descriptor being kept.
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

bool CVekFile::Open(const std::string& path, Mode mode) {
  // Any previous file is closed first, even when the new open then fails.
  Close();
  if (path.empty()) return false;
  // O_NONBLOCK: opening a FIFO for reading must not wait for a writer; the
  // type check below then refuses it.
  const int flags = mode == Mode::kRead ? (O_RDONLY | O_NONBLOCK) : (O_WRONLY | O_CREAT | O_TRUNC);
  fd_ = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd_ < 0) return false;
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    Close();
    return false;
  }
  // O_NONBLOCK is cleared only after the type check, so reads of the regular file block normally.
  if (mode == Mode::kRead) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  return true;
}

bool CVekFile::OpenExclusive(const std::string& path, int& error) {
  Close();
  error = 0;
  // Without O_CREAT the file must already exist; O_NONBLOCK again keeps a FIFO from hanging the
  // open.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = EINVAL;
    ::close(fd);
    return false;
  }
  // A lock already held elsewhere fails at once with EWOULDBLOCK in `error`. The lock lasts until
  // this descriptor is closed.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = errno;
    ::close(fd);
    return false;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  fd_ = fd;
  return true;
}

bool CVekFile::CreateUnique(const std::string& dir, std::string_view prefix, std::string& path) {
  Close();
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  // Up to 100 names are tried. Only a name collision (EEXIST) tries again; any other error stops
  // at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = JoinPath(dir.empty() ? "." : dir, prefix);
    // sizeof minus 1 leaves out the terminating null, giving 62 characters to choose from.
    for (int i = 0; i < 6; ++i) candidate.push_back(kChars[random() % (sizeof(kChars) - 1)]);
    const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      fd_ = fd;
      path = std::move(candidate);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// Works through the descriptor, so a renamed or replaced path does not matter.
bool CVekFile::SetMode(uint32_t mode) { return fd_ >= 0 && ::fchmod(fd_, static_cast<mode_t>(mode & 07777)) == 0; }

bool CVekFile::ReadFully(void* buffer, size_t size, size_t& got) {
  got = 0;
  auto* p = static_cast<char*>(buffer);
  // On a true return, got below size means end of file was reached.
  while (got < size) {
    const ssize_t n = ::read(fd_, p + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return true;
}

bool CVekFile::WriteAll(const void* data, size_t size) { return fd_ >= 0 && WriteAllToDescriptor(fd_, data, size); }

bool CVekFile::ReadFullyAt(void* buffer, size_t size, uint64_t offset, size_t& got) const {
  got = 0;
  auto* p = static_cast<char*>(buffer);
  while (got < size) {
    // The offset advances by what was already read; the shared file position is never touched.
    const ssize_t n = ::pread(fd_, p + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return true;
}

bool CVekFile::WriteAllAt(const void* data, size_t size, uint64_t offset) const {
  const auto* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd_, p + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes is treated as failure, so the loop cannot spin.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::optional<uint64_t> CVekFile::Size() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

bool CVekFile::Close() {
  if (fd_ < 0) return true;
  const int fd = fd_;
  // fd_ is reset before closing, so the descriptor is never closed twice, even when close fails.
  fd_ = -1;
  return ::close(fd) == 0;
}

void OpenReadAccessForEveryone(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return;
  mode_t mode = 0644;
  // Follows links. A folder or an owner-executable file gets 0755 and anything else gets 0644, so
  // any setuid, setgid or sticky bits are dropped.
  if (S_ISDIR(st.st_mode) || (st.st_mode & S_IXUSR)) mode = 0755;
  ::chmod(path.c_str(), mode);
}

}  // namespace vek::platform

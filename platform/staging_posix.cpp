#include "platform/staging.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/files.h"
#include "platform/landing.h"
#include "platform/paths.h"
#include "platform/posix_io.h"
#include "platform/service_pipe.h"

namespace vek::platform {
namespace {

// The opener's verdicts, sent back with the descriptors.
enum : int {
  kOpened = 0,
  kMissing = 1,
  kLink = 2,
  kNotRegular = 3,
  kNoAccess = 4,
  kDropFailed = 5,
  kOtherError = 6,
};

// How long the opener may take (a path through a hung network mount).
constexpr int kOpenerTimeoutMs = 20000;
constexpr size_t kCopyBlock = 1 << 20;

// "/proc/self/fd/<fd>" into `out` without allocating (the opener runs
// between fork and _exit).
void ProcFdPath(int fd, char (&out)[40]) {
  static const char kPrefix[] = "/proc/self/fd/";
  std::memcpy(out, kPrefix, sizeof kPrefix - 1);
  char digits[16];
  int n = 0;
  unsigned value = static_cast<unsigned>(fd);
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && n < 15);
  size_t at = sizeof kPrefix - 1;
  while (n > 0) out[at++] = digits[--n];
  out[at] = '\0';
}

int VerdictOf(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return kMissing;
    case EACCES:
    case EPERM: return kNoAccess;
    case ELOOP: return kLink;
    default: return kOtherError;
  }
}

// Opens `name` in `folder` for reading: through an O_PATH handle whose type
// is examined first, so a FIFO, a device or a link is never opened. -1 with
// the verdict in `verdict`.
int OpenRegularAt(int folder, const char* name, int& verdict) {
  const int handle = ::openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (handle < 0) {
    verdict = VerdictOf(errno);
    return -1;
  }
  struct stat st {};
  if (::fstat(handle, &st) != 0) {
    verdict = kOtherError;
    ::close(handle);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    verdict = S_ISLNK(st.st_mode) ? kLink : kNotRegular;
    ::close(handle);
    return -1;
  }
  char through[40];
  ProcFdPath(handle, through);
  const int fd = ::open(through, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  verdict = fd < 0 ? VerdictOf(errno) : kOpened;
  ::close(handle);
  return fd;
}

// The opener, in a child of its own: takes the peer's identity, opens the
// file and its signature and sends the descriptors back. Only system calls
// between fork and _exit.
[[noreturn]] void Opener(int channel, const char* folder, const char* name, const char* signature_name, bool drop,
                         uid_t uid, gid_t gid, const gid_t* groups, size_t group_count) {
  int verdict = kOpened;
  // Each call changes this thread only, which after fork is the process.
  if (drop && (::syscall(SYS_setgroups, group_count, groups) != 0 || ::syscall(SYS_setresgid, gid, gid, gid) != 0 ||
               ::syscall(SYS_setresuid, uid, uid, uid) != 0)) {
    verdict = kDropFailed;
  }
  // A changed identity makes the process undumpable, which would close
  // /proc/self/fd to it.
  if (drop) ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
  int fds[2] = {-1, -1};
  if (verdict == kOpened) {
    const int dir = ::open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
      verdict = VerdictOf(errno);
    } else {
      fds[0] = OpenRegularAt(dir, name, verdict);
      if (fds[0] >= 0) {
        int ignored = kOpened;
        fds[1] = OpenRegularAt(dir, signature_name, ignored);
      }
    }
  }
  int count = 0;
  for (const int fd : fds) count += fd >= 0 ? 1 : 0;
  union {
    char buffer[CMSG_SPACE(sizeof(int) * 2)];
    cmsghdr align;
  } control{};
  int message[2] = {verdict, fds[1] >= 0 ? 1 : 0};
  iovec io{message, sizeof message};
  msghdr header{};
  header.msg_iov = &io;
  header.msg_iovlen = 1;
  if (count > 0) {
    header.msg_control = control.buffer;
    header.msg_controllen = CMSG_SPACE(sizeof(int) * count);
    cmsghdr* c = CMSG_FIRSTHDR(&header);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * count);
    std::memcpy(CMSG_DATA(c), fds, sizeof(int) * count);
  }
  ::sendmsg(channel, &header, MSG_NOSIGNAL);
  ::_exit(0);
}

std::string VerdictText(int verdict, const std::string& path) {
  switch (verdict) {
    case kMissing: return path + " does not exist";
    case kLink: return path + " is a link";
    case kNotRegular: return path + " is not a regular file";
    case kNoAccess: return path + " cannot be read by the client";
    case kDropFailed: return "cannot take the client's identity to read " + path;
    default: return "cannot open " + path;
  }
}

// Reads exactly the `size` bytes a regular file had when it was opened; a
// file that is longer by then (it grew, or reports a size it does not
// have, as /proc files do) is refused.
template <typename Sink>
bool ReadExactly(int fd, uint64_t size, Sink&& sink) {
  std::vector<char> buffer(static_cast<size_t>(std::min<uint64_t>(kCopyBlock, size + 1)));
  uint64_t done = 0;
  for (;;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size + 1 - done));
    const ssize_t n = ::read(fd, buffer.data(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return done == size;
    done += static_cast<uint64_t>(n);
    if (done > size) return false;
    if (!sink(buffer.data(), static_cast<size_t>(n))) return false;
  }
}

}  // namespace

CVekStagedFile::~CVekStagedFile() { Remove(); }

void CVekStagedFile::Remove() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!path_.empty()) ::unlink(path_.c_str());
  if (!folder_.empty()) ::rmdir(folder_.c_str());
  path_.clear();
  folder_.clear();
  signature_.reset();
}

bool CVekStagedFile::Stage(const std::string& path, const CVekPeer& peer, const std::string& staging_root,
                           uint64_t max_signature, std::string& error) {
  Remove();
  original_ = path;
  error.clear();
  const std::string name = FileNameOf(path);
  if (path.empty() || path.front() != '/' || name.empty() || name == "." || name == ".." ||
      path.back() == '/') {
    error = path + " does not name a file by its absolute path";
    return false;
  }
  // Whoever is not root cannot take another user's identity; such a
  // service reads only for itself.
  const bool drop = ::geteuid() == 0 && peer.uid != 0;
  if (::geteuid() != 0 && peer.uid != ::geteuid()) {
    error = "cannot read " + path + " for another user";
    return false;
  }
  if (drop && (peer.uid == static_cast<uid_t>(-1) || peer.gid == static_cast<gid_t>(-1))) {
    error = "the client's identity is unknown";
    return false;
  }

  // Everything the opener needs, prepared before the fork.
  const std::string folder = DirectoryOf(path).empty() ? std::string("/") : DirectoryOf(path);
  const std::string signature_name = name + ".p7s";
  std::vector<gid_t> groups = peer.groups;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  CFd ours(pair[0]);
  const pid_t child = ::fork();
  if (child == 0) {
    Opener(pair[1], folder.c_str(), name.c_str(), signature_name.c_str(), drop, peer.uid, peer.gid, groups.data(),
           groups.size());
  }
  ::close(pair[1]);
  if (child < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  int message[2] = {kOtherError, 0};
  int received[2] = {-1, -1};
  pollfd p{ours.Get(), POLLIN, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, kOpenerTimeoutMs);
  } while (rc < 0 && errno == EINTR);
  if (rc > 0) {
    union {
      char buffer[CMSG_SPACE(sizeof(int) * 2)];
      cmsghdr align;
    } control{};
    iovec io{message, sizeof message};
    msghdr header{};
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    header.msg_control = control.buffer;
    header.msg_controllen = sizeof control.buffer;
    const ssize_t n = ::recvmsg(ours.Get(), &header, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    if (n != static_cast<ssize_t>(sizeof message)) message[0] = kOtherError;
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      std::memcpy(received, CMSG_DATA(c), sizeof(int) * std::min<size_t>(count, 2));
    }
  } else {
    ::kill(child, SIGKILL);
  }
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  CFd file(received[0]);
  CFd signature(message[1] ? received[1] : -1);
  if (!message[1] && received[1] >= 0) ::close(received[1]);
  if (message[0] != kOpened || file.Get() < 0) {
    error = rc > 0 ? VerdictText(message[0], path) : "opening " + path + " did not finish";
    return false;
  }

  struct stat st {};
  if (::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error = VerdictText(kNotRegular, path);
    return false;
  }
  executable_ = (st.st_mode & S_IXUSR) != 0;

  // The private folder and the copy.
  std::string pattern = JoinPath(staging_root, "XXXXXX");
  if (!::mkdtemp(pattern.data())) {
    error = "cannot create a private folder in " + staging_root + ": " + std::strerror(errno);
    return false;
  }
  folder_ = pattern;
  CFd dir(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  CFd copy(dir.Get() < 0 ? -1
                         : ::openat(dir.Get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                    executable_ ? 0700 : 0600));
  if (copy.Get() < 0) {
    error = "cannot create the private copy of " + path + ": " + std::strerror(errno);
    ::rmdir(folder_.c_str());
    folder_.clear();
    return false;
  }
  path_ = JoinPath(folder_, name);
  const bool copied = ReadExactly(file.Get(), static_cast<uint64_t>(st.st_size), [&](const char* data, size_t n) {
    return WriteAllToDescriptor(copy.Get(), data, n);
  });
  if (!copied) {
    error = path + " changed while it was read, or could not be copied";
    Remove();
    return false;
  }
  copy.Reset();
  fd_ = ::openat(dir.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd_ < 0) {
    error = "cannot open the private copy of " + path + ": " + std::strerror(errno);
    Remove();
    return false;
  }

  struct stat sst {};
  if (signature.Get() >= 0 && ::fstat(signature.Get(), &sst) == 0 && S_ISREG(sst.st_mode) &&
      static_cast<uint64_t>(sst.st_size) <= max_signature) {
    std::string bytes;
    if (ReadExactly(signature.Get(), static_cast<uint64_t>(sst.st_size), [&](const char* data, size_t n) {
          bytes.append(data, n);
          return true;
        })) {
      signature_ = std::move(bytes);
    }
  }
  return true;
}

std::string PrepareStagingRoot(const std::string& root) {
  if (root.empty() || root.front() != '/') return "the staging folder must be an absolute path: " + root;
  CreateDirectories(DirectoryOf(root));
  if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) {
    return "cannot create " + root + ": " + std::strerror(errno);
  }
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return root + " is not a folder";
  if (st.st_uid != ::geteuid()) return root + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  if ((st.st_mode & 077) != 0 && ::chmod(root.c_str(), 0700) != 0) {
    return "cannot close " + root + " to others: " + std::strerror(errno);
  }
  const std::string why = WhyFolderIsNotPrivate(root);
  if (!why.empty()) return why;
  std::error_code ignored;
  for (const std::string& entry : ListDirectory(root)) std::filesystem::remove_all(JoinPath(root, entry), ignored);
  return {};
}

std::string WhyFileIsNotTrusted(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return errno == ENOENT ? path + " does not exist" : path + " cannot be examined: " + std::strerror(errno);
  }
  std::string why = WhyNotPrivate(path, st, false);
  if (!why.empty()) return why;
  // The folders as named: each must be ours, a link on the way too (the
  // folder it lies in is examined next). Sticky folders above the file's
  // own folder are accepted.
  const std::string own = DirectoryOf(path);
  for (std::string at = own; !at.empty(); at = at == "/" ? std::string() : DirectoryOf(at)) {
    struct stat lst {};
    if (::lstat(at.c_str(), &lst) != 0) return at + " cannot be examined: " + std::strerror(errno);
    if (S_ISLNK(lst.st_mode)) {
      if (lst.st_uid != 0 && lst.st_uid != ::geteuid()) {
        return at + " belongs to another user (uid " + std::to_string(lst.st_uid) + ")";
      }
      continue;
    }
    why = WhyNotPrivate(at, lst, at != own);
    if (!why.empty()) return why;
  }
  // ... and those of where the links lead.
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) return path + " cannot be resolved: " + std::strerror(errno);
  const std::string folder = DirectoryOf(resolved);
  return WhyFolderIsNotPrivate(folder.empty() ? std::string("/") : folder);
}

}  // namespace vek::platform

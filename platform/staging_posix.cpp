#include "platform/staging.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <linux/openat2.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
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

// The opener's verdicts, sent back in its first message.
enum : int32_t {
  kOpened = 0,
  kMissing = 1,
  kLink = 2,
  kNotRegular = 3,
  kNoAccess = 4,
  kDropFailed = 5,
  kOtherError = 6,
  kTooLarge = 7,
};

// The opener's messages on the channel: what it found (after opening),
// then whether the bytes it sent through the data pipe were exactly the
// file's.
struct COpened {
  int32_t verdict = kOtherError;
  int32_t executable = 0;
  uint64_t size = 0;
  // The signature follows the file's bytes in the pipe when it is there
  // and small enough.
  int32_t has_signature = 0;
  int32_t unused = 0;
  uint64_t signature_size = 0;
};
struct CSent {
  int32_t sent = 0;  // both were sent in full and neither had grown
  int32_t unused = 0;
};

// Where the opener finds its two descriptors: the channel back and the
// write end of the data pipe. Nothing else of the service's stays open in
// it.
constexpr int kChannelFd = 3;
constexpr int kDataFd = 4;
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

int32_t VerdictOf(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return kMissing;
    case EACCES:
    case EPERM: return kNoAccess;
    case ELOOP:
    case EXDEV: return kLink;
    default: return kOtherError;
  }
}

// openat2() where the kernel has it, with `resolve`; -1 with errno ENOSYS
// where it does not.
int OpenAt2(int folder, const char* name, uint64_t flags, uint64_t resolve) {
#ifdef SYS_openat2
  open_how how{};
  how.flags = flags;
  how.resolve = resolve;
  return static_cast<int>(::syscall(SYS_openat2, folder, name, &how, sizeof how));
#else
  (void)folder, (void)name, (void)flags, (void)resolve;
  errno = ENOSYS;
  return -1;
#endif
}

// The folder the file lies in. Links on the way are followed (the file may
// lie anywhere the client can read), but never a magic link such as
// /proc/<pid>/root that leads into another process's view of the world.
int OpenFolder(const char* folder) {
  const int fd = OpenAt2(AT_FDCWD, folder, O_PATH | O_DIRECTORY | O_CLOEXEC, RESOLVE_NO_MAGICLINKS);
  if (fd >= 0 || errno != ENOSYS) return fd;
  return ::open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Opens `name` in `folder` for reading: through an O_PATH handle whose type
// is examined first, so a FIFO, a device or a link is never opened. -1 with
// the verdict in `verdict`; `st` receives the file's status.
int OpenRegularAt(int folder, const char* name, int32_t& verdict, struct stat& st) {
  int handle = OpenAt2(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC,
                       RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH);
  if (handle < 0 && errno == ENOSYS) handle = ::openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (handle < 0) {
    verdict = VerdictOf(errno);
    return -1;
  }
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
  // The handle's own file, reopened for reading. The opener is not
  // dumpable, but a process may always reach its own descriptors here.
  char through[40];
  ProcFdPath(handle, through);
  const int fd = ::open(through, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  verdict = fd < 0 ? VerdictOf(errno) : kOpened;
  ::close(handle);
  return fd;
}

// Sends exactly `size` bytes of `in` (from its start) into the pipe `out`,
// then makes sure there is no more: a source that turns out longer (it
// grew, or reports a size it does not have, as /proc files do) or shorter
// fails. The kernel moves the bytes where it can, else `buffer` is used.
// Only system calls.
bool SendExactly(int in, int out, uint64_t size, char* buffer, size_t buffer_size) {
  uint64_t done = 0;
  bool kernel = true;
  while (done < size) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(size - done, kCopyBlock));
    ssize_t n;
    if (kernel) {
      n = ::sendfile(out, in, nullptr, want);
      if (n < 0 && done == 0 && (errno == EINVAL || errno == ENOSYS)) {
        kernel = false;
        continue;
      }
    } else {
      n = ::read(in, buffer, std::min(want, buffer_size));
      if (n > 0 && !WriteAllToDescriptor(out, buffer, static_cast<size_t>(n))) return false;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<uint64_t>(n);
  }
  for (;;) {
    char extra;
    const ssize_t n = ::read(in, &extra, 1);
    if (n < 0 && errno == EINTR) continue;
    return n == 0;
  }
}

// Puts the two descriptors the opener keeps at 3 and 4, /dev/null on 0, 1
// and 2 and closes everything else: the service's registry, log, socket
// and files stay out of reach of the client whose identity the opener
// takes.
bool KeepOnly(int channel, int data) {
  const int keep[2] = {channel, data};
  int high[2];
  for (int i = 0; i < 2; ++i) {
    high[i] = ::fcntl(keep[i], F_DUPFD, 16);
    if (high[i] < 0) return false;
  }
  for (int i = 0; i < 2; ++i) {
    if (::dup2(high[i], kChannelFd + i) < 0) return false;
  }
  if (::syscall(SYS_close_range, kDataFd + 1, ~0U, 0) != 0) {
    rlimit limit{};
    const rlim_t last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                            ? std::min<rlim_t>(limit.rlim_cur, 1 << 20)
                            : 65536;
    for (rlim_t fd = kDataFd + 1; fd < last; ++fd) ::close(static_cast<int>(fd));
  }
  const int null = ::open("/dev/null", O_RDWR);
  if (null < 0) return false;
  for (int fd = 0; fd < 3; ++fd) {
    if (null != fd && ::dup2(null, fd) < 0) return false;
  }
  if (null > kDataFd) ::close(null);
  return true;
}

// Every signal back to its default, none blocked: the service's own
// dispositions and mask mean nothing to the opener.
void ResetSignals() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) ::sigaction(signal, &action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

struct COpenerTask {
  const char* folder;
  const char* name;
  const char* signature_name;
  bool drop;
  uid_t uid;
  gid_t gid;
  const gid_t* groups;
  size_t group_count;
  uint64_t max_file;
  uint64_t max_signature;
  char* buffer;  // the child's own copy after the fork
  size_t buffer_size;
};

// The opener, in a child of its own: takes the peer's identity, opens the
// file and its signature, reports what it found and sends both through the
// data pipe; the service writes the copy. Only system calls between fork
// and _exit.
[[noreturn]] void Opener(int channel, int data, const COpenerTask& task) {
  // The parent's descriptors go first, while this process is still the
  // service's and nobody else may look into it.
  if (!KeepOnly(channel, data)) ::_exit(1);
  ResetSignals();
  COpened opened;
  opened.verdict = kOpened;
  // Each call changes this thread only, which after fork is the process.
  if (task.drop && (::syscall(SYS_setgroups, task.group_count, task.groups) != 0 ||
                    ::syscall(SYS_setresgid, task.gid, task.gid, task.gid) != 0 ||
                    ::syscall(SYS_setresuid, task.uid, task.uid, task.uid) != 0)) {
    opened.verdict = kDropFailed;
  }
  // Never dumpable (whatever fs.suid_dumpable says): neither a debugger nor
  // pidfd_getfd() of the client's gets at it.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  int file = -1;
  int signature = -1;
  struct stat st {};
  struct stat sst {};
  if (opened.verdict == kOpened) {
    const int dir = OpenFolder(task.folder);
    if (dir < 0) {
      opened.verdict = VerdictOf(errno);
    } else {
      file = OpenRegularAt(dir, task.name, opened.verdict, st);
      if (file >= 0) {
        int32_t ignored = kOpened;
        signature = OpenRegularAt(dir, task.signature_name, ignored, sst);
      }
      ::close(dir);
    }
  }
  if (file >= 0) {
    opened.size = static_cast<uint64_t>(st.st_size);
    opened.executable = (st.st_mode & S_IXUSR) != 0;
    if (opened.size > task.max_file) opened.verdict = kTooLarge;
  }
  if (signature >= 0 && static_cast<uint64_t>(sst.st_size) <= task.max_signature) {
    opened.has_signature = 1;
    opened.signature_size = static_cast<uint64_t>(sst.st_size);
  }
  if (::send(kChannelFd, &opened, sizeof opened, MSG_NOSIGNAL) != sizeof opened || opened.verdict != kOpened) {
    ::_exit(0);
  }
  CSent sent;
  sent.sent = SendExactly(file, kDataFd, opened.size, task.buffer, task.buffer_size) &&
              (!opened.has_signature ||
               SendExactly(signature, kDataFd, opened.signature_size, task.buffer, task.buffer_size));
  ::close(kDataFd);
  ::send(kChannelFd, &sent, sizeof sent, MSG_NOSIGNAL);
  ::_exit(0);
}

std::string VerdictText(int verdict, const std::string& path, uint64_t size, uint64_t bound) {
  switch (verdict) {
    case kMissing: return path + " does not exist";
    case kLink: return path + " is a link";
    case kNotRegular: return path + " is not a regular file";
    case kNoAccess: return path + " cannot be read by the client";
    case kDropFailed: return "cannot take the client's identity to read " + path;
    case kTooLarge:
      return path + " is too large to be copied (" + std::to_string(size) + " bytes, at most " +
             std::to_string(bound) + ")";
    default: return "cannot open " + path;
  }
}

// Waits up to `timeout_ms` for one message of exactly `size` bytes.
bool ReceiveWithin(int fd, void* message, size_t size, int64_t timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), INT_MAX)));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return false;
    const ssize_t n = ::recv(fd, message, size, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return n == static_cast<ssize_t>(size);
  }
}

// Takes `size` bytes from the data pipe into `copy`, then `signature_size`
// bytes into `signature`, then waits for the pipe's end. Each read must
// come within `idle_ms`, all of it before `deadline`. Empty when done, else
// why not.
std::string ReceiveData(int pipe, int copy, uint64_t size, uint64_t signature_size, std::string& signature,
                        int idle_ms, std::chrono::steady_clock::time_point deadline) {
  std::vector<char> buffer(kCopyBlock);
  uint64_t done = 0;
  const uint64_t total = size + signature_size;
  signature.clear();
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "did not finish in time";
    pollfd p{pipe, POLLIN, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), idle_ms)));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return std::string("cannot be read: ") + std::strerror(errno);
    if (rc == 0) return "stalled for " + std::to_string(idle_ms) + " ms";
    // Never more than is due: a longer stream is refused at its first
    // extra byte.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(total - done + 1, buffer.size()));
    const ssize_t n = ::read(pipe, buffer.data(), want);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return std::string("cannot be read: ") + std::strerror(errno);
    if (n == 0) return done == total ? std::string() : std::string("ended early");
    if (done + static_cast<uint64_t>(n) > total) return "is longer than it was";
    size_t at = 0;
    if (done < size) {
      const size_t to_file = static_cast<size_t>(std::min<uint64_t>(size - done, static_cast<uint64_t>(n)));
      if (!WriteAllToDescriptor(copy, buffer.data(), to_file)) {
        return std::string("could not be stored: ") + std::strerror(errno);
      }
      at = to_file;
    }
    signature.append(buffer.data() + at, static_cast<size_t>(n) - at);
    done += static_cast<uint64_t>(n);
  }
}

// The free bytes of the file system that holds `folder`, for us.
std::optional<uint64_t> FreeBytes(int folder) {
  struct statvfs vfs {};
  if (::fstatvfs(folder, &vfs) != 0) return std::nullopt;
  return static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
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
                           const CVekStagingLimits& limits, std::string& error) {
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

  // The private folder and the empty copy, which only the service writes:
  // the opener sends the bytes through a pipe.
  std::string pattern = JoinPath(staging_root, "XXXXXX");
  if (!::mkdtemp(pattern.data())) {
    error = "cannot create a private folder in " + staging_root + ": " + std::strerror(errno);
    return false;
  }
  folder_ = pattern;
  CFd dir(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  CFd copy(dir.Get() < 0 ? -1
                         : ::openat(dir.Get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                    0600));
  if (copy.Get() < 0) {
    error = "cannot create the private copy of " + path + ": " + std::strerror(errno);
    Remove();
    return false;
  }
  path_ = JoinPath(folder_, name);
  // The bound: the configured maximum, and what the staging file system
  // can take with its margin left free.
  uint64_t bound = limits.max_file;
  if (const auto free = FreeBytes(dir.Get())) {
    bound = std::min(bound, *free > limits.free_margin ? *free - limits.free_margin : 0);
  }

  // Everything the opener needs, prepared before the fork.
  const std::string folder = DirectoryOf(path).empty() ? std::string("/") : DirectoryOf(path);
  const std::string signature_name = name + ".p7s";
  std::vector<gid_t> groups = peer.groups;
  std::vector<char> buffer(kCopyBlock);
  const COpenerTask task{folder.c_str(), name.c_str(), signature_name.c_str(), drop,
                         peer.uid,       peer.gid,     groups.data(),          groups.size(),
                         bound,          limits.max_signature, buffer.data(), buffer.size()};
  int pair[2];
  int data[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    Remove();
    return false;
  }
  CFd ours(pair[0]);
  CFd theirs(pair[1]);
  if (::pipe2(data, O_CLOEXEC) != 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    Remove();
    return false;
  }
  CFd data_in(data[0]);
  CFd data_out(data[1]);
  ::fcntl(data_in.Get(), F_SETPIPE_SZ, static_cast<int>(kCopyBlock));
  const pid_t child = ::fork();
  if (child == 0) Opener(theirs.Get(), data_out.Get(), task);
  theirs.Reset();
  data_out.Reset();
  if (child < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    Remove();
    return false;
  }
  COpened opened;
  CSent sent;
  std::string signature;
  bool in_time = ReceiveWithin(ours.Get(), &opened, sizeof opened, limits.open_timeout_ms);
  if (!in_time) {
    error = "opening " + path + " did not finish within " + std::to_string(limits.open_timeout_ms) + " ms";
  } else if (opened.verdict != kOpened) {
    error = VerdictText(opened.verdict, path, opened.size, bound);
  } else {
    // The copy: no pause longer than the open's bound, and all of it within
    // a time that grows with the size.
    const int64_t deadline_ms =
        limits.copy_base_ms +
        static_cast<int64_t>(opened.size / std::max<uint64_t>(1, limits.copy_min_bytes_per_second / 1000));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
    const std::string why = ReceiveData(data_in.Get(), copy.Get(), opened.size,
                                        opened.has_signature ? opened.signature_size : 0, signature,
                                        limits.open_timeout_ms, deadline);
    if (!why.empty()) {
      error = "the copy of " + path + " (" + std::to_string(opened.size) + " bytes) " + why;
    } else {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      in_time = ReceiveWithin(ours.Get(), &sent, sizeof sent,
                              std::min<int64_t>(std::max<int64_t>(left.count(), 1), limits.open_timeout_ms));
      if (!in_time || !sent.sent) error = path + " changed while it was read, or could not be read";
    }
  }
  // An opener that is late (stopped by the client, stuck in a hung mount)
  // or not needed any more is ended; SIGKILL ends a stopped process too.
  if (!error.empty()) ::kill(child, SIGKILL);
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (!error.empty()) {
    Remove();
    return false;
  }

  executable_ = opened.executable != 0;
  if (executable_ && ::fchmod(copy.Get(), 0700) != 0) {
    error = "cannot make the private copy of " + path + " executable: " + std::strerror(errno);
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
  if (opened.has_signature) signature_ = std::move(signature);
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

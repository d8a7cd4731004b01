/*
 * Open() prepares the folder and the lock file once and keeps the descriptor; TryLock() puts a
 * non-blocking exclusive flock on it; Lock() repeats TryLock() on the caller's clock until it
 * succeeds, fails for a reason other than contention, or the timeout passes. Unlock() keeps the
 * descriptor open for a later TryLock(). Only the destructor closes it.
 */
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace vek::platform {
namespace {

// Reads errno, so it must be called right after the failing call, before anything else can change
// errno.
std::string Reason(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

CVekInstanceLock::CVekInstanceLock(std::string path) : path_(std::move(path)) {}

CVekInstanceLock::~CVekInstanceLock() {
  Unlock();
  if (fd_ >= 0) ::close(fd_);
}

bool CVekInstanceLock::Open() {
  if (fd_ >= 0) return true;
  if (path_.empty()) {
    error_ = "no lock file is configured";
    return false;
  }
  const std::string dir = DirectoryOf(path_);
  const std::string name = FileNameOf(path_);
  // The parents are made like any data folder; the last one is checked.
  const std::string parent = DirectoryOf(dir);
  if (!parent.empty() && !DirectoryExists(parent) && !CreateDirectories(parent)) {
    error_ = Reason("cannot create the folder", parent);
    return false;
  }
  // EEXIST is accepted because the mode only applies to a folder mkdir creates. An existing folder
  // is judged by the fstat checks below instead.
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    error_ = Reason("cannot create the folder", dir);
    return false;
  }
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) {
    error_ = Reason("cannot open the folder", dir);
    return false;
  }
  struct stat st {};
  const uid_t uid = ::geteuid();
  // Mode bits 022 are write access for group and others. For example, a 0775 folder is refused and
  // a 0755 one is accepted.
  if (::fstat(dfd, &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_uid != uid && st.st_uid != 0) ||
      (st.st_mode & 022) != 0) {
    ::close(dfd);
    error_ = "the folder " + dir + " of the lock file is not safe (a link, or writable by other users)";
    return false;
  }
  int fd = ::openat(dfd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  // A machine-wide lock file that root made for every user (the packages
  // do, in a folder users cannot write to): reading suffices for flock.
  if (fd < 0 && errno == EACCES) fd = ::openat(dfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  ::close(dfd);
  if (fd < 0) {
    error_ = Reason("cannot open the lock file", path_);
    return false;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error_ = "the lock file " + path_ + " is not a regular file";
    return false;
  }
  fd_ = fd;
  return true;
}

bool CVekInstanceLock::TryLock() {
  if (held_) return true;
  busy_ = false;
  if (!Open()) return false;
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
    held_ = true;
    error_.clear();
    return true;
  }
  // Any other flock error leaves busy_ false, so Lock() gives up at once instead of polling.
  busy_ = errno == EWOULDBLOCK;
  error_ = busy_ ? "the lock " + path_ + " is held by another process" : Reason("cannot lock", path_);
  return false;
}

bool CVekInstanceLock::Lock(IVekClock& clock, uint64_t timeout_ms) {
  const uint64_t start = clock.NowMilliseconds();
  for (;;) {
    if (TryLock()) return true;
    if (!busy_) return false;  // waiting would not help
    const uint64_t waited = clock.NowMilliseconds() - start;
    if (waited >= timeout_ms) return false;
    // Sleeps at most the time left. With a 600 ms timeout and 500 ms waited, it sleeps 100 ms
    // rather than kPollMs.
    clock.SleepMilliseconds(std::min(kPollMs, timeout_ms - waited));
  }
}

void CVekInstanceLock::Unlock() {
  if (!held_) return;
  ::flock(fd_, LOCK_UN);
  held_ = false;
}

}  // namespace vek::platform

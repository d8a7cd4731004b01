// Descriptor helpers shared by the POSIX implementation files of the
// platform layer; not part of its interface.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

namespace vek::platform {

// Closes a descriptor on scope exit; errno survives the close.
class CFd {
 public:
  explicit CFd(int fd = -1) : fd_(fd) {}
  ~CFd() { Reset(); }
  CFd(const CFd&) = delete;
  CFd& operator=(const CFd&) = delete;
  int Get() const { return fd_; }
  // Gives the descriptor up without closing it.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1) {
    if (fd_ >= 0) {
      const int saved = errno;
      ::close(fd_);
      errno = saved;
    }
    fd_ = fd;
  }

 private:
  int fd_;
};

// Why a file or folder with this status could be changed by another user:
// it belongs to somebody other than root and us, or others may write it
// (a sticky folder, like /tmp, counts as closed when `sticky_accepted`).
// Empty when only root or we can change it.
std::string WhyNotPrivate(const std::string& path, const struct stat& st, bool sticky_accepted);

// Writes all `size` bytes, retrying after interruptions and short writes;
// false on an error.
bool WriteAllToDescriptor(int fd, const void* data, size_t size);

}  // namespace vek::platform

// Run: the tool in the caller's process, with the process state it changes
// put back (see tools/Tool.h).
#include "tools/Tool.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "platform/context.h"
#include "platform/resources.h"

namespace vek::tool {

namespace {

void FlushStandardStreams() {
  std::cout.flush();
  std::cerr.flush();
  std::clog.flush();
  std::fflush(nullptr);
}

// A descriptor closed with its owner.
class CVekFd {
 public:
  explicit CVekFd(int fd = -1) : m_fd(fd) {}
  ~CVekFd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  CVekFd(const CVekFd&) = delete;
  CVekFd& operator=(const CVekFd&) = delete;
  int Get() const { return m_fd; }

 private:
  int m_fd;
};

int Checked(int fd, const char* what) {
  if (fd < 0) throw std::runtime_error(std::string("vekupdate in process: ") + what + " failed");
  return fd;
}

// Appends what was written to the in-memory file `fd` to `to`.
void CopyOut(int fd, std::ostream& to) {
  char buffer[8192];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n <= 0) break;
    to.write(buffer, n);
    at += n;
  }
  to.flush();
}

// Points descriptors 0, 1 and 2 at an empty input and two in-memory files for
// its lifetime; the originals come back on destruction (the C and C++
// streams flushed before each switch, so nothing lands on the wrong side).
class CVekRedirectedStreams {
 public:
  CVekRedirectedStreams()
      : m_out(Checked(::memfd_create("vekupdate-stdout", MFD_CLOEXEC), "memfd_create")),
        m_err(Checked(::memfd_create("vekupdate-stderr", MFD_CLOEXEC), "memfd_create")),
        m_null(Checked(::open("/dev/null", O_RDONLY | O_CLOEXEC), "open /dev/null")) {
    FlushStandardStreams();
    for (int fd = 0; fd < 3; ++fd) m_saved[fd] = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::dup2(m_null.Get(), 0);
    ::dup2(m_out.Get(), 1);
    ::dup2(m_err.Get(), 2);
  }
  ~CVekRedirectedStreams() { Restore(); }
  CVekRedirectedStreams(const CVekRedirectedStreams&) = delete;
  CVekRedirectedStreams& operator=(const CVekRedirectedStreams&) = delete;
  // Puts the original descriptors back (once); the in-memory files stay
  // readable until destruction.
  void Restore() {
    if (m_restored) return;
    m_restored = true;
    FlushStandardStreams();
    for (int fd = 0; fd < 3; ++fd) {
      if (m_saved[fd] < 0) {
        ::close(fd);
        continue;
      }
      ::dup2(m_saved[fd], fd);
      ::close(m_saved[fd]);
    }
    // What the tool read (nothing: the input was empty) leaves end-of-file
    // and error flags behind.
    std::cin.clear();
    std::clearerr(stdin);
  }
  int Out() const { return m_out.Get(); }
  int Err() const { return m_err.Get(); }

 private:
  CVekFd m_out, m_err, m_null;
  int m_saved[3] = {-1, -1, -1};
  bool m_restored = false;
};

// The process state the commands change (or a program may assume it owns):
// the context, the current language module, the current folder and the
// umask. Saved on construction, put back on destruction.
class CVekProcessState {
 public:
  CVekProcessState()
      : m_context(vek::platform::CVekContext::SetCurrent(vek::platform::CVekContext::ResolveFromProcess())),
        m_module(vek::platform::GetCurrentResourceModule()),
        m_folder(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
        m_umask(::umask(0)) {
    ::umask(m_umask);
  }
  ~CVekProcessState() {
    ::umask(m_umask);
    if (m_folder.Get() >= 0 && ::fchdir(m_folder.Get()) != 0) {
      // The caller's folder is gone; the tool's current folder stays.
    }
    vek::platform::SetCurrentResourceModule(m_module);
    vek::platform::CVekContext::SetCurrent(m_context);
  }
  CVekProcessState(const CVekProcessState&) = delete;
  CVekProcessState& operator=(const CVekProcessState&) = delete;

 private:
  std::shared_ptr<const vek::platform::CVekContext> m_context;
  std::shared_ptr<const vek::platform::CVekResourceModule> m_module;
  CVekFd m_folder;
  mode_t m_umask;
};

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // Guards the borrowed process state: a second caller waits its turn.
  static std::mutex running;
  std::lock_guard lock(running);
  CVekRedirectedStreams streams;
  auto collect = [&] {
    streams.Restore();
    CopyOut(streams.Out(), out);
    CopyOut(streams.Err(), err);
  };
  int status = 0;
  try {
    CVekProcessState state;
    status = Main(args);
  } catch (...) {
    // An exception the program would have died of reaches the caller, with
    // the output so far and the process state put back.
    collect();
    throw;
  }
  collect();
  return status;
}

}  // namespace vek::tool

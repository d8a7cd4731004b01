// CVekInstanceLock: one machine-wide exclusive lock (the single-instance
// mutex of the system) as an exclusive flock() on a lock file.
//
// The lock belongs to the object's open file: two objects conflict even in
// one process, and the lock ends with the object or the process. The lock
// file's folder is created with mode 0755 and must be a real folder (not a
// link) owned by us or by root that nobody else can write to; the file itself
// is opened without following a link, inside that folder, and must be a
// regular file; one that exists but that we may not write to (root's, mode
// 0644, made by the packages for every desktop user) is opened for reading,
// which is enough for the lock. An object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

namespace vek::platform {

class IVekClock;

class CVekInstanceLock {
 public:
  // How often Lock() tries again while another holder keeps the lock.
  static constexpr uint64_t kPollMs = 250;

  explicit CVekInstanceLock(std::string path);
  ~CVekInstanceLock();  // releases the lock
  CVekInstanceLock(const CVekInstanceLock&) = delete;
  CVekInstanceLock& operator=(const CVekInstanceLock&) = delete;

  // Takes the lock without waiting. True when held (also when it already
  // was); false when another holder has it or the lock file cannot be used
  // (GetError() says which).
  bool TryLock();
  // Tries until it holds the lock or `timeout_ms` of `clock` time passed.
  bool Lock(IVekClock& clock, uint64_t timeout_ms);
  void Unlock();
  bool IsHeld() const { return held_; }
  // "" while held; else why the last attempt failed ("held by another
  // process" or the reason the lock file cannot be used).
  const std::string& GetError() const { return error_; }
  // True when the last attempt failed only because another holder has it.
  bool IsBusy() const { return busy_; }
  const std::string& GetPath() const { return path_; }

 private:
  bool Open();

  std::string path_;
  int fd_ = -1;
  bool held_ = false;
  bool busy_ = false;
  std::string error_;
};

}  // namespace vek::platform

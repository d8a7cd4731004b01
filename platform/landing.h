// Files that cross the trust boundary of the download folder.
//
// Distribution shares, removable drives and servers are in other hands, and
// what lands in the download folder is later run with the rights of the
// tool, usually root. Three rules keep that safe:
//   - LandFile copies bytes only, through a private "<name>.lock" created
//     exclusively, and follows no link below the download folder; the source
//     must stay inside its distribution folder.
//   - WhyFolderIsNotPrivate tells whether another user could replace what
//     lies in a folder (so nothing is run from it).
//   - CVekPinnedFile holds an installer open from the moment it is hashed
//     until it has run (see process.h), so the bytes that run are the bytes
//     that were verified.
// No state; every function may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vek::platform {

struct CVekLandResult {
  bool ok = false;
  bool cancelled = false;  // the progress callback asked to stop
  uint64_t bytes = 0;      // bytes copied
  std::string error;       // why it failed (empty when ok or cancelled)
};

// Reports bytes copied so far and the source's size; returning false stops
// the copy (the partial ".lock" is removed).
using CVekLandProgress = std::function<bool(uint64_t done, uint64_t total)>;

// Copies `source` to `target_root`/`relative` ("manifests/a.xmc",
// "Core/setup.sh").
//
// The source is opened once (a FIFO or device is refused without blocking);
// when `source_root` is not empty, the opened file's real path must lie
// inside the real path of `source_root`, so a link on a share never leads
// outside it. `target_root` itself may be a link chosen by the administrator;
// below it no link is followed: each folder of `relative` is opened, or
// created with mode 0755, without following links, and the bytes go into
// "<name>.lock", created exclusively with mode 0600 (a stale one is removed,
// never followed). Only bytes are copied, never the source's mode or owner;
// before the rename into place the file becomes 0644, or 0755 when the
// source is executable by its owner. On any failure nothing is left under
// either name. A target already in place with exactly the source's bytes, of
// ours, with one link, closed to others and of that mode, is kept as it is
// (nothing written or flushed; `bytes` is its size).
CVekLandResult LandFile(const std::string& source, const std::string& source_root, const std::string& target_root,
                        const std::string& relative, const CVekLandProgress& progress = {});

// Makes sure the folders of `relative` ("Core/sub") exist below `root` as
// real folders: created with mode 0755 when missing, and no link followed
// below `root` (which itself may be a link chosen by the administrator).
// Empty when they are in place, else why not. For downloads that are
// written by name into such a folder afterwards.
std::string PrepareFolderBelow(const std::string& root, const std::string& relative);

// True when `path` (after resolving links) lies inside `root` (after
// resolving links), or is `root` itself. False when either does not exist.
bool IsInsideFolder(const std::string& path, const std::string& root);

// Why another local user could replace files in `folder`: the folder or one
// above it is owned by somebody other than root and us, or writable by
// others (a folder above with the sticky bit, like /tmp, only lets them add
// their own entries and is accepted). Empty when the folder is private.
std::string WhyFolderIsNotPrivate(const std::string& folder);

// A regular file held open by descriptor: what is read from it and what is
// started from it (RunAndWait in process.h) are the same bytes even when the
// name is replaced meanwhile. Used by one thread at a time.
class CVekPinnedFile {
 public:
  CVekPinnedFile() = default;
  ~CVekPinnedFile();
  CVekPinnedFile(const CVekPinnedFile&) = delete;
  CVekPinnedFile& operator=(const CVekPinnedFile&) = delete;

  // Opens `path` for reading without following a link in its last part.
  // Refused (false with `error`): not a regular file, owned by somebody
  // other than root and us, or writable by others.
  bool Open(const std::string& path, std::string& error);
  bool IsOpen() const { return fd_ >= 0; }
  // Streams the whole file from its start to `sink`; false on a read error.
  bool ReadAll(const std::function<void(const unsigned char*, size_t)>& sink) const;
  int Descriptor() const { return fd_; }
  const std::string& Path() const { return path_; }
  bool IsExecutable() const { return executable_; }

 private:
  int fd_ = -1;
  std::string path_;
  bool executable_ = false;
};

}  // namespace vek::platform

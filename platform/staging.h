// A client's file taken into the installer service's own keeping.
//
// The service runs files as root on behalf of local clients. Whatever lies
// around the client's file (the folder it is in, links, a mount namespace
// of the client's making) is the client's to change, so nothing is decided
// about the file where it lies: its bytes, and those of its detached
// signature "<file>.p7s", are read once, with the client's own rights, into
// a fresh folder that only root can write, and everything afterwards (the
// signature check, the start) concerns that private copy. A program that
// loads files relative to itself then finds only what the service put
// beside it: nothing.
//
// Opening never blocks and never opens a FIFO or a device: the type of each
// name is examined through an O_PATH handle first, and only a regular file
// is then opened for reading through that very handle.
//
// The reading is done by a short-lived child (the opener) that takes the
// client's identity. It holds nothing of the service's: before it changes
// identity it closes every descriptor but the three it works with (the
// channel back, the copy and the signature's buffer), puts /dev/null on the
// standard ones, restores every signal to its default and stays undumpable,
// so a process of the client's cannot trace it or take its descriptors. The
// client can still stop it; the service then waits no longer than a short
// bound for the open and a bound that grows with the size for the copy,
// kills the opener and refuses the file. A file larger than the limits is
// refused before a byte is written.
//
// Used by one thread at a time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace vek::platform {

struct CVekPeer;

// How much the service takes into its keeping, and how long it waits.
struct CVekStagingLimits {
  // Files larger than this are refused before they are copied.
  uint64_t max_file = 2ull << 30;
  // What must stay free on the staging file system: a file larger than the
  // free space minus this margin is refused before it is copied.
  uint64_t free_margin = 64ull << 20;
  // Signatures larger than this are ignored (the file counts as unsigned).
  uint64_t max_signature = 1 << 20;
  // How long the opener may take to open the file (a path through a hung
  // network mount, an opener stopped by the client).
  int open_timeout_ms = 3000;
  // The copy's deadline: this much plus the size at the slowest rate.
  int copy_base_ms = 30000;
  uint64_t copy_min_bytes_per_second = 8ull << 20;
};

class CVekStagedFile {
 public:
  CVekStagedFile() = default;
  // Removes the private copy and its folder.
  ~CVekStagedFile();
  CVekStagedFile(const CVekStagedFile&) = delete;
  CVekStagedFile& operator=(const CVekStagedFile&) = delete;

  // Copies the file at `path` (absolute; the last part must not be a link)
  // into a new folder "<staging_root>/<random>/" (mode 0700) under its own
  // file name, reading it with the rights of `peer` (the service never
  // reads for a client what that client could not read itself). The
  // signature "<path>.p7s" comes along when it is a regular file of at most
  // `limits.max_signature` bytes. False with `error` when the file cannot
  // be had: missing, a link, not a regular file, not readable by the peer,
  // larger than the limits, changed while it was read, not opened or not
  // copied within the bounds, or the copy failed.
  bool Stage(const std::string& path, const CVekPeer& peer, const std::string& staging_root,
             const CVekStagingLimits& limits, std::string& error);

  bool IsStaged() const { return fd_ >= 0; }
  // The private copy: "<staging_root>/<random>/<file name>".
  const std::string& Path() const { return path_; }
  // The path the client named.
  const std::string& OriginalPath() const { return original_; }
  // A read-only descriptor of the private copy.
  int Descriptor() const { return fd_; }
  // The original was executable by its owner (the copy is, too).
  bool IsExecutable() const { return executable_; }
  // The signature's bytes; nullopt when "<path>.p7s" is missing, not a
  // regular file or too large.
  const std::optional<std::string>& Signature() const { return signature_; }

  // Removes the private copy and its folder now.
  void Remove();

 private:
  int fd_ = -1;
  std::string folder_;
  std::string path_;
  std::string original_;
  bool executable_ = false;
  std::optional<std::string> signature_;
};

// Makes `root` ready to hold staged files: created with mode 0700 (with its
// parents) when missing; it must be a real folder of ours that nobody else
// can write, below folders nobody else can change. Leftovers of an earlier
// run are removed. Empty when ready, else why not.
std::string PrepareStagingRoot(const std::string& root);

// Why another local user could change `path` or what it is found through:
// the file (links followed) or one of the folders above it belongs to
// somebody other than root and us, or others may write it (a sticky folder
// above the file's own folder, like /tmp, is accepted). Empty when only
// root or we can change it; "<path> does not exist" when it is missing.
std::string WhyFileIsNotTrusted(const std::string& path);

}  // namespace vek::platform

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
// Used by one thread at a time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace vek::platform {

struct CVekPeer;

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
  // `max_signature` bytes. False with `error` when the file cannot be had:
  // missing, a link, not a regular file, not readable by the peer, changed
  // while it was read, or the copy failed.
  bool Stage(const std::string& path, const CVekPeer& peer, const std::string& staging_root,
             uint64_t max_signature, std::string& error);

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

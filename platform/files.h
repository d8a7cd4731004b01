// File and folder helpers over the native file system. None of them throws;
// each reports failure through its result.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vek::platform {

bool FileExists(const std::string& path);       // a regular file (links followed)
// A regular file itself: false for a link (whatever it points to), a folder,
// a FIFO or a device.
bool IsPlainFile(const std::string& path);
bool DirectoryExists(const std::string& path);
bool PathExists(const std::string& path);
// True only when nothing is at `path` for certain (no entry, or a parent is
// not a folder); false when something is there or it cannot be told (a
// folder on the way that we may not search).
bool PathMissing(const std::string& path);
std::optional<uint64_t> FileSize(const std::string& path);
bool IsExecutableFile(const std::string& path);

bool RemoveFile(const std::string& path);        // true when gone afterwards
// Renames, replacing an existing target atomically.
bool RenameFile(const std::string& from, const std::string& to);
bool CopyFileTo(const std::string& from, const std::string& to);
// Creates the folder and its missing parents (mode 0755 before umask).
bool CreateDirectories(const std::string& path);
bool RemoveDirectoryTree(const std::string& path);

// True when both paths name the same existing file (same device and inode).
bool IsSameFile(const std::string& a, const std::string& b);

std::optional<std::string> ReadWholeFile(const std::string& path);
// Writes through a temporary file in the same folder and renames it over
// `path`, so a crash never leaves a truncated file behind. The new file
// keeps the mode of the file it replaces (a new one gets 0644), unless
// `mode` is given: then it has that mode from its creation on (0600 for a
// file that holds secrets).
bool WriteFileAtomically(const std::string& path, std::string_view content,
                         std::optional<uint32_t> mode = std::nullopt);

// Creates a new empty file "<dir>/<prefix>XXXXXX" with mode 0600 and returns
// its path, or "" on failure.
std::string CreateUniqueFile(const std::string& dir, std::string_view prefix);

// Creates `path` as a new file (never an existing one, never through a
// link) with mode 0644 and opens it for writing; null when it exists or
// cannot be created. The caller closes it with fclose.
std::FILE* CreateNewFileForWriting(const std::string& path);

// Opens `path` for writing a download into it: created with mode 0600 when
// missing, else truncated (`append` false) or appended to. Never through a
// link at `path`, and only a regular file. Null on failure (errno tells).
// The caller closes it with fclose.
std::FILE* OpenFileForFilling(const std::string& path, bool append);

// The write buffer of a file that a download fills: the file system sees
// writes of this size instead of the C library's alternating 4 KiB and
// 12 KiB pieces.
inline constexpr size_t kFillingBufferSize = 128 * 1024;
// Makes `file` (just opened, nothing written yet) write through `buffer`,
// which is allocated here on first use and must outlive the file's fclose.
void UseFillingBuffer(std::FILE* file, std::unique_ptr<char[]>& buffer);

// Sets the access and modification times of `path` to `unix_seconds`,
// without following a link at `path`.
bool SetFileTimes(const std::string& path, int64_t unix_seconds);

// Gives `to` the access and modification times of `from`, without
// following a link at `to`. False when either cannot be used.
bool CopyFileTimes(const std::string& from, const std::string& to);

// Names of the entries of a folder (files and folders, no "." and ".."),
// sorted by name; empty when the folder cannot be read.
std::vector<std::string> ListDirectory(const std::string& path);

// One entry of a folder as ReadDirectoryEntries sees it. Links are never
// followed: a link is neither a file nor a folder here.
struct CVekDirectoryEntry {
  std::string name;
  bool directory = false;  // a real folder (not a link to one)
  bool file = false;       // a regular file (not a link to one)
  uint64_t size = 0;       // bytes, for a file
  int64_t mtime = 0;       // last modification, Unix seconds
};
// The entries of a folder (no "." and ".."), sorted by name; nullopt when
// the folder cannot be opened. An entry that vanishes meanwhile is left out.
std::optional<std::vector<CVekDirectoryEntry>> ReadDirectoryEntries(const std::string& path);
// Whether `name` matches the shell wildcard `pattern` ("*", "?", "[...]"),
// case-sensitively.
bool MatchesWildcard(std::string_view pattern, std::string_view name);
// Renames `from` to `to` only when nothing exists at `to` (atomically); false
// when something does, or the rename fails. A link at `to` is "something".
bool RenameFileNoReplace(const std::string& from, const std::string& to);

// A raw file handle (RAII). Reads allow other processes to read and write
// the file meanwhile. Used by one thread at a time.
class CVekFile {
 public:
  enum class Mode { kRead, kWriteTruncate };
  CVekFile() = default;
  ~CVekFile();
  CVekFile(const CVekFile&) = delete;
  CVekFile& operator=(const CVekFile&) = delete;
  CVekFile(CVekFile&& other) noexcept;
  CVekFile& operator=(CVekFile&& other) noexcept;

  // Opens a regular file (a folder is refused). kRead never blocks on what
  // is not a regular file (a FIFO, a device): such a path is refused.
  // kWriteTruncate creates the file with mode 0644 or truncates it.
  bool Open(const std::string& path, Mode mode);
  // Opens an existing regular file for reading and writing, not through a
  // link, and takes an exclusive advisory lock without waiting: the nearest
  // to "no sharing" here. False with `error` (an errno value) otherwise.
  bool OpenExclusive(const std::string& path, int& error);
  // Creates a new file "<dir>/<prefix><6 random characters>" exclusively
  // (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600) and keeps it open for reading and
  // writing; `path` receives its name. Nothing that existed before is ever
  // opened, so a planted file or link cannot receive the data.
  bool CreateUnique(const std::string& dir, std::string_view prefix, std::string& path);
  // Sets the permission bits of the open file (never through a path).
  bool SetMode(uint32_t mode);
  bool IsOpen() const { return fd_ >= 0; }
  // Reads until `size` bytes or end of file; false on a read error.
  bool ReadFully(void* buffer, size_t size, size_t& got);
  bool WriteAll(const void* data, size_t size);
  // The same at a position, leaving the file position alone: several threads
  // may read and write different parts of one open file at once.
  bool ReadFullyAt(void* buffer, size_t size, uint64_t offset, size_t& got) const;
  bool WriteAllAt(const void* data, size_t size, uint64_t offset) const;
  std::optional<uint64_t> Size() const;
  // Closes; false when the close reported an error (data may be lost).
  bool Close();

 private:
  int fd_ = -1;
};

// Opens a file to every local user for reading, keeping writing to its owner:
// files 0644 (0755 when executable by the owner), folders 0755. Failures are
// ignored.
void OpenReadAccessForEveryone(const std::string& path);

}  // namespace vek::platform

/*
 * Moves the content of one folder into another, one entry at a time, with undo. MoveFolderContent
 * strips trailing separators and checks that both folders exist and differ, then hands the work to
 * a CVekFolderMover. Its MoveTree and MoveFolder walk the tree depth-first and record every moved
 * entry, created folder and removed folder in m_steps. Single files go through MoveOneFile, which
 * first tries a no-replace rename and falls back to CopyIntoPlace. On the first failure RollBack
 * replays m_steps in reverse, and anything that cannot return is listed as stranded.
 */
#include "platform/folder_move.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <strings.h>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/posix_io.h"

namespace vek::platform {
namespace {

// What the move did, in order, so that a failure can undo it.
struct CVekMoveStep {
  // kMovedEntry is undone by moving target back to source, kCreatedFolder by removing target, and
  // kRemovedFolder by recreating source with `mode`.
  enum Kind { kMovedEntry, kCreatedFolder, kRemovedFolder } kind;
  std::string source;
  std::string target;
  // Only the folder steps use `mode`; 0755 stays when lstat of the source failed.
  mode_t mode = 0755;
};

// The match ignores case, so "CHECKSUM.MD5" is also held back until its folder's last step.
bool IsChecksumFile(const std::string& name) { return ::strcasecmp(name.c_str(), "Checksum.md5") == 0; }

void SyncFolder(const std::string& folder) {
  // A folder that cannot be opened is not synced and no error is reported; the fsync makes renames
  // inside the folder durable.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Copies the regular file `source` into a new file of `target`'s folder,
// flushes it and renames it to `target` (never over an entry). The source
// is untouched. False leaves nothing behind in the target folder.
bool CopyIntoPlace(const std::string& source, const std::string& target) {
  // O_NOFOLLOW refuses a link as the last path part, and O_NONBLOCK keeps the open of a FIFO from
  // blocking before fstat rejects it.
  const int in = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) return false;
  struct stat info {};
  if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(in);
    return false;
  }
  // The temporary file lives in the target's own folder, so the rename at the end never crosses
  // file systems.
  std::string temporary = JoinPath(DirectoryOf(target), ".vekmove-XXXXXX");
  const int out = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    // A read interrupted by a signal is retried; any other error marks the copy failed, and 0
    // means end of file.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    if (!WriteAllToDescriptor(out, buffer, static_cast<size_t>(got))) {
      ok = false;
      break;
    }
  }
  ::close(in);
  if (ok) {
    // Permission bits and times are copied, but their results are ignored; only the fsync decides
    // success.
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    ::fchmod(out, info.st_mode & 0777);
    ::futimens(out, times);
    ok = ::fsync(out) == 0;
  }
  // close runs even after a failure, and a failing close (a delayed write error) also fails the
  // copy.
  ok = ::close(out) == 0 && ok;
  // When the target name already exists, the rename fails and the temporary file is removed, so
  // the target folder is unchanged.
  if (ok) ok = RenameFileNoReplace(temporary, target);
  if (!ok) {
    ::unlink(temporary.c_str());
    return false;
  }
  SyncFolder(DirectoryOf(target));
  return true;
}

// Moves one regular file; afterwards it is at exactly one of both places.
bool MoveOneFile(const std::string& source, const std::string& target, bool copy) {
  // Any rename error other than EXDEV (different file systems), such as an existing target, fails
  // without trying a copy.
  if (!copy) {
    if (RenameFileNoReplace(source, target)) return true;
    if (errno != EXDEV) return false;
  }
  if (!CopyIntoPlace(source, target)) return false;
  // If the source cannot be removed, the new copy is deleted, so the file exists only at the
  // source.
  if (::unlink(source.c_str()) != 0) {
    // The source stays: the copy goes again, so the file is not doubled.
    ::unlink(target.c_str());
    return false;
  }
  return true;
}

class CVekFolderMover {
 public:
  CVekFolderMover(const CVekFolderMoveOptions& options, CVekFolderMoveResult& result)
      : m_options(options), m_result(result) {}

  bool MoveTree(const std::string& from, const std::string& to) {
    auto entries = ReadDirectoryEntries(from);
    if (!entries) return Fail(from);
    // stable_partition keeps the directory order of the other entries and moves checksum files to
    // the end.
    std::stable_partition(entries->begin(), entries->end(),
                          [](const CVekDirectoryEntry& entry) { return !IsChecksumFile(entry.name); });
    for (const CVekDirectoryEntry& entry : *entries) {
      const std::string source = JoinPath(from, entry.name);
      const std::string target = JoinPath(to, entry.name);
      // Skips the excluded path itself and every folder on the way to it, together with all of
      // that folder's content.
      if (IsExcluded(source)) continue;
      if (entry.directory) {
        if (!MoveFolder(source, target)) return false;
      } else if (entry.file) {
        if (m_options.fault && m_options.fault(source)) return Fail(source);
        if (!MoveOneFile(source, target, m_options.bCopy)) return Fail(source);
        // A step is recorded only after its move succeeded, so rollback touches only entries that
        // really moved.
        m_steps.push_back({CVekMoveStep::kMovedEntry, source, target});
      } else {
        // A link or a special file moves as it is, or not at all.
        if (!RenameFileNoReplace(source, target)) return Fail(source);
        m_steps.push_back({CVekMoveStep::kMovedEntry, source, target});
      }
    }
    return true;
  }

  // Undoes every step, last first.
  void RollBack() {
    // The steps are replayed in reverse: a removed source folder is recreated before its files
    // return, and a created target folder is removed only after they have left.
    for (auto step = m_steps.rbegin(); step != m_steps.rend(); ++step) {
      switch (step->kind) {
        case CVekMoveStep::kMovedEntry: {
          struct stat info {};
          // lstat decides the kind without following a link: regular files may need a copy back,
          // and anything else is only renamed.
          const bool regular = ::lstat(step->target.c_str(), &info) == 0 && S_ISREG(info.st_mode);
          const bool back = regular ? MoveOneFile(step->target, step->source, m_options.bCopy)
                                    : RenameFileNoReplace(step->target, step->source);
          if (!back) m_result.arrStranded.push_back(step->target);
          break;
        }
        case CVekMoveStep::kCreatedFolder:
          ::rmdir(step->target.c_str());
          break;
        case CVekMoveStep::kRemovedFolder:
          ::mkdir(step->source.c_str(), step->mode);
          break;
      }
    }
    // Clearing the steps makes a second RollBack do nothing.
    m_steps.clear();
  }

  // Counts every kMovedEntry step, so links and special entries are counted along with files.
  size_t MovedFiles() const {
    return static_cast<size_t>(std::count_if(m_steps.begin(), m_steps.end(), [](const CVekMoveStep& step) {
      return step.kind == CVekMoveStep::kMovedEntry;
    }));
  }

 private:
  bool MoveFolder(const std::string& source, const std::string& target) {
    struct stat info {};
    mode_t mode = 0755;
    if (::lstat(source.c_str(), &info) == 0) mode = info.st_mode & 0777;
    // An existing target that is not a folder fails the move; an existing folder is merged without
    // a step, so rollback leaves it in place.
    if (::lstat(target.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) return Fail(source);
    } else {
      if (::mkdir(target.c_str(), mode) != 0) return Fail(source);
      m_steps.push_back({CVekMoveStep::kCreatedFolder, source, target, mode});
    }
    if (!MoveTree(source, target)) return false;
    // A folder that keeps an excluded entry stays.
    if (::rmdir(source.c_str()) == 0) m_steps.push_back({CVekMoveStep::kRemovedFolder, source, target, mode});
    return true;
  }

  bool IsExcluded(const std::string& source) const {
    const std::string& excluded = m_options.strExcluded;
    if (excluded.empty()) return false;
    // Example: with the excluded path "/a/b/c", the source "/a/b" matches, but "/a/bc" does not,
    // because the character after the prefix must be '/'.
    return excluded == source || (excluded.size() > source.size() && excluded.compare(0, source.size(), source) == 0 &&
                                  excluded[source.size()] == '/');
  }

  bool Fail(const std::string& entry) {
    m_result.strFailed = entry;
    return false;
  }

  const CVekFolderMoveOptions& m_options;
  CVekFolderMoveResult& m_result;
  std::vector<CVekMoveStep> m_steps;
};

}  // namespace

CVekFolderMoveResult MoveFolderContent(const std::string& from, const std::string& to,
                                       const CVekFolderMoveOptions& options) {
  CVekFolderMoveResult result;
  CVekFolderMoveOptions normalized = options;
  normalized.strExcluded = StripTrailingSeparators(options.strExcluded);
  const std::string source = StripTrailingSeparators(from);
  const std::string target = StripTrailingSeparators(to);
  if (!DirectoryExists(source) || !DirectoryExists(target)) {
    // When the source exists, the target must be the missing one; otherwise the source is
    // reported.
    result.strFailed = DirectoryExists(source) ? to : from;
    result.bRolledBack = true;  // nothing was touched
    return result;
  }
  // The same folder reached by two paths needs no work and counts as complete with nMoved 0.
  if (IsSameFile(source, target)) {
    result.bComplete = true;
    return result;
  }
  CVekFolderMover mover(normalized, result);
  if (mover.MoveTree(source, target)) {
    result.bComplete = true;
    result.nMoved = mover.MovedFiles();
    SyncFolder(target);
    return result;
  }
  mover.RollBack();
  // The move counts as rolled back only when nothing was stranded; nMoved then counts the stranded
  // entries left in the target.
  result.bRolledBack = result.arrStranded.empty();
  result.nMoved = result.arrStranded.size();
  return result;
}

}  // namespace vek::platform

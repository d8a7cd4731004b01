// Moving the content of one folder into another without losing a file.
//
// Every regular file is moved on its own: by rename(2) when both folders
// share a file system, else copied into a private temporary file beside the
// target, flushed to disk, renamed into place (never over an existing entry)
// and only then removed at the source. A file is therefore at every moment
// in the old folder, in the new one, or (for an instant) in both; never in
// neither. Folders are merged (created below the target when missing),
// links and other entries are moved by rename(2) only, nothing is ever
// followed through a link and nothing in the target is replaced.
//
// The move is one unit: when any entry cannot be moved (a full disk, a name
// that exists in the target, an unreadable file), everything moved so far is
// moved back, so the old folder is whole again. The checksum files
// ("Checksum.md5") of each folder move after all other entries, so that
// while the move runs they stay with the old, complete folder.
// No state; any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace vek::platform {

struct CVekFolderMoveOptions {
  // Entries whose path is `excluded` or lies above it stay where they are
  // (the new folder inside the old one); "" excludes nothing.
  std::string strExcluded;
  // Copy instead of rename even on one file system (what a move across
  // file systems does).
  bool bCopy = false;
  // Called with the source path of every file before it moves; true makes
  // that move fail as a full disk would (tests).
  std::function<bool(const std::string& source)> fault;
};

struct CVekFolderMoveResult {
  bool bComplete = false;     // everything moved; the old folder keeps only the excluded entries
  bool bRolledBack = false;   // a failure undid the move: the old folder is as before
  size_t nMoved = 0;          // files in the new folder afterwards (moved and kept)
  std::string strFailed;      // the entry whose move failed ("" when complete)
  std::vector<std::string> arrStranded;  // entries neither rollback nor move could settle,
                                         // left in the new folder (both folders named)
};

// Moves the content of `from` into the existing folder `to`.
CVekFolderMoveResult MoveFolderContent(const std::string& from, const std::string& to,
                                       const CVekFolderMoveOptions& options = {});

}  // namespace vek::platform

// Removing below a folder without following links.
//
// For deletions that outside input decides (what a synchronisation listing
// lacks): between the scan that found an item and its deletion, a folder on
// the way may have been replaced by a link to a folder elsewhere. `root`
// itself is opened as named (it may be a link chosen by the administrator);
// each part of `relative` (separated by the native separator) is then opened
// relative to the folder before it, never following a link, and each entry
// is examined again (without following it) right before it goes. So nothing
// outside `root` is ever removed, whatever is swapped in meanwhile.
// No state; every function may be called from any thread.
#pragma once

#include <string>

namespace vek::platform {

enum class CVekRemoval {
  kRemoved,  // it was there and is gone
  kMissing,  // nothing of that name (or a folder on the way is missing)
  kRefused,  // a link or another kind of entry where a folder or file was
             // expected, on the way or at the end: nothing was touched
  kFailed,   // it could not be removed (completely)
};

// Removes the regular file `relative` ("sub/a.txt") below `root`; a link at
// its place is refused, not removed.
CVekRemoval RemoveFileBelow(const std::string& root, const std::string& relative);

// Removes the folder `relative` ("sub/old") below `root` with everything in
// it. Links inside are removed as links (their targets stay); a folder
// inside that becomes a link meanwhile stays, and the result is then
// kFailed. A link at `relative` itself is refused.
CVekRemoval RemoveFolderBelow(const std::string& root, const std::string& relative);

}  // namespace vek::platform

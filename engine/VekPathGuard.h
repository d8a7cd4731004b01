// Names that come from a manifest (component names, installer and part file
// names) become parts of local paths below the download directory and of
// source paths below a distribution path. These checks keep such a name from
// leading outside its folder; every file access for an installer goes
// through HasSafeNames first.
#pragma once

#include <string_view>

class CVekInstaller;

// A component name: not empty, not absolute, no NUL, no "." or ".."
// segment (segments split at "/" and "\").
bool IsSafeComponentName(std::string_view name);
// A file name: not empty, not "." or "..", no separator of either kind, no NUL.
bool IsSafeInstallerFileName(std::string_view name);
// The installer's file name, its parts' file names, its parent component's
// name and its local path (no ".." segment) are all safe.
bool HasSafeNames(const CVekInstaller& installer);

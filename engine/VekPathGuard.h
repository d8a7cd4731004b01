// Names that come from a manifest (component names, installer and part file
// names) become parts of local paths below the download directory and of
// source paths below a distribution path. These checks keep such a name from
// leading outside its folder; every file access for an installer goes
// through HasSafeNames first.
#pragma once

#include <optional>
#include <string>
#include <string_view>

class CVekInstaller;

// A component name: not empty, not absolute, no NUL, no "." or ".."
// segment (segments split at "/" and "\"). Either separator nests folders,
// as it does on the system that writes the manifests.
bool IsSafeComponentName(std::string_view name);
// A file name: not empty, not "." or "..", no separator of either kind, no
// NUL; usable as a key of the folder's checksum file (no "=", no leading
// ";" or "[", no surrounding blanks: an entry that cannot be recorded would
// have the file fetched and hashed again on every run); not the checksum
// file itself ("Checksum.md5", any letter case) and not ending in ".lock"
// (the name a file has while it is being copied).
bool IsSafeInstallerFileName(std::string_view name);
// The installer's file name, its parts' file names, its parent component's
// name and its local path (no ".." segment) are all safe.
bool HasSafeNames(const CVekInstaller& installer);

// The one rule that turns names from a manifest into a local path, used by
// the strategies (where an installer is looked for) and the file sources
// (where it is fetched from and stored): the component's folder, each
// segment of its name between "/" or "\" becoming one nested folder (empty
// segments dropped; an empty component name: no folder, as for a
// prerequisite), then the file name (empty: the folder itself), joined with
// "/". Relative to the download folder or a distribution folder's installer
// root. nullopt when either name is refused above.
std::optional<std::string> ManifestRelativePath(std::string_view component_name, std::string_view file_name);

// Native paths and the well-known folders of the system.
//
// Local paths use the native separator (kPathSeparator); server paths keep
// "/" and registry key paths keep "\". The folder functions answer from the
// process-current CVekContext, so tests point them at temporary folders by
// replacing it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vek::platform {

inline constexpr char kPathSeparator = '/';
inline constexpr std::string_view kPathSeparatorString = "/";

// Turns every "\" of a local path into the native separator.
std::string MakeNative(std::string_view path);

// a + separator + b, without doubling a separator that `a` already ends with.
// An empty `a` gives `b`.
std::string JoinPath(std::string_view a, std::string_view b);

// The part after the last separator (the whole text when there is none).
std::string FileNameOf(std::string_view path);
// The part before the last separator ("" when there is none, "/" for "/x").
std::string DirectoryOf(std::string_view path);

// Removes every trailing separator, but keeps a lone "/".
std::string StripTrailingSeparators(std::string_view path);

bool IsAbsolutePath(std::string_view path);

// `path` made absolute against the current folder (lexically: "." and ".."
// segments are resolved, links are not); an absolute path is returned
// normalised the same way. "" stays "".
std::string MakeAbsolute(std::string_view path);

// True when `name` is usable as one component below a folder: not empty, not
// "." or "..", no separator of either kind, no NUL.
bool IsSafeFileName(std::string_view name);

// The user's private temporary folder of the current context (see
// CVekContext::GetTempFolder): TEMP, else XDG_RUNTIME_DIR, else /tmp; a base
// that other users can write to gets a private folder "vek-<uid>" (0700,
// checked to be our own real folder) inside it. "" when no safe folder can
// be had.
std::string GetTempFolder();

// The application data folder of the current context: $VEK_PROGRAMDATA, else
// /var/lib for root, else $XDG_DATA_HOME or ~/.local/share.
std::string GetCommonAppDataFolder();

// Folder of the running program's file.
std::string GetProgramDirectory();

// The folders where a program looks for its companions (the launcher, the
// installer service and its database module, config.ini), in order: its own
// folder, then the installation's private folder as seen from it
// (<prefix>/lib/vekupdatetool for a program in <prefix>/bin) when that
// exists. Found relative to the program, so an installed tree works
// wherever it was unpacked; in a build folder everything lies beside the
// programs.
std::vector<std::string> GetProgramFolders();

// The first of GetProgramFolders() holding the file `name`; "" when none.
std::string FindBesideProgram(std::string_view name);

// The installation's data folder (<prefix>/share/vekupdatetool) as seen from
// the program, whether it lies in <prefix>/bin or in the private folder;
// "" when there is none.
std::string GetInstalledDataFolder();

}  // namespace vek::platform

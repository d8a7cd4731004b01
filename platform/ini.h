// Windows initialisation-file semantics on a text file:
//
//   [SECTION]
//   key=value
//
// Section and key names are matched without regard to letter case, values
// are returned exactly (surrounding blanks of key and value trimmed, as the
// Windows reader does). Writing an existing key replaces its line in place
// and keeps every other line (comments, unknown sections, order); a new key
// is appended at the end of its section, a new section at the end of the
// file. Every write goes through a new file renamed over the old one, so a
// crash never leaves a truncated file behind. UTF-8 text; "\r\n" and "\n"
// line ends are both read, a rewritten file keeps the line ends it had.
// Concurrent writers in one process are serialised; across processes the
// last rename wins.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vek::platform {

class CVekIniFile {
 public:
  // nullopt when the file, the section or the key is missing.
  static std::optional<std::string> GetValue(const std::string& path, std::string_view section,
                                             std::string_view key);
  // Creates the file (not its folder) when needed. False on an I/O failure.
  static bool SetValue(const std::string& path, std::string_view section, std::string_view key,
                       std::string_view value);
  // Removes the key's line. True when the key is absent afterwards.
  static bool DeleteKey(const std::string& path, std::string_view section, std::string_view key);
  // Keys of a section in file order.
  static std::vector<std::string> GetKeys(const std::string& path, std::string_view section);
  // Section names in file order.
  static std::vector<std::string> GetSections(const std::string& path);
  // Whether SetValue can write `key`: not empty, no surrounding blanks, no
  // line break or NUL, no "=", not starting with ";" or "[" (such a key
  // would not read back as itself).
  static bool IsWritableKey(std::string_view key);
};

}  // namespace vek::platform

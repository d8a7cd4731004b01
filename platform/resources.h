// Language resource modules: the user-visible texts of the system by numeric
// identifier, one module per language.
//
// A module is a UTF-8 text file named after the module with the extension
// kResourceModuleExtension ("VekUpdateToolGER.lang"), found beside the
// running program, else in $VEK_RESOURCES, else in the installation's data
// folder. Its lines:
//
//   # a comment (also blank lines)
//   101=About %s...
//
// The text runs from after "=" to the end of the line, blanks included.
// Escapes: \n new line, \t tab, \r carriage return, \s blank (for a blank at
// the start or end of a text, which editors tend to strip), \\ backslash.
// Identifiers are decimal, 1 to 65535. A module is outside input: a line that
// is too long, not valid UTF-8, holds a raw control character or a bad escape,
// or repeats an identifier, is skipped (the first definition wins) and listed
// in the module's problems; a file larger than kMaxResourceModuleSize is
// refused.
//
// The current resource module is process-wide. Texts are loaded at the moment
// of use from the current module; a text the current module lacks comes from
// the English module (loaded once when first needed). All functions are safe
// to call from any thread; modules are immutable once loaded and are shared.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/format.h"

namespace vek::platform {

inline constexpr std::string_view kResourceModuleExtension = ".lang";
inline constexpr std::string_view kEnglishResourceModule = "VekUpdateToolENU";
inline constexpr size_t kMaxResourceModuleSize = 4 * 1024 * 1024;
inline constexpr size_t kMaxResourceLineLength = 16 * 1024;
inline constexpr int kMaxResourceId = 65535;

class CVekResourceModule {
 public:
  // Parses module text. Never fails; what cannot be used is skipped and
  // described in GetProblems ("line 7: ...").
  static std::shared_ptr<const CVekResourceModule> Parse(std::string name, std::string path,
                                                         std::string_view content);

  const std::string& GetName() const { return m_strName; }
  // The file it was read from ("" when parsed from memory).
  const std::string& GetPath() const { return m_strPath; }
  // The text of `id`, or null when the module lacks it.
  const std::string* Find(int id) const;
  const std::map<int, std::string>& GetTexts() const { return m_texts; }
  const std::vector<std::string>& GetProblems() const { return m_problems; }

 private:
  std::string m_strName;
  std::string m_strPath;
  std::map<int, std::string> m_texts;
  std::vector<std::string> m_problems;
};

// The folders searched for modules, in order: the program's folder,
// $VEK_RESOURCES (when set), the installation's data folder as seen from the
// program (GetInstalledDataFolder), the data folder the build was
// configured to install into.
std::vector<std::string> ResourceModuleFolders();
// Full path of module `name` (without extension) in the first folder that
// holds it; "" when none does or the name is not a plain file name.
std::string FindResourceModule(std::string_view name);
// Reads and parses a module file; null when it cannot be read or is too
// large. The module is named after the file without its extension.
std::shared_ptr<const CVekResourceModule> ReadResourceModule(const std::string& path);

// Finds, reads and makes current the module `name` ("VekUpdateToolGER").
// False (and the current module unchanged) when it cannot be found or read.
bool LoadResourceModule(std::string_view name);
// The same for a module file given by path.
bool LoadResourceModuleFile(const std::string& path);
// Makes `module` current (null: no current module, texts come from English).
void SetCurrentResourceModule(std::shared_ptr<const CVekResourceModule> module);
std::shared_ptr<const CVekResourceModule> GetCurrentResourceModule();
// The English module, found and read on first use; null when it cannot be.
std::shared_ptr<const CVekResourceModule> GetEnglishResourceModule();
// Forgets the current module and the English one (the next use reads them
// again).
void ResetResourceModules();

// The text `id` as it stands in the current module, else in the English
// module, else "" (the miss goes to the debug sink).
std::string LoadResourceText(int id);

// Fills the format text `id` with `args`. `expected` is the conversion list
// the identifier is declared with (see platform/format.h). The current
// module's text is used when its conversions are exactly `expected`; else the
// English text under the same rule; else a placeholder "[id] arg arg ...". A
// refused text is reported on the debug sink.
std::string FormatResourceText(int id, std::string_view expected, std::span<const CVekFormatArg> args);
inline std::string FormatResourceText(int id, std::string_view expected,
                                      std::initializer_list<CVekFormatArg> args) {
  return FormatResourceText(id, expected, std::span<const CVekFormatArg>(args.begin(), args.size()));
}

}  // namespace vek::platform

/*
 * Keeps the process-wide current and English resource modules behind one mutex, and turns module
 * files into maps from identifier to text. ReadResourceModule reads a file in bounded pieces, and
 * Parse then splits it into lines, checks each ID=TEXT line and decodes its escapes with Unescape.
 * LoadResourceModule finds the file through ResourceModuleFolders and FindResourceModule and
 * publishes the parsed module with SetCurrentResourceModule. LoadResourceText and
 * FormatResourceText copy the current pointer under the lock, search it without the lock, and fall
 * back to the English module, which EnglishLocked reads on first need.
 */
#include "platform/resources.h"

#include <cstdlib>
#include <mutex>

#include "platform/context.h"
#include "platform/debug.h"
#include "platform/files.h"
#include "platform/paths.h"

#ifndef VEK_RESOURCE_INSTALL_DIR
// Used only when the build does not define it; this is always the last folder that
// ResourceModuleFolders returns.
#define VEK_RESOURCE_INSTALL_DIR "/usr/local/share/vekupdatetool"
#endif

namespace vek::platform {

namespace {

// Both pointers are replaced or reset only while mutex is held. Readers take a shared_ptr copy, so
// a module that is swapped out stays alive until its last reader drops it.
struct CVekResourceState {
  std::mutex mutex;  // guards current and english
  std::shared_ptr<const CVekResourceModule> current;
  std::shared_ptr<const CVekResourceModule> english;
};

CVekResourceState& State() {
  // Never destroyed: texts may still be loaded while the process exits.
  static CVekResourceState* state = new CVekResourceState;
  return *state;
}

// Decodes the escapes of a module text. False on an unknown escape, a
// backslash at the end or a raw control character.
bool Unescape(std::string_view raw, std::string& text, std::string& why) {
  // text is cleared so a string reused across lines carries nothing over. Reserving raw.size() is
  // enough because decoding never lengthens: each two-byte escape yields one byte.
  text.clear();
  text.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(raw[i]);
    // Tab is the only control byte allowed raw. Bytes 0x80 and above pass here, because Parse has
    // already checked UTF-8.
    if ((c < 0x20 && c != '\t') || c == 0x7F) {
      why = "raw control character at column " + std::to_string(i + 1);
      return false;
    }
    if (c != '\\') {
      text += static_cast<char>(c);
      continue;
    }
    // Example: for raw "a\" the backslash is at index 1, so i becomes 2, which equals the size,
    // and the text is refused.
    if (++i >= raw.size()) {
      why = "backslash at the end of the line";
      return false;
    }
    switch (raw[i]) {
      case 'n': text += '\n'; break;
      case 't': text += '\t'; break;
      case 'r': text += '\r'; break;
      case 's': text += ' '; break;
      case '\\': text += '\\'; break;
      default:
        // i already points past the backslash, so this 1-based column is the backslash's own. For
        // "x\q", i is 2, and column 2 is the backslash.
        why = "unknown escape at column " + std::to_string(i);
        return false;
    }
  }
  return true;
}

// The caller must hold state.mutex. Finding and reading happen under it, so concurrent first users
// read the file once. A failed find or read leaves english null, and the next call tries again.
std::shared_ptr<const CVekResourceModule> EnglishLocked(CVekResourceState& state) {
  if (!state.english) {
    const std::string path = FindResourceModule(kEnglishResourceModule);
    if (!path.empty()) state.english = ReadResourceModule(path);
  }
  return state.english;
}

// The English module when it is not `current` itself (null otherwise, or
// when it cannot be had).
std::shared_ptr<const CVekResourceModule> EnglishBesides(const std::shared_ptr<const CVekResourceModule>& current) {
  // Pointer comparison: when the current module is the cached English one, searching it a second
  // time would only repeat the miss. GetEnglishResourceModule takes the lock, so callers must not
  // hold it.
  auto english = GetEnglishResourceModule();
  if (english == current) return nullptr;
  return english;
}

std::string NameOf(const std::shared_ptr<const CVekResourceModule>& module) {
  return module ? module->GetName() : std::string("(none)");
}

}  // namespace

std::shared_ptr<const CVekResourceModule> CVekResourceModule::Parse(std::string name, std::string path,
                                                                    std::string_view content) {
  auto module = std::make_shared<CVekResourceModule>();
  module->m_strName = std::move(name);
  module->m_strPath = std::move(path);
  std::map<int, size_t> definedOn;  // identifier -> line of its first definition
  // A leading UTF-8 byte order mark is dropped, so the first identifier starts at column one.
  if (content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
  size_t lineNumber = 0;
  while (!content.empty()) {
    ++lineNumber;
    const size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    // With no newline left (npos), the rest is the last line. Example: "1=a\n2=b" yields "1=a" and
    // then "2=b".
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
    // Accepts CRLF files; only one trailing carriage return is removed.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto problem = [&](const std::string& why) {
      module->m_problems.push_back("line " + std::to_string(lineNumber) + ": " + why);
    };
    if (line.size() > kMaxResourceLineLength) {
      problem("longer than " + std::to_string(kMaxResourceLineLength) + " bytes");
      continue;
    }
    // Blanks and tabs may precede the identifier. Blank and comment lines are skipped silently but
    // still counted in lineNumber.
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string_view::npos || line[i] == '#') continue;
    int id = 0;
    size_t digits = 0;
    // At most six digits are read, so id cannot overflow. "0123=x" gives 123. "1234567=x" stops at
    // '7', fails the '=' test and is reported as not of the form. "12 =x" fails the same way.
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9' && digits < 6; ++i, ++digits) id = id * 10 + (line[i] - '0');
    if (digits == 0 || i >= line.size() || line[i] != '=') {
      problem("not of the form ID=TEXT");
      continue;
    }
    // Six digits reach 999999, so this catches 0 and values such as 70000.
    if (id < 1 || id > kMaxResourceId) {
      problem("identifier outside 1 to " + std::to_string(kMaxResourceId));
      continue;
    }
    const std::string_view raw = line.substr(i + 1);
    if (!IsValidUtf8(raw)) {
      problem("text " + std::to_string(id) + " is not valid UTF-8");
      continue;
    }
    std::string text, why;
    if (!Unescape(raw, text, why)) {
      problem("text " + std::to_string(id) + ": " + why);
      continue;
    }
    // Duplicates are checked only after validation, so a rejected line never claims its
    // identifier: a later valid line with that id still counts as the first definition.
    const auto [it, added] = definedOn.emplace(id, lineNumber);
    if (!added) {
      problem("text " + std::to_string(id) + " is already defined on line " + std::to_string(it->second) +
              "; this definition is ignored");
      continue;
    }
    module->m_texts.emplace(id, std::move(text));
  }
  return module;
}

// The returned pointer stays valid as long as the module lives, since m_texts is never changed
// after Parse.
const std::string* CVekResourceModule::Find(int id) const {
  const auto it = m_texts.find(id);
  return it == m_texts.end() ? nullptr : &it->second;
}

std::vector<std::string> ResourceModuleFolders() {
  std::vector<std::string> folders;
  const std::string program = GetProgramDirectory();
  if (!program.empty()) folders.push_back(program);
  if (std::string env = CVekContext::Current()->GetResourcesFolder(); !env.empty()) folders.push_back(std::move(env));
  // An installed program finds its installation's data folder relative to
  // itself (also in a tree unpacked elsewhere), then where it was meant to
  // be installed.
  if (std::string installed = GetInstalledDataFolder(); !installed.empty() && installed != VEK_RESOURCE_INSTALL_DIR) {
    folders.push_back(std::move(installed));
  }
  // Appended unconditionally; the condition above keeps it from appearing twice when the folder
  // found from the program is the same string.
  folders.emplace_back(VEK_RESOURCE_INSTALL_DIR);
  return folders;
}

std::string FindResourceModule(std::string_view name) {
  // A name that IsSafeFileName refuses yields "" without any file system access.
  if (!IsSafeFileName(name)) return {};
  const std::string file = std::string(name) + std::string(kResourceModuleExtension);
  for (const std::string& folder : ResourceModuleFolders()) {
    std::string path = JoinPath(folder, file);
    // The search stops at the first folder for which FileExists is true.
    if (FileExists(path)) return path;
  }
  return {};
}

std::shared_ptr<const CVekResourceModule> ReadResourceModule(const std::string& path) {
  CVekFile file;
  if (!file.Open(path, CVekFile::Mode::kRead)) {
    DebugOutput("resources: cannot open " + path + "\n");
    return nullptr;
  }
  // Read in pieces up to one byte past the limit, whatever size the file
  // claims (it may grow while it is read).
  std::string content;
  // Example: a 100 KiB file gives a full 64 KiB piece, then 36 KiB, and the short read ends the
  // loop. A file of exactly 4 MiB gives 64 full pieces and then a zero-byte read, and its size
  // equals the limit, which is accepted. One more byte is refused.
  constexpr size_t kPiece = 64 * 1024;
  for (;;) {
    const size_t before = content.size();
    content.resize(before + kPiece);
    size_t got = 0;
    if (!file.ReadFully(content.data() + before, kPiece, got)) {
      DebugOutput("resources: cannot read " + path + "\n");
      return nullptr;
    }
    content.resize(before + got);
    if (content.size() > kMaxResourceModuleSize) {
      DebugOutput("resources: " + path + " is larger than " + std::to_string(kMaxResourceModuleSize) + " bytes\n");
      return nullptr;
    }
    if (got < kPiece) break;
  }
  std::string name = FileNameOf(path);
  if (name.size() > kResourceModuleExtension.size() &&
      std::string_view(name).substr(name.size() - kResourceModuleExtension.size()) == kResourceModuleExtension) {
    name.resize(name.size() - kResourceModuleExtension.size());
  }
  auto module = CVekResourceModule::Parse(name, path, content);
  // Problems go to the debug sink only; the module is returned with whatever lines were usable.
  for (const std::string& problem : module->GetProblems()) DebugOutput("resources: " + path + " " + problem + "\n");
  return module;
}

bool LoadResourceModule(std::string_view name) {
  const std::string path = FindResourceModule(name);
  if (path.empty()) {
    DebugOutput("resources: module " + std::string(name) + " not found\n");
    return false;
  }
  return LoadResourceModuleFile(path);
}

bool LoadResourceModuleFile(const std::string& path) {
  auto module = ReadResourceModule(path);
  // The current module is replaced only after a successful read, so a failure leaves the previous
  // module in place.
  if (!module) return false;
  SetCurrentResourceModule(std::move(module));
  return true;
}

void SetCurrentResourceModule(std::shared_ptr<const CVekResourceModule> module) {
  CVekResourceState& state = State();
  std::lock_guard lock(state.mutex);
  state.current = std::move(module);
}

std::shared_ptr<const CVekResourceModule> GetCurrentResourceModule() {
  CVekResourceState& state = State();
  std::lock_guard lock(state.mutex);
  return state.current;
}

std::shared_ptr<const CVekResourceModule> GetEnglishResourceModule() {
  CVekResourceState& state = State();
  std::lock_guard lock(state.mutex);
  return EnglishLocked(state);
}

void ResetResourceModules() {
  CVekResourceState& state = State();
  std::lock_guard lock(state.mutex);
  // The English module is also dropped, so the next lookup searches the folders again.
  state.current.reset();
  state.english.reset();
}

std::string LoadResourceText(int id) {
  // The pointer is copied once, so a concurrent SetCurrentResourceModule cannot mix two modules
  // within one lookup.
  const auto current = GetCurrentResourceModule();
  if (current) {
    if (const std::string* text = current->Find(id)) return *text;
  }
  if (const auto english = EnglishBesides(current)) {
    if (const std::string* text = english->Find(id)) return *text;
  }
  DebugOutput("resources: no text " + std::to_string(id) + " in " + NameOf(current) + " nor in the English module\n");
  return {};
}

std::string FormatResourceText(int id, std::string_view expected, std::span<const CVekFormatArg> args) {
  const auto current = GetCurrentResourceModule();
  // A missing text, or conversions that FormatChecked refuses, yields false so that the caller
  // tries the next module.
  auto tryModule = [&](const std::shared_ptr<const CVekResourceModule>& module, std::string& out) {
    const std::string* text = module ? module->Find(id) : nullptr;
    if (!text) return false;
    std::string why;
    if (FormatChecked(*text, expected, args, out, &why)) return true;
    DebugOutput("resources: text " + std::to_string(id) + " of " + module->GetName() + " refused: " + why + "\n");
    return false;
  };
  std::string out;
  // Short-circuit: the English module is looked up, and possibly read for the first time, only
  // when the current module has no usable text.
  if (tryModule(current, out) || tryModule(EnglishBesides(current), out)) return out;
  std::string placeholder = "[" + std::to_string(id) + "]";
  // Example: id 101 with two args gives "[101]" followed by each argument's ToString, each
  // preceded by a blank.
  for (const CVekFormatArg& arg : args) placeholder += " " + arg.ToString();
  DebugOutput("resources: no usable text " + std::to_string(id) + "; shown as \"" + placeholder + "\"\n");
  return placeholder;
}

}  // namespace vek::platform

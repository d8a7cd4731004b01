// Initialisation files: parsed line by line, rewritten through
// WriteFileAtomically so that every line the write does not concern stays
// byte for byte as it was.
//
// Line classes (after trimming blanks): "[name]..." opens a section (name
// trimmed; text after "]" ignored); ";..." is a comment; "key=value" is an
// entry (both sides trimmed, split at the first "="); anything else is kept
// but never matched. Lines before the first section belong to no section.
// A section name that occurs more than once is one section: lookups walk its
// parts in file order and the first matching entry wins.
#include "platform/ini.h"

#include <mutex>

#include "platform/files.h"
#include "platform/strings.h"

namespace vek::platform {
namespace {

// Serialises read-modify-write cycles of this process (any file), so two
// threads never overwrite each other's change.
std::mutex g_write_mutex;

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

struct CLine {
  std::string text;  // without its line end
  std::string eol;   // "\r\n", "\n", or "" for a last line without one
};

struct CIniText {
  std::string bom;
  std::vector<CLine> lines;
  std::string eol = "\n";  // line end of new lines: the file's first one
};

CIniText Parse(std::string_view content) {
  CIniText ini;
  if (content.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
    ini.bom = std::string(kUtf8Bom);
    content.remove_prefix(kUtf8Bom.size());
  }
  bool eol_seen = false;
  size_t pos = 0;
  while (pos < content.size()) {
    const size_t nl = content.find('\n', pos);
    CLine line;
    if (nl == std::string_view::npos) {
      line.text = std::string(content.substr(pos));
      pos = content.size();
    } else {
      line.text = std::string(content.substr(pos, nl - pos));
      line.eol = "\n";
      if (!line.text.empty() && line.text.back() == '\r') {
        line.text.pop_back();
        line.eol = "\r\n";
      }
      if (!eol_seen) ini.eol = line.eol, eol_seen = true;
      pos = nl + 1;
    }
    ini.lines.push_back(std::move(line));
  }
  return ini;
}

std::string Serialise(const CIniText& ini) {
  std::string out = ini.bom;
  for (const auto& l : ini.lines) out += l.text + l.eol;
  return out;
}

// Section name of a header line, or nullopt.
std::optional<std::string> SectionOf(const std::string& text) {
  const std::string t = Trim(text);
  if (t.empty() || t.front() != '[') return std::nullopt;
  const size_t close = t.find(']');
  return Trim(std::string_view(t).substr(1, close == std::string::npos ? std::string::npos : close - 1));
}

struct CEntry {
  std::string key;
  std::string value;
};

// Key and value of an entry line, or nullopt.
std::optional<CEntry> EntryOf(const std::string& text) {
  const std::string t = Trim(text);
  if (t.empty() || t.front() == ';' || t.front() == '[') return std::nullopt;
  const size_t eq = t.find('=');
  if (eq == std::string::npos) return std::nullopt;
  CEntry e{Trim(std::string_view(t).substr(0, eq)), Trim(std::string_view(t).substr(eq + 1))};
  if (e.key.empty()) return std::nullopt;
  return e;
}

// Calls fn(index, entry) for every entry line of the section (all its
// parts, file order); stops when fn returns false.
template <typename Fn>
void ForEachEntry(const CIniText& ini, std::string_view section, Fn fn) {
  bool inside = false;
  for (size_t i = 0; i < ini.lines.size(); ++i) {
    if (auto s = SectionOf(ini.lines[i].text)) {
      inside = EqualsNoCase(*s, section);
      continue;
    }
    if (!inside) continue;
    if (auto e = EntryOf(ini.lines[i].text))
      if (!fn(i, *e)) return;
  }
}

// Index of the first entry line of `key` in `section`, or nullopt.
std::optional<size_t> FindEntry(const CIniText& ini, std::string_view section, std::string_view key) {
  std::optional<size_t> found;
  ForEachEntry(ini, section, [&](size_t i, const CEntry& e) {
    if (!EqualsNoCase(e.key, key)) return true;
    found = i;
    return false;
  });
  return found;
}

// Where a new entry of the section goes: after the last entry (or the
// header, when it has none) of the section's first part; nullopt when the
// section does not exist.
std::optional<size_t> InsertionPoint(const CIniText& ini, std::string_view section) {
  std::optional<size_t> point;
  for (size_t i = 0; i < ini.lines.size(); ++i) {
    if (auto s = SectionOf(ini.lines[i].text)) {
      if (point) break;  // end of the section's first part
      if (EqualsNoCase(*s, section)) point = i + 1;
      continue;
    }
    if (point && EntryOf(ini.lines[i].text)) point = i + 1;
  }
  return point;
}

// Names that would change the file's structure if written.
bool IsWritableName(std::string_view name, bool is_section) {
  if (name.empty() || Trim(name) != name) return false;
  if (name.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return false;
  if (is_section) return name.find(']') == std::string_view::npos;
  return name.find('=') == std::string_view::npos && name.front() != ';' && name.front() != '[';
}

// Reads the file for a rewrite: an absent file is empty; an unreadable one
// is an error (it must not be replaced by a file without its content).
std::optional<CIniText> Load(const std::string& path) {
  if (!PathExists(path)) return CIniText{};
  auto content = ReadWholeFile(path);
  if (!content) return std::nullopt;
  return Parse(*content);
}

void InsertLine(CIniText& ini, size_t at, std::string text) {
  if (at > 0 && ini.lines[at - 1].eol.empty()) ini.lines[at - 1].eol = ini.eol;
  ini.lines.insert(ini.lines.begin() + static_cast<std::ptrdiff_t>(at), CLine{std::move(text), ini.eol});
}

}  // namespace

std::optional<std::string> CVekIniFile::GetValue(const std::string& path, std::string_view section,
                                                 std::string_view key) {
  const auto content = ReadWholeFile(path);
  if (!content) return std::nullopt;
  const CIniText ini = Parse(*content);
  std::optional<std::string> value;
  ForEachEntry(ini, section, [&](size_t, const CEntry& e) {
    if (!EqualsNoCase(e.key, key)) return true;
    value = e.value;
    return false;
  });
  return value;
}

bool CVekIniFile::SetValue(const std::string& path, std::string_view section, std::string_view key,
                           std::string_view value) {
  if (!IsWritableName(section, true) || !IsWritableName(key, false) ||
      value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    return false;
  std::lock_guard lock(g_write_mutex);
  auto ini = Load(path);
  if (!ini) return false;
  if (const auto at = FindEntry(*ini, section, key)) {
    // Keep the line's own spelling of the key and its blanks around "=".
    std::string& text = ini->lines[*at].text;
    const size_t eq = text.find('=');
    size_t start = eq + 1;
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
    text = text.substr(0, value.empty() ? eq + 1 : start) + std::string(value);
  } else if (const auto point = InsertionPoint(*ini, section)) {
    InsertLine(*ini, *point, std::string(key) + "=" + std::string(value));
  } else {
    // A new section at the end, set off by a blank line.
    if (!ini->lines.empty() && !Trim(ini->lines.back().text).empty()) InsertLine(*ini, ini->lines.size(), "");
    InsertLine(*ini, ini->lines.size(), "[" + std::string(section) + "]");
    InsertLine(*ini, ini->lines.size(), std::string(key) + "=" + std::string(value));
  }
  return WriteFileAtomically(path, Serialise(*ini));
}

bool CVekIniFile::IsWritableKey(std::string_view key) { return IsWritableName(key, false); }

bool CVekIniFile::DeleteKey(const std::string& path, std::string_view section, std::string_view key) {
  std::lock_guard lock(g_write_mutex);
  auto ini = Load(path);
  if (!ini) return false;
  std::vector<size_t> doomed;
  ForEachEntry(*ini, section, [&](size_t i, const CEntry& e) {
    if (EqualsNoCase(e.key, key)) doomed.push_back(i);
    return true;
  });
  if (doomed.empty()) return true;
  for (auto it = doomed.rbegin(); it != doomed.rend(); ++it)
    ini->lines.erase(ini->lines.begin() + static_cast<std::ptrdiff_t>(*it));
  return WriteFileAtomically(path, Serialise(*ini));
}

std::vector<std::string> CVekIniFile::GetKeys(const std::string& path, std::string_view section) {
  std::vector<std::string> keys;
  const auto content = ReadWholeFile(path);
  if (!content) return keys;
  ForEachEntry(Parse(*content), section, [&](size_t, const CEntry& e) {
    for (const auto& k : keys)
      if (EqualsNoCase(k, e.key)) return true;
    keys.push_back(e.key);
    return true;
  });
  return keys;
}

std::vector<std::string> CVekIniFile::GetSections(const std::string& path) {
  std::vector<std::string> sections;
  const auto content = ReadWholeFile(path);
  if (!content) return sections;
  for (const auto& line : Parse(*content).lines) {
    auto s = SectionOf(line.text);
    if (!s) continue;
    bool seen = false;
    for (const auto& known : sections) seen = seen || EqualsNoCase(known, *s);
    if (!seen) sections.push_back(std::move(*s));
  }
  return sections;
}

}  // namespace vek::platform

/*
 * Reads and writes an autorun file through the fields of CVekAutoRunInf. Read scans it line by
 * line, matching keys by substring; Write rebuilds the whole text from the fields and replaces the
 * file.
 */
#include "engine/VekAutoRunInf.h"

#include <optional>
#include <string_view>

#include "platform/files.h"
#include "platform/strings.h"

namespace {

constexpr std::string_view kLineEnd = "\r\n";
// The tags a selected-language line may carry.
constexpr std::string_view kLanguageKeys[] = {"EN=", "DE=", "NL=", "RU=", "ES=", "FR=", "IT=", "PT=", "PL="};

// The whole file, or nullopt when it is no regular file, larger than the
// limit or unreadable.
std::optional<std::string> ReadSmallFile(const std::string& path) {
  vek::platform::CVekFile file;
  if (!file.Open(path, vek::platform::CVekFile::Mode::kRead)) return std::nullopt;
  const auto size = file.Size();
  if (!size || *size > CVekAutoRunInf::kMaxFileSize) return std::nullopt;
  // One byte more than the limit tells a file that grew meanwhile.
  std::string content(CVekAutoRunInf::kMaxFileSize + 1, '\0');
  size_t got = 0;
  if (!file.ReadFully(content.data(), content.size(), got) || got > CVekAutoRunInf::kMaxFileSize) return std::nullopt;
  content.resize(got);
  return content;
}

std::string AfterFirstEquals(std::string_view line) {
  // Without an "=", find gives npos and npos + 1 wraps to 0, so the whole line comes back trimmed;
  // Read calls this only on lines that contain one.
  return vek::platform::Trim(line.substr(line.find('=') + 1));
}

}  // namespace

CVekAutoRunInf::~CVekAutoRunInf() = default;

bool CVekAutoRunInf::Read() {
  const auto content = ReadSmallFile(m_strFilePath);
  if (!content) return false;
  // Cleared only after a successful read; the other fields change only where their key appears, so
  // keys missing from the file keep their earlier values.
  m_arrSelectedLangs.clear();
  std::string_view rest = *content;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    if (line.find("open=") != std::string_view::npos) {
      m_strOpenCommand = AfterFirstEquals(line);
    } else if (line.find("action=") != std::string_view::npos) {
      m_strAction = AfterFirstEquals(line);
    } else if (line.find("label=") != std::string_view::npos) {
      m_strLabel = AfterFirstEquals(line);
    } else if (line.find("Def-Lang=") != std::string_view::npos) {
      m_strDefaultLang = AfterFirstEquals(line);
    } else {
      for (std::string_view key : kLanguageKeys) {
        if (line.find(key) == std::string_view::npos) continue;
        // The tag is whatever precedes the first "=", so "EN=NO" still selects EN and "XEN=1"
        // selects "XEN".
        m_arrSelectedLangs.push_back(vek::platform::Trim(line.substr(0, line.find('='))));
        break;
      }
    }
  }
  return true;
}

bool CVekAutoRunInf::Write() const {
  std::string text;
  const auto add = [&text](std::string_view a, std::string_view b = {}) {
    text.append(a).append(b).append(kLineEnd);
  };
  add("[AutoRun]");
  add("open=", m_strOpenCommand);
  add("action=", m_strAction);
  add("label=", m_strLabel);
  add("");
  add("[DefLang]");
  add("Def-Lang=", m_strDefaultLang);
  add("");
  add("[SelectedLangs]");
  for (const std::string& language : m_arrSelectedLangs) add(language, "=SELECTED");
  // The text is built first; an empty path refuses the write without touching any file.
  if (m_strFilePath.empty()) return false;
  return vek::platform::WriteFileAtomically(m_strFilePath, text);
}

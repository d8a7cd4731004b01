#include "config/VekXmlEnhancerLocalConfig.h"

#include <cctype>
#include <cstdint>
#include <optional>
#include <utility>

#include "engine/VekUpdateUtils.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/xml.h"

namespace {

using vek::platform::CVekXmlDocument;
using vek::platform::CVekXmlNode;

const char kModifyPrefix[] = "modify:";
const char kUnchanged[] = "---";

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF.
bool IsValidUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t extra = 0;
    unsigned int cp = 0;
    unsigned int min = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (i + extra >= s.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// The line as UTF-8: kept when it is valid UTF-8 already, else every byte
// taken as a Latin-1 character.
std::string ToUtf8(const std::string& line) {
  if (IsValidUtf8(line)) return line;
  std::string out;
  out.reserve(line.size() * 2);
  for (const char ch : line) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// A plain element name (the child looked up under the matched node); an
// XPath of steps, predicates or axes is refused.
bool IsPlainName(const std::string& name) {
  if (name.empty()) return false;
  const auto first = static_cast<unsigned char>(name[0]);
  if (!(first >= 0x80 || first == '_' || std::isalpha(first))) return false;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (!(c >= 0x80 || std::isalnum(c) || c == '_' || c == '-' || c == '.')) return false;
  }
  return true;
}

// The fields of a "modify:" line after the prefix, without the empty ones.
std::vector<std::string> Fields(const std::string& rest) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (start <= rest.size()) {
    const size_t end = rest.find(';', start);
    const std::string field = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!field.empty()) fields.push_back(field);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return fields;
}

// Applies one line; true when it changed the document.
bool ApplyLine(CVekXmlDocument& doc, const std::string& line) {
  if (line.compare(0, sizeof(kModifyPrefix) - 1, kModifyPrefix) != 0) return false;
  const std::vector<std::string> f = Fields(line.substr(sizeof(kModifyPrefix) - 1));
  if (f.size() != 5) return false;
  if (f[2] != kUnchanged || f[3] != kUnchanged) return false;
  if (!IsPlainName(f[1])) return false;
  std::vector<CVekXmlNode> nodes;
  if (!doc.SelectNodes(f[0], nodes) || nodes.empty()) return false;
  CVekXmlNode child = nodes.front().SelectSingleNode(f[1]);
  if (!child) return false;
  return child.SetText(f[4]);
}

// Stores the document encrypted onto `localPath` through the private
// temporary file `temp`.
bool Store(CVekXmlDocument& doc, const std::string& temp, const std::string& localPath) {
  const std::optional<std::string> text = doc.Serialize("utf-8");
  if (!text || !vek::platform::WriteFileAtomically(temp, *text, 0600)) return false;
  // Kept to its owner, as the configuration writer keeps it: every user of
  // the machine shares the key.
  return CVekUpdateUtils::EncryptFileW(temp, localPath, 0600) == 0;
}

}  // namespace

bool CVekXmlEnhancerLocalConfig::readEnhanceConfig(std::string path) {
  m_strPath = std::move(path);
  m_arrLines.clear();
  // Only a regular file of ours to read: no link, FIFO or device.
  if (!vek::platform::IsPlainFile(m_strPath)) return false;
  vek::platform::CVekFile file;
  if (!file.Open(m_strPath, vek::platform::CVekFile::Mode::kRead)) return false;
  const std::optional<uint64_t> size = file.Size();
  if (!size || *size > kMaxEnhanceFileSize) return false;
  // One byte more than allowed: a file that grew meanwhile is still refused.
  std::string content(static_cast<size_t>(*size) + 1, '\0');
  size_t got = 0;
  if (!file.ReadFully(content.data(), content.size(), got)) return false;
  if (got > *size) return false;
  content.resize(got);
  file.Close();

  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    m_arrLines.push_back(ToUtf8(line));
    start = end + 1;
  }
  if (m_arrLines.empty()) {
    vek::platform::RemoveFile(m_strPath);
    return false;
  }
  return true;
}

bool CVekXmlEnhancerLocalConfig::addToXML(std::string localPath) {
  if (!vek::platform::FileExists(localPath)) return false;
  // A new file of our own in the private temporary folder: the decrypted
  // text holds passwords, and two tools starting at once must not share it.
  const std::string folder = vek::platform::GetTempFolder();
  if (folder.empty()) return false;
  const std::string temp =
      vek::platform::CreateUniqueFile(folder, vek::platform::FileNameOf(localPath) + ".");
  if (temp.empty()) return false;

  bool result = false;
  CVekXmlDocument doc;
  if (CVekUpdateUtils::DecryptFileW(localPath, temp) == 0 && doc.LoadFile(temp)) {
    bool changed = false;
    for (const std::string& line : m_arrLines) changed = ApplyLine(doc, line) || changed;
    if (!changed) {
      result = true;
    } else if (Store(doc, temp, localPath)) {
      vek::platform::RemoveFile(m_strPath);
      result = true;
    }
  }
  // The decrypted copy never outlives this call, whatever happened.
  if (vek::platform::PathExists(temp)) vek::platform::RemoveFile(temp);
  return result;
}

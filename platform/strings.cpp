/*
 * Implements the UTF-8 helpers. NextCodePoint decodes one code point at a time, Fold changes its
 * case (ASCII directly, other letters through the C.UTF-8 wide ctype facet when it exists), and
 * AppendUtf8 encodes it again, so ToLower, ToUpper and the three no-case comparisons share one
 * decode-and-fold path. Bytes that are not valid UTF-8 go through this path as markers in
 * 0xDC80..0xDCFF and come out as the same byte. The remaining functions split, trim, parse
 * integers and convert hex on plain bytes.
 */
#include "platform/strings.h"

#include <charconv>
#include <cwctype>
#include <locale>

namespace vek::platform {
namespace {

// Decodes one UTF-8 sequence at s[i]; advances i. Invalid bytes are returned
// as 0xDC00+byte (never equal to a decoded letter) so they compare as bytes.
char32_t NextCodePoint(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  auto invalid = [&]() -> char32_t { ++i; return 0xDC00u + b0; };
  if (b0 < 0x80) { ++i; return b0; }
  // Sequence length from the lead byte: F0..F7 gives 4, E0..EF 3, C2..DF 2; continuation bytes
  // 80..BF and the bytes C0, C1 and F8..FF give 0 and count as invalid.
  int len = (b0 >= 0xF0 && b0 < 0xF8) ? 4 : (b0 >= 0xE0) && b0 < 0xF0 ? 3 : (b0 >= 0xC2 && b0 < 0xE0) ? 2 : 0;
  // A sequence cut off by the end of s is invalid too; only its lead byte is consumed, so the
  // bytes after it are decoded on their own.
  if (len == 0 || i + len > s.size()) return invalid();
  // Keeps the payload bits of the lead byte: "é" is C3 A9, len 2, mask 0x1F gives 0x03, and the
  // loop makes (0x03 << 6) | 0x29 = 0xE9.
  char32_t cp = b0 & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return invalid();
    cp = (cp << 6) | (b & 0x3F);
  }
  i += len;
  return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
  // A marker from NextCodePoint turns back into its original byte, so an invalid input byte
  // reappears unchanged in the output.
  if (cp >= 0xDC80 && cp <= 0xDCFF) { out.push_back(static_cast<char>(cp - 0xDC00)); return; }
  if (cp < 0x80) { out.push_back(static_cast<char>(cp)); }
  else if (cp < 0x800) { out.push_back(static_cast<char>(0xC0 | (cp >> 6))); out.push_back(static_cast<char>(0x80 | (cp & 0x3F))); }
  else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The ctype facet of C.UTF-8 folds non-ASCII letters; fall back to ASCII when
// the locale is not installed.
const std::ctype<wchar_t>* Facet() {
  // The facet is looked up once, and the static initialiser makes concurrent first calls wait for
  // that lookup.
  static const std::ctype<wchar_t>* facet = []() -> const std::ctype<wchar_t>* {
    try {
      // std::locale throws std::runtime_error for a locale name the system does not have; the
      // catch then leaves facet null for the rest of the run.
      static const std::locale loc("C.UTF-8");
      return &std::use_facet<std::ctype<wchar_t>>(loc);
    } catch (...) {
      return nullptr;
    }
  }();
  return facet;
}

char32_t Fold(char32_t cp, bool upper) {
  if (cp < 0x80) {
    if (upper) return (cp >= 'a' && cp <= 'z') ? cp - 32 : cp;
    return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  }
  // Invalid-byte markers are never folded, so they keep comparing and encoding as the raw byte.
  if (cp >= 0xDC80 && cp <= 0xDCFF) return cp;
  const auto* f = Facet();
  // Without the locale, non-ASCII code points are returned as they are.
  if (!f) return cp;
  const auto w = static_cast<wchar_t>(cp);
  return static_cast<char32_t>(upper ? f->toupper(w) : f->tolower(w));
}

std::string Map(std::string_view s, bool upper) {
  std::string out;
  out.reserve(s.size());
  // NextCodePoint advances i by at least one byte on every call, so the loop always ends.
  for (size_t i = 0; i < s.size();) AppendUtf8(out, Fold(NextCodePoint(s, i), upper));
  return out;
}

}  // namespace

int CompareNoCase(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  // The strings are walked code point by code point, so the order follows the folded code point
  // values, not the bytes: "Abc" against "abd" folds to a=a, b=b, c<d and gives -1.
  while (i < a.size() && j < b.size()) {
    const char32_t ca = Fold(NextCodePoint(a, i), false);
    const char32_t cb = Fold(NextCodePoint(b, j), false);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  // When all compared code points are equal, the longer string sorts after the shorter: "ab"
  // against "A" gives 1.
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

bool EqualsNoCase(std::string_view a, std::string_view b) { return CompareNoCase(a, b) == 0; }

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  // The tail is cut by bytes, so the suffix must take as many bytes as the ending of text. A cut
  // inside a sequence decodes as invalid bytes and does not match.
  return text.size() >= suffix.size() && EqualsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

std::string ToLower(std::string_view s) { return Map(s, false); }
std::string ToUpper(std::string_view s) { return Map(s, true); }

bool Contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t pos = s.find(sep, start);
    // Empty items are kept: "a,,b," gives "a", "", "b", "".
    out.emplace_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return out;
}

std::string Trim(std::string_view s) {
  // Only space, tab, CR and LF count as blanks.
  const char* ws = " \t\r\n";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

std::vector<std::string> SplitLists(const std::vector<std::string>& values, char sep) {
  std::vector<std::string> out;
  for (const std::string& value : values) {
    for (const std::string& part : Split(value, sep)) {
      std::string item = Trim(part);
      if (!item.empty()) out.push_back(std::move(item));
    }
  }
  return out;
}

template <typename T>
static std::optional<T> ParseInt(std::string_view s) {
  const std::string t = Trim(s);
  std::string_view v = t;
  // std::from_chars accepts a leading '-' but not '+', so one '+' is removed first.
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  T value{};
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
  // A partial parse such as "12a" and a value outside T's range both give nullopt; " 42 " gives 42
  // after the trim.
  if (ec != std::errc() || ptr != v.data() + v.size()) return std::nullopt;
  return value;
}

std::optional<int32_t> ParseInt32(std::string_view s) { return ParseInt<int32_t>(s); }
std::optional<int64_t> ParseInt64(std::string_view s) { return ParseInt<int64_t>(s); }

std::string HexUpper(const unsigned char* data, size_t size) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out(size * 2, '0');
  for (size_t i = 0; i < size; ++i) {
    // High nibble first: byte 0xAB becomes "AB".
    out[2 * i] = digits[data[i] >> 4];
    out[2 * i + 1] = digits[data[i] & 0xF];
  }
  return out;
}

std::optional<std::vector<unsigned char>> HexDecode(std::string_view hex) {
  // An empty text has even length and gives an empty vector, not nullopt.
  if (hex.size() % 2) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<unsigned char> out(hex.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    const int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return out;
}

}  // namespace vek::platform

/*
 * Parses printf-like formats into literal pieces and conversion records, then fills them from
 * typed arguments without any C library printf. Parse reads the format once and refuses anything
 * outside s, d/i, u and f/F. FormatConversions reports the comma-joined kind list. FormatChecked
 * also requires that list to equal `expected`, the argument count to match, and each argument to
 * fit before it writes anything. Append sends text to Pad and numbers to FormatInteger or
 * FormatDouble, which share the sign and zero handling of PadNumber. IsValidUtf8 is a separate
 * strict decoder check.
 */
#include "platform/format.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>
#include <vector>

namespace vek::platform {

namespace {

struct CVekConversion {
  bool left = false;      // '-'
  bool plus = false;      // '+'
  bool space = false;     // ' '
  bool zero = false;      // '0'
  int width = 0;
  int precision = -1;     // -1: none given
  // The input 'i' is stored as 'd' and 'F' as 'f', so kind lists use only s, d, u and f.
  char kind = 0;          // 's', 'd', 'u', 'f'
};

// A parsed format: literal pieces and conversions in order. Piece i of
// `literals` precedes conversion i; the last literal follows the last
// conversion.
struct CVekParsedFormat {
  // There is always one more literal than there are conversions.
  std::vector<std::string> literals;
  std::vector<CVekConversion> conversions;
};

// Leaves `i` after the digits and sets value 0 when there are none; it stops as soon as the value
// passes kMaxFormatWidth, so "513" fails at its third digit and the int never overflows.
bool ParseNumber(std::string_view format, size_t& i, int& value) {
  value = 0;
  while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
    value = value * 10 + (format[i] - '0');
    if (value > kMaxFormatWidth) return false;
    ++i;
  }
  return true;
}

// substr shortens the compared text at the end of the string, so a prefix that would run past the
// end compares unequal.
bool StartsWith(std::string_view s, size_t i, std::string_view prefix) {
  return s.substr(i, prefix.size()) == prefix;
}

bool Parse(std::string_view format, CVekParsedFormat& parsed, std::string& error) {
  parsed.literals.assign(1, std::string());
  for (size_t i = 0; i < format.size();) {
    const char c = format[i];
    if (c != '%') {
      parsed.literals.back() += c;
      ++i;
      continue;
    }
    const size_t start = i++;
    if (i < format.size() && format[i] == '%') {
      parsed.literals.back() += '%';
      ++i;
      continue;
    }
    CVekConversion conv;
    // Flags may repeat and come in any order; '#' is accepted and has no effect.
    for (; i < format.size(); ++i) {
      const char f = format[i];
      if (f == '-') conv.left = true;
      else if (f == '+') conv.plus = true;
      else if (f == ' ') conv.space = true;
      else if (f == '0') conv.zero = true;
      else if (f == '#') {}
      else break;
    }
    if (i < format.size() && format[i] == '*') {
      error = "a '*' width at offset " + std::to_string(start) + " is not allowed";
      return false;
    }
    if (!ParseNumber(format, i, conv.width)) {
      error = "the width at offset " + std::to_string(start) + " is larger than " + std::to_string(kMaxFormatWidth);
      return false;
    }
    if (i < format.size() && format[i] == '$') {
      error = "a positional argument at offset " + std::to_string(start) + " is not allowed";
      return false;
    }
    if (i < format.size() && format[i] == '.') {
      ++i;
      if (i < format.size() && format[i] == '*') {
        error = "a '*' precision at offset " + std::to_string(start) + " is not allowed";
        return false;
      }
      // A '.' without digits gives precision 0, so "%.f" prints no decimals.
      if (!ParseNumber(format, i, conv.precision)) {
        error = "the precision at offset " + std::to_string(start) + " is larger than " +
                std::to_string(kMaxFormatWidth);
        return false;
      }
    }
    // Longer modifiers are listed before their prefixes ("I64" before "I", "hh" before "h"), and
    // at most one is consumed, so "%lld" skips "ll".
    static constexpr std::string_view kLengths[] = {"I64", "I32", "hh", "ll", "h", "l", "L", "q", "j", "z", "t", "I"};
    for (std::string_view length : kLengths) {
      if (StartsWith(format, i, length)) {
        i += length.size();
        break;
      }
    }
    // Catches "%" or "%-5" at the very end of the format.
    if (i >= format.size()) {
      error = "the format ends inside the conversion at offset " + std::to_string(start);
      return false;
    }
    switch (format[i]) {
      case 's': conv.kind = 's'; break;
      case 'd':
      case 'i': conv.kind = 'd'; break;
      case 'u': conv.kind = 'u'; break;
      case 'f':
      case 'F': conv.kind = 'f'; break;
      default: {
        // Only printable ASCII bytes are quoted in the message; other bytes are described in
        // words.
        const unsigned char bad = static_cast<unsigned char>(format[i]);
        error = "the conversion at offset " + std::to_string(start) + " (" +
                (bad >= 0x20 && bad < 0x7F ? "'%" + std::string(1, format[i]) + "'" : std::string("a control or non-ASCII byte")) +
                ") is not allowed";
        return false;
      }
    }
    ++i;
    parsed.conversions.push_back(conv);
    // Opens the literal piece that follows this conversion.
    parsed.literals.emplace_back();
  }
  return true;
}

// Example: "%s is %5.1f%%" gives "s,f".
std::string KindList(const CVekParsedFormat& parsed) {
  std::string list;
  for (const CVekConversion& conv : parsed.conversions) {
    if (!list.empty()) list += ',';
    list += conv.kind;
  }
  return list;
}

// Number of code points (bytes that do not continue a sequence).
size_t CodePoints(std::string_view s) {
  size_t n = 0;
  // Counts every byte that is not a continuation byte (10xxxxxx).
  for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The first `count` code points of `s`.
std::string_view FirstCodePoints(std::string_view s, size_t count) {
  // Cuts just before the lead byte of code point count+1: "héllo" with count 2 gives "hé", three
  // bytes.
  size_t seen = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (seen == count) return s.substr(0, i);
      ++seen;
    }
  }
  return s;
}

void Pad(std::string& out, std::string_view body, const CVekConversion& conv) {
  const size_t length = CodePoints(body);
  // Width counts code points, not bytes: width 5 and "ab" add three spaces. The zero flag is
  // ignored for text.
  const size_t fill = conv.width > 0 && static_cast<size_t>(conv.width) > length ? conv.width - length : 0;
  if (conv.left) {
    out += body;
    out.append(fill, ' ');
  } else {
    out.append(fill, ' ');
    out += body;
  }
}

// Sign, then digits: the zero flag pads between them.
void PadNumber(std::string& out, std::string_view sign, std::string_view digits, const CVekConversion& conv,
               bool zeroAllowed) {
  // Sign and digits are ASCII, so the byte count is the column count here.
  const size_t length = sign.size() + digits.size();
  const size_t fill = conv.width > 0 && static_cast<size_t>(conv.width) > length ? conv.width - length : 0;
  if (conv.left) {
    out += sign;
    out += digits;
    out.append(fill, ' ');
  } else if (conv.zero && zeroAllowed) {
    out += sign;
    out.append(fill, '0');
    out += digits;
  } else {
    out.append(fill, ' ');
    out += sign;
    out += digits;
  }
}

void FormatInteger(std::string& out, bool negative, uint64_t magnitude, bool isSigned, const CVekConversion& conv) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), magnitude);
  std::string digits(buffer, result.ptr);
  if (conv.precision >= 0) {
    // As in printf, precision 0 prints nothing for 0, and a precision adds leading zeros: "%.3d"
    // of 7 gives "007".
    if (conv.precision == 0 && magnitude == 0) digits.clear();
    if (digits.size() < static_cast<size_t>(conv.precision)) digits.insert(0, conv.precision - digits.size(), '0');
  }
  std::string_view sign;
  if (negative) sign = "-";
  else if (isSigned && conv.plus) sign = "+";
  else if (isSigned && conv.space) sign = " ";
  // Zero fill is allowed only when no precision was given, as printf ignores '0' in that case for
  // integers.
  PadNumber(out, sign, digits, conv, conv.precision < 0);
}

void FormatDouble(std::string& out, double value, const CVekConversion& conv) {
  char buffer[kMaxFormatWidth + 400];  // 309 integer digits at most, plus the precision
  const int precision = conv.precision >= 0 ? conv.precision : 6;
  // signbit keeps the minus sign of -0.0, which prints as "-0.000000".
  const bool negative = std::signbit(value);
  const double magnitude = negative ? -value : value;
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), magnitude, std::chars_format::fixed, precision);
  // A failed conversion prints "?" instead of digits.
  const std::string_view digits = result.ec == std::errc() ? std::string_view(buffer, result.ptr) : std::string_view("?");
  std::string_view sign;
  if (negative) sign = "-";
  else if (conv.plus) sign = "+";
  else if (conv.space) sign = " ";
  // Infinity and NaN are padded with spaces only, never with zeros.
  PadNumber(out, sign, digits, conv, std::isfinite(value));
}

// 'd' and 'u' accept either integer kind but never a double; 'f' accepts every kind except text.
bool Fits(const CVekFormatArg& arg, char kind) {
  switch (kind) {
    case 's': return arg.GetKind() == CVekFormatArg::Kind::kText;
    case 'd':
    case 'u':
      return arg.GetKind() == CVekFormatArg::Kind::kSigned || arg.GetKind() == CVekFormatArg::Kind::kUnsigned;
    case 'f': return arg.GetKind() != CVekFormatArg::Kind::kText;
  }
  return false;
}

void Append(std::string& out, const CVekFormatArg& arg, const CVekConversion& conv) {
  switch (conv.kind) {
    case 's': {
      std::string_view text = arg.GetText();
      if (conv.precision >= 0) text = FirstCodePoints(text, static_cast<size_t>(conv.precision));
      Pad(out, text, conv);
      return;
    }
    case 'd':
      if (arg.GetKind() == CVekFormatArg::Kind::kSigned) {
        const int64_t v = arg.GetSigned();
        // The magnitude is negated in unsigned arithmetic, so INT64_MIN gives 2^63 without signed
        // overflow.
        const uint64_t magnitude = v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        FormatInteger(out, v < 0, magnitude, true, conv);
      } else {
        // An unsigned value under %d prints its full value and never turns negative.
        FormatInteger(out, false, arg.GetUnsigned(), true, conv);
      }
      return;
    case 'u': {
      // Like printf, a negative value is shown modulo 2^64.
      const uint64_t v = arg.GetKind() == CVekFormatArg::Kind::kSigned ? static_cast<uint64_t>(arg.GetSigned())
                                                                        : arg.GetUnsigned();
      FormatInteger(out, false, v, false, conv);
      return;
    }
    case 'f': {
      double v = arg.GetDouble();
      // Integer arguments replace the stored double, which stays 0 for them.
      if (arg.GetKind() == CVekFormatArg::Kind::kSigned) v = static_cast<double>(arg.GetSigned());
      if (arg.GetKind() == CVekFormatArg::Kind::kUnsigned) v = static_cast<double>(arg.GetUnsigned());
      FormatDouble(out, v, conv);
      return;
    }
  }
}

}  // namespace

// Integers use to_string; doubles use the shortest form that reads back to the same value, or "?"
// if that fails.
std::string CVekFormatArg::ToString() const {
  switch (m_kind) {
    case Kind::kSigned: return std::to_string(m_signed);
    case Kind::kUnsigned: return std::to_string(m_unsigned);
    case Kind::kDouble: {
      char buffer[64];
      const auto result = std::to_chars(buffer, buffer + sizeof(buffer), m_double);
      return result.ec == std::errc() ? std::string(buffer, result.ptr) : std::string("?");
    }
    case Kind::kText: return m_text;
  }
  return {};
}

std::optional<std::string> FormatConversions(std::string_view format, std::string* error) {
  CVekParsedFormat parsed;
  std::string why;
  if (!Parse(format, parsed, why)) {
    if (error) *error = why;
    return std::nullopt;
  }
  return KindList(parsed);
}

bool FormatChecked(std::string_view format, std::string_view expected, std::span<const CVekFormatArg> args,
                   std::string& out, std::string* error) {
  CVekParsedFormat parsed;
  std::string why;
  if (!Parse(format, parsed, why)) {
    if (error) *error = why;
    return false;
  }
  const std::string kinds = KindList(parsed);
  // The match is exact, so a different order or count of kinds fails, for example "d,s" against
  // "s,d".
  if (kinds != expected) {
    if (error) *error = "the conversions \"" + kinds + "\" differ from the expected \"" + std::string(expected) + "\"";
    return false;
  }
  if (args.size() != parsed.conversions.size()) {
    if (error) {
      *error = std::to_string(args.size()) + " arguments were given for " + std::to_string(parsed.conversions.size()) +
               " conversions";
    }
    return false;
  }
  // Every check runs before any output, so `out` stays untouched on failure.
  for (size_t i = 0; i < args.size(); ++i) {
    if (!Fits(args[i], parsed.conversions[i].kind)) {
      if (error) *error = "argument " + std::to_string(i + 1) + " does not fit the conversion '" + parsed.conversions[i].kind + "'";
      return false;
    }
  }
  std::string result = parsed.literals[0];
  for (size_t i = 0; i < args.size(); ++i) {
    Append(result, args[i], parsed.conversions[i]);
    result += parsed.literals[i + 1];
  }
  out = std::move(result);
  return true;
}

bool IsValidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    uint32_t cp;
    // 0xC0 and 0xC1, which could only start overlong 2-byte forms, lead bytes above 0xF4 and stray
    // continuation bytes all fail here.
    if (c >= 0xC2 && c <= 0xDF) { length = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { length = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { length = 4; cp = c & 0x07; }
    else return false;
    // A sequence cut off by the end of the text fails.
    if (n - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Rejects overlong 3- and 4-byte forms (E0 80 80 decodes to 0, below 0x800), surrogates, and
    // values above U+10FFFF.
    if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

}  // namespace vek::platform

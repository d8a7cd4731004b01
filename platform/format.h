// Checked printf-style formatting of format strings that come from outside
// the program (the texts of the language modules). The format is parsed and
// filled here over typed arguments; it never reaches the C library's printf
// family, so a wrong or hostile format cannot read or write memory.
//
// Accepted conversions, each with optional flags (-+ #0), width and
// precision written as digits (at most kMaxFormatWidth), and any of the
// length modifiers hh h l ll L q j z t I I32 I64 (ignored: arguments are
// formatted at their full width):
//   %s        text                         kind 's'
//   %d %i     signed integer               kind 'd'
//   %u        unsigned integer             kind 'u'
//   %f %F     floating point               kind 'f'
//   %%        a literal "%"
// Refused: every other conversion (%n, %x, %p, %c, ...), "*" widths, "$"
// positions and a lone "%" at the end.
//
// The conversion list of a format is its kinds in order, joined by commas:
// "%s needs %I64d MB, %I64d MB free" has the list "s,d,d"; a format without
// conversions has "".
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace vek::platform {

inline constexpr int kMaxFormatWidth = 512;

// One argument: a signed or unsigned integer, a double or a text (UTF-8).
class CVekFormatArg {
 public:
  enum class Kind { kSigned, kUnsigned, kDouble, kText };

  template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  CVekFormatArg(T value) {  // NOLINT(google-explicit-constructor): arguments convert implicitly
    if constexpr (std::is_signed_v<T>) {
      m_kind = Kind::kSigned;
      m_signed = value;
    } else {
      m_kind = Kind::kUnsigned;
      m_unsigned = value;
    }
  }
  CVekFormatArg(double value) : m_kind(Kind::kDouble), m_double(value) {}  // NOLINT
  CVekFormatArg(std::string_view text) : m_kind(Kind::kText), m_text(text) {}  // NOLINT
  CVekFormatArg(const std::string& text) : m_kind(Kind::kText), m_text(text) {}  // NOLINT
  CVekFormatArg(const char* text) : m_kind(Kind::kText), m_text(text ? text : "") {}  // NOLINT

  Kind GetKind() const { return m_kind; }
  int64_t GetSigned() const { return m_signed; }
  uint64_t GetUnsigned() const { return m_unsigned; }
  double GetDouble() const { return m_double; }
  const std::string& GetText() const { return m_text; }
  // The value as plain text ("12", "-3", "0.5", the text itself).
  std::string ToString() const;

 private:
  Kind m_kind = Kind::kText;
  int64_t m_signed = 0;
  uint64_t m_unsigned = 0;
  double m_double = 0;
  std::string m_text;
};

// The conversion list of `format` ("s,d,d"), or nullopt when the format holds
// something refused (the reason goes to `error` when given).
std::optional<std::string> FormatConversions(std::string_view format, std::string* error = nullptr);

// Fills `format` with `args` into `out` when the format's conversion list is
// exactly `expected` and every argument fits its conversion (a text for 's',
// an integer for 'd' and 'u', a number for 'f'). Otherwise returns false,
// leaves `out` untouched and tells why in `error` (when given).
bool FormatChecked(std::string_view format, std::string_view expected, std::span<const CVekFormatArg> args,
                   std::string& out, std::string* error = nullptr);

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool IsValidUtf8(std::string_view text);

}  // namespace vek::platform

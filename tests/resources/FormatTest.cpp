// The checked formatter: which format texts it accepts and what it produces.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/format.h"

namespace {

using vek::platform::CVekFormatArg;
using vek::platform::FormatChecked;
using vek::platform::FormatConversions;

// Each row pairs a format text with the comma-separated conversion list FormatConversions must
// report for it.
struct ConversionCase {
  const char* format;
  const char* conversions;  // nullptr: refused
};

// Length modifiers vanish from the list: %i, %ld, %lld, %I64d and the rest report as d, %lu and
// %zu as u, %ls and %hs as s, and flags, width and precision do not change the letter. A %n, a
// star, a positional argument, an unlisted letter, a dangling % or modifier, a width above 512 or
// a non-ASCII byte after % is refused.
TEST(FormatConversionsTest, AcceptsOnlyTheKnownConversions) {
  const ConversionCase cases[] = {
      {"plain text", ""},
      {"100%% done", ""},
      {"%s", "s"},
      {"%d %s", "d,s"},
      {"%s: %I64d MB of %I64d MB", "s,d,d"},
      {"%u %lu %llu %zu", "u,u,u,u"},
      {"%i %ld %lld %hd %hhd %jd %td %qd %I32d", "d,d,d,d,d,d,d,d,d"},
      {"%-10s|%+5d|% d|%05u|%.3s|%8.2f|%#d", "s,d,d,u,s,f,d"},
      {"%ls %hs", "s,s"},
      {"%n", nullptr},
      {"%s%s%s%n", nullptr},
      {"%*d", nullptr},
      {"%.*s", nullptr},
      {"%1$s", nullptr},
      {"%2$d %1$s", nullptr},
      {"%x", nullptr},
      {"%p", nullptr},
      {"%c", nullptr},
      {"%e", nullptr},
      {"%S", nullptr},
      {"ends with %", nullptr},
      {"ends with %l", nullptr},
      {"%513d", nullptr},
      {"%.99999999999999999999s", nullptr},
      {"%\xC3\xA9", nullptr},
  };
  // The error text is checked to be filled on refusal and printed when an accepted list
  // mismatches.
  for (const ConversionCase& c : cases) {
    std::string error;
    const auto found = FormatConversions(c.format, &error);
    if (c.conversions == nullptr) {
      EXPECT_FALSE(found.has_value()) << c.format;
      EXPECT_FALSE(error.empty()) << c.format;
    } else {
      ASSERT_TRUE(found.has_value()) << c.format << ": " << error;
      EXPECT_EQ(*found, c.conversions) << c.format;
    }
  }
}

// expected is the list the caller demands; FormatChecked compares the format against it before
// using args.
struct OutputCase {
  const char* format;
  const char* expected;
  std::vector<CVekFormatArg> args;
  const char* result;
};

// Each argument is read through the conversion, not its own type: -1 under %u prints as 2^64-1,
// 18446744073709551615, and maxUint64 under %d prints unsigned instead of wrapping to -1. Width
// and precision on %s count UTF-8 characters, not bytes: %.2s of three two-byte letters keeps two
// (4 bytes), and %4s pads one such letter with three spaces.
TEST(FormatCheckedTest, FormatsLikePrintf) {
  const int64_t minInt64 = std::numeric_limits<int64_t>::min();
  const uint64_t maxUint64 = std::numeric_limits<uint64_t>::max();
  const OutputCase cases[] = {
      {"%s needs %I64d MB, %I64d MB free", "s,d,d", {"C:", int64_t{1200}, int64_t{30}}, "C: needs 1200 MB, 30 MB free"},
      {"(%u bytes in %u s, %u bytes/s)", "u,u,u", {1000ul, uint64_t{4}, uint64_t{250}}, "(1000 bytes in 4 s, 250 bytes/s)"},
      {"%d|%i", "d,d", {-42, minInt64}, "-42|-9223372036854775808"},
      {"%u", "u", {maxUint64}, "18446744073709551615"},
      {"%u", "u", {-1}, "18446744073709551615"},
      {"%d", "d", {maxUint64}, "18446744073709551615"},
      {"[%5d][%-5d][%05d][%+d][% d][%.3d][%05.3d]", "d,d,d,d,d,d,d", {42, 42, -42, 7, 7, 5, 5},
       "[   42][42   ][-0042][+7][ 7][005][  005]"},
      {"[%6s][%-6s][%.2s]", "s,s,s", {"ab", "ab", "abc"}, "[    ab][ab    ][ab]"},
      {"[%.2s][%4s]", "s,s", {"\xC3\xA4\xC3\xB6\xC3\xBC", "\xC3\xA4"}, "[\xC3\xA4\xC3\xB6][   \xC3\xA4]"},
      {"%.2fkb/s", "f", {1.5}, "1.50kb/s"},
      {"%f", "f", {3}, "3.000000"},
      {"100%% of %s", "s", {"x"}, "100% of x"},
      {"no conversions", "", {}, "no conversions"},
  };
  for (const OutputCase& c : cases) {
    std::string out, error;
    ASSERT_TRUE(FormatChecked(c.format, c.expected, c.args, out, &error)) << c.format << ": " << error;
    EXPECT_EQ(out, c.result) << c.format;
  }
}

// A format is refused when its own conversion list differs from expected, even if args would suit
// it, and also when the count or types of args differ.
TEST(FormatCheckedTest, RefusesFormatsAndArgumentsThatDoNotFit) {
  struct RefusedCase {
    const char* format;
    const char* expected;
    std::vector<CVekFormatArg> args;
  };
  const RefusedCase cases[] = {
      {"%s%s%s%n", "d", {5}},           // hostile text where one integer is expected
      {"%s", "d", {5}},                 // other conversion
      {"%d %d", "d", {5}},              // extra conversion
      {"no number", "d", {5}},          // missing conversion
      {"%d %s", "s,d", {"x", 5}},       // swapped order
      {"%d", "d", {"text"}},            // argument of the wrong type
      {"%s", "s", {5}},
      {"%d %d", "d,d", {5}},            // too few arguments
      {"%d", "d", {5, 6}},              // too many arguments
  };
  for (const RefusedCase& c : cases) {
    // out starts non-empty so a partial write on refusal would be seen.
    std::string out = "untouched", error;
    EXPECT_FALSE(FormatChecked(c.format, c.expected, c.args, out, &error)) << c.format;
    EXPECT_EQ(out, "untouched") << c.format;
    EXPECT_FALSE(error.empty()) << c.format;
  }
}

// 512 is the widest accepted width; %.512f of 1e308 gives 309 digits, a point and 512 decimals, so
// with the padded string and bar about 1335 bytes, below the 2000 bound.
TEST(FormatCheckedTest, LargeWidthsStayBounded) {
  std::string out;
  ASSERT_TRUE(FormatChecked("%512s|%.512f", "s,f", std::vector<CVekFormatArg>{"x", 1e308}, out));
  EXPECT_LT(out.size(), 2000u);
  EXPECT_FALSE(FormatChecked("%513s", "s", std::vector<CVekFormatArg>{"x"}, out));
}

// The refused inputs are a truncated sequence, two overlong encodings, a surrogate, a code point
// above U+10FFFF, a byte never valid in UTF-8 and a stray continuation byte.
TEST(Utf8Test, ValidatesSequences) {
  EXPECT_TRUE(vek::platform::IsValidUtf8("plain \xC3\xA4 \xE2\x82\xAC \xF0\x9F\x98\x80"));
  const char* invalid[] = {"\xC3", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF", "a\x80"};
  for (const char* s : invalid) EXPECT_FALSE(vek::platform::IsValidUtf8(s)) << s;
}

}  // namespace

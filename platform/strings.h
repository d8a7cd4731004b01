// UTF-8 string helpers. Every string in the system is a std::string holding
// UTF-8; case-insensitive comparisons of the whole system go through here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vek::platform {

// Compares without regard to letter case (Unicode simple case folding of the
// decoded code points; invalid UTF-8 bytes compare as themselves).
// Returns <0, 0 or >0 like strcmp.
int CompareNoCase(std::string_view a, std::string_view b);
bool EqualsNoCase(std::string_view a, std::string_view b);
// True when `text` ends with `suffix`, ignoring letter case.
bool EndsWithNoCase(std::string_view text, std::string_view suffix);

// Lower/upper case of the whole string (code-point wise).
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);

// True when `haystack` contains `needle` (case-sensitive).
bool Contains(std::string_view haystack, std::string_view needle);

// Splits at every occurrence of `sep`; an empty input gives one empty item.
std::vector<std::string> Split(std::string_view s, char sep);
std::string Trim(std::string_view s);
// The items of values that are `sep`-separated lists or repeated ("EN,DE"
// and "FR" give EN, DE, FR), each trimmed; empty items are dropped.
std::vector<std::string> SplitLists(const std::vector<std::string>& values, char sep);

// Strict decimal conversion of a whole text to a 32-bit signed integer.
// Leading/trailing blanks are allowed; anything else, or overflow, gives
// nullopt.
std::optional<int32_t> ParseInt32(std::string_view s);
std::optional<int64_t> ParseInt64(std::string_view s);

// Hex encoding of bytes, upper-case digits.
std::string HexUpper(const unsigned char* data, size_t size);
// Decodes hex text (either case); nullopt on odd length or a non-hex digit.
std::optional<std::vector<unsigned char>> HexDecode(std::string_view hex);

}  // namespace vek::platform

/*
 * Turns FTP listing text into entries and filters names by wildcard pattern. Both public readers
 * split the text with Lines, read each line with the MLSD fact loop or with ParseDosLine or
 * ParseUnixLine, then keep only names that IsPlainListingName accepts, handing refused file names
 * to the caller's vector. The line readers share small helpers: NextField walks blank-separated
 * fields through a position the caller keeps, ParseUnsigned and ParseSmall read digit runs, and
 * UtcSeconds turns each date into Unix seconds without the C library's time zone. No reader keeps
 * state between calls.
 */
#include "ftp/VekFTPListParser.h"

#include <array>
#include <cctype>
#include <ctime>

namespace vek::ftp {

namespace {

// The byte limit IsPlainListingName puts on one name.
constexpr size_t kMaxNameBytes = 255;
// The slack ParseUnixLine allows before a year-less date counts as lying in the future.
constexpr int64_t kOneDaySeconds = 24 * 3600;

// Only ASCII A to Z change; bytes of UTF-8 names and other characters pass through as they are.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsDigits(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A decimal number of at most 19 digits (no overflow).
bool ParseUnsigned(std::string_view s, uint64_t& out) {
  // Nineteen digits stay below 10^19, under the 2^64 limit of about 1.8 times 10^19, so the loop
  // below cannot wrap.
  if (!IsDigits(s) || s.size() > 19) return false;
  uint64_t v = 0;
  for (const char c : s) v = v * 10 + static_cast<uint64_t>(c - '0');
  out = v;
  return true;
}

bool ParseSmall(std::string_view s, int& out) {
  uint64_t v = 0;
  // At most four digits keeps the value within 0 to 9999, which fits an int and covers every year,
  // day, hour and minute field.
  if (s.size() > 4 || !ParseUnsigned(s, v)) return false;
  out = static_cast<int>(v);
  return true;
}

// Unix seconds of a UTC date and time; false when a field is out of range.
bool UtcSeconds(int year, int month, int day, int hour, int minute, int second, int64_t& out) {
  // Each field is checked only against its own range; a second of 60 is let through as a leap
  // second.
  if (year < 1601 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59 || second < 0 || second > 60) {
    return false;
  }
  // Days from civil (proleptic Gregorian), without the C library's time zone.
  const int y = year - (month <= 2 ? 1 : 0);
  // For 1970-01-01: y is 1969, era 4, yoe 369, mp 10, doy 306, doe 135080, and 4 times 146097 plus
  // 135080 minus 719468 gives 0 days. Here 146097 is the number of days in 400 Gregorian years.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int mp = (month + 9) % 12;
  const int doy = (153 * mp + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = static_cast<int64_t>(era) * 146097 + doe - 719468;
  // Seconds are added to the day count in 64 bits, so dates up to the year 9999 do not overflow.
  out = days * 86400 + hour * 3600 + minute * 60 + second;
  return true;
}

int MonthOf(std::string_view name) {
  static constexpr std::array<const char*, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                           "jul", "aug", "sep", "oct", "nov", "dec"};
  // Exactly three letters in any case: "JAN" and "jan" give 1, and "Sept" gives 0.
  if (name.size() != 3) return 0;
  for (size_t i = 0; i < kMonths.size(); ++i) {
    if (LowerAscii(name[0]) == kMonths[i][0] && LowerAscii(name[1]) == kMonths[i][1] &&
        LowerAscii(name[2]) == kMonths[i][2]) {
      return static_cast<int>(i) + 1;
    }
  }
  return 0;
}

// Splits the text into lines at LF, dropping a CR before it.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Empty lines, including a lone CR, never reach the line readers.
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// The next blank-separated field from `pos`; `pos` moves past it.
std::string_view NextField(std::string_view line, size_t& pos) {
  while (pos < line.size() && line[pos] == ' ') ++pos;
  const size_t start = pos;
  while (pos < line.size() && line[pos] != ' ') ++pos;
  // Returns an empty view once only blanks remain, which callers use as the end of the line.
  return line.substr(start, pos - start);
}

// The rest of the line after the single blank that ends the previous field
// (names may start with further blanks only in the MLSD form; LIST forms
// are separated by runs of blanks, which are skipped).
std::string_view RestAfterBlanks(std::string_view line, size_t pos) {
  while (pos < line.size() && line[pos] == ' ') ++pos;
  return line.substr(pos);
}

// "YYYYMMDDHHMMSS[.sss]" of MLSD.
bool ParseMlsdTime(std::string_view value, int64_t& out) {
  // Fourteen digits, optionally followed by a fraction after "."; the fraction is ignored, so
  // "20240105123000.5" reads as 12:30:00 on 2024-01-05.
  if (value.size() < 14) return false;
  const std::string_view digits = value.substr(0, 14);
  if (!IsDigits(digits)) return false;
  if (value.size() > 14 && value[14] != '.') return false;
  int year, month, day, hour, minute, second;
  // All fourteen characters are known to be digits, so each ParseSmall succeeds; UtcSeconds then
  // rejects any field that is out of range.
  ParseSmall(digits.substr(0, 4), year);
  ParseSmall(digits.substr(4, 2), month);
  ParseSmall(digits.substr(6, 2), day);
  ParseSmall(digits.substr(8, 2), hour);
  ParseSmall(digits.substr(10, 2), minute);
  ParseSmall(digits.substr(12, 2), second);
  return UtcSeconds(year, month, day, hour, minute, second, out);
}

// "HH:MM" (24 hours) or "HH:MMAM"/"HH:MMPM".
bool ParseClock(std::string_view text, int& hour, int& minute) {
  bool pm = false;
  bool twelveHour = false;
  // An AM or PM suffix is taken off first, so "10:30PM" is read as "10:30" with pm set.
  if (text.size() > 2) {
    const char a = LowerAscii(text[text.size() - 2]);
    if ((a == 'a' || a == 'p') && LowerAscii(text.back()) == 'm') {
      twelveHour = true;
      pm = a == 'p';
      text.remove_suffix(2);
    }
  }
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  if (!ParseSmall(text.substr(0, colon), hour) || !ParseSmall(text.substr(colon + 1), minute)) return false;
  // One or two hour digits and exactly two minute digits are required: "9:05" passes, while "9:5"
  // and "123:45" are rejected.
  if (colon == 0 || colon > 2 || text.size() - colon - 1 != 2) return false;
  if (twelveHour) {
    if (hour < 1 || hour > 12) return false;
    // In 12-hour form, 12AM becomes hour 0 and 12PM stays 12, so "12:15AM" gives 00:15 and
    // "01:05PM" gives 13:05.
    if (hour == 12) hour = 0;
    if (pm) hour += 12;
  }
  return hour <= 23 && minute <= 59;
}

bool ParseUnixLine(std::string_view line, int currentYear, int64_t now, CVekFTPListEntry& entry) {
  size_t pos = 0;
  const std::string_view mode = NextField(line, pos);
  // The permission column, such as "-rw-r--r--", has at least ten characters; shorter first
  // fields, including the "total" line, are rejected here.
  if (mode.size() < 10) return false;
  const char type = mode[0];
  if (type != '-' && type != 'd' && type != 'l') return false;  // devices, pipes, sockets are not files
  // Link count, owner, and group (some servers leave the group out), then
  // the size: the fields before the month name.
  std::vector<std::string_view> fields;
  std::string_view field;
  int month = 0;
  size_t monthEnd = 0;
  // Fields are collected until a month name follows at least three fields, the last of which is
  // all digits (the size).
  while (!(field = NextField(line, pos)).empty()) {
    // For "-rw-r--r-- 1 owner group 1234 Jan 5 12:00 name", the fields are 1, owner, group and
    // 1234, and "Jan" then ends the loop with month 1. Without a group, the three fields 1, owner
    // and 1234 also qualify.
    if (fields.size() >= 3 && (month = MonthOf(field)) != 0 && IsDigits(fields.back())) {
      monthEnd = pos;
      break;
    }
    fields.push_back(field);
    // More than five fields before a month name means the line is not one of these layouts.
    if (fields.size() > 5) return false;
  }
  if (month == 0 || fields.size() < 3) return false;
  uint64_t size = 0;
  if (!ParseUnsigned(fields.back(), size)) return false;
  pos = monthEnd;
  int day = 0;
  // The day follows the month; then a field with ":" is a clock time, and anything else must be a
  // year.
  if (!ParseSmall(NextField(line, pos), day)) return false;
  const std::string_view yearOrTime = NextField(line, pos);
  int year = currentYear;
  int hour = 0;
  int minute = 0;
  bool withYear = false;
  if (yearOrTime.find(':') != std::string_view::npos) {
    if (!ParseClock(yearOrTime, hour, minute)) return false;
  } else {
    if (!ParseSmall(yearOrTime, year)) return false;
    withYear = true;
  }
  // Exactly one blank separates the time from the name; further blanks
  // belong to the name.
  if (pos >= line.size() || line[pos] != ' ') return false;
  // Everything after that single blank is the name, so a name beginning with blanks keeps them.
  std::string_view name = line.substr(pos + 1);
  if (type == 'l') {
    // For a link, "name -> target" is cut at the first " -> ", so a name that itself contains " ->
    // " is cut there too.
    const size_t arrow = name.find(" -> ");
    if (arrow != std::string_view::npos) name = name.substr(0, arrow);
  }
  int64_t time = 0;
  if (!UtcSeconds(year, month, day, hour, minute, 0, time)) return false;
  // Example: with now at 2024-03-01 and currentYear 2024, "Dec 20 10:00" first gives 2024-12-20,
  // more than a day ahead, so 2023-12-20 is used instead.
  if (!withYear && time > now + kOneDaySeconds) {
    // A listing without a year shows the last six months: a date ahead of
    // today is last year's.
    int64_t earlier = 0;
    // If the earlier year is out of UtcSeconds' range, the current-year time stays.
    if (UtcSeconds(year - 1, month, day, hour, minute, 0, earlier)) time = earlier;
  }
  entry.name = std::string(name);
  entry.isDirectory = type == 'd';
  // Every Unix line carries a size and a time, folders and links included.
  entry.hasSize = true;
  entry.size = size;
  entry.hasTime = true;
  entry.time = time;
  return true;
}

bool ParseDosLine(std::string_view line, CVekFTPListEntry& entry) {
  size_t pos = 0;
  const std::string_view date = NextField(line, pos);
  // MM-DD-YY or MM-DD-YYYY (also with "/").
  if (date.size() != 8 && date.size() != 10) return false;
  const char sep = date[2];
  if ((sep != '-' && sep != '/') || date[5] != sep) return false;
  int month, day, year;
  if (!ParseSmall(date.substr(0, 2), month) || !ParseSmall(date.substr(3, 2), day) ||
      !ParseSmall(date.substr(6), year)) {
    return false;
  }
  // Two-digit years below 70 are taken as 20xx and the rest as 19xx: "24" gives 2024, "99" gives
  // 1999 and "69" gives 2069.
  if (date.size() == 8) year += year < 70 ? 2000 : 1900;
  std::string_view clock = NextField(line, pos);
  // "10:30 AM" with a blank before the suffix.
  size_t peek = pos;
  // Reads the next field through a copy of pos, so the field is used only when it is an AM or PM
  // suffix.
  const std::string_view maybeSuffix = NextField(line, peek);
  // Declared outside the if so that the view clock points into it stays valid until ParseClock
  // reads it.
  std::string joined;
  if (maybeSuffix.size() == 2 && (LowerAscii(maybeSuffix[0]) == 'a' || LowerAscii(maybeSuffix[0]) == 'p') &&
      LowerAscii(maybeSuffix[1]) == 'm') {
    joined = std::string(clock) + std::string(maybeSuffix);
    clock = joined;
    pos = peek;
  }
  int hour, minute;
  if (!ParseClock(clock, hour, minute)) return false;
  const std::string_view sizeOrDir = NextField(line, pos);
  bool isDirectory = false;
  uint64_t size = 0;
  // Only "<DIR>" in all capitals or all lower case marks a folder; any other field must be a size.
  if (sizeOrDir == "<DIR>" || sizeOrDir == "<dir>") {
    isDirectory = true;
  } else {
    // Some servers group the digits with "," or ".".
    std::string digits;
    // "1,234,567" and "1.234.567" both become 1234567 before parsing; a field left empty after
    // stripping fails ParseUnsigned.
    for (const char c : sizeOrDir) {
      if (c != ',' && c != '.') digits.push_back(c);
    }
    if (!ParseUnsigned(digits, size)) return false;
  }
  // Unlike the Unix reader, this drops every blank before the name.
  const std::string_view name = RestAfterBlanks(line, pos);
  int64_t time = 0;
  if (!UtcSeconds(year, month, day, hour, minute, 0, time)) return false;
  entry.name = std::string(name);
  entry.isDirectory = isDirectory;
  // DOS folder lines have no size, so only files report one.
  entry.hasSize = !isDirectory;
  entry.size = size;
  entry.hasTime = true;
  entry.time = time;
  return true;
}

}  // namespace

bool IsPlainListingName(std::string_view name) {
  // The dot names stand for the folder itself and its parent, never for one entry.
  if (name.empty() || name.size() > kMaxNameBytes || name == "." || name == "..") return false;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    // Bytes of 0x80 and above are allowed, so UTF-8 names pass; DEL and the bytes below 0x20 do
    // not.
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  }
  return true;
}

std::vector<CVekFTPListEntry> ParseMlsdListing(std::string_view text, std::vector<std::string>* refused) {
  std::vector<CVekFTPListEntry> out;
  for (const std::string_view line : Lines(text)) {
    // The facts end at the first "; ", the name follows that blank.
    const size_t blank = line.find(' ');
    // A line with no blank has no name and is skipped.
    if (blank == std::string_view::npos) continue;
    const std::string_view facts = line.substr(0, blank);
    const std::string_view name = line.substr(blank + 1);
    CVekFTPListEntry entry;
    bool typeKnown = false;
    bool dropped = false;
    int64_t modify = 0;
    bool hasModify = false;
    int64_t create = 0;
    bool hasCreate = false;
    size_t start = 0;
    while (start < facts.size()) {
      size_t end = facts.find(';', start);
      if (end == std::string_view::npos) end = facts.size();
      const std::string_view fact = facts.substr(start, end - start);
      // A trailing ";" leaves nothing after it, which ends the loop without another fact.
      start = end + 1;
      const size_t eq = fact.find('=');
      // A fact without "=" is ignored.
      if (eq == std::string_view::npos) continue;
      std::string key;
      // Keys and values are lowercased, so "Type=File" matches, and the digits of size and time
      // values stay the same.
      for (const char c : fact.substr(0, eq)) key.push_back(LowerAscii(c));
      std::string value;
      for (const char c : fact.substr(eq + 1)) value.push_back(LowerAscii(c));
      if (key == "type") {
        typeKnown = true;
        if (value == "file") {
          entry.isDirectory = false;
        } else if (value == "dir") {
          entry.isDirectory = true;
        } else if (value == "cdir" || value == "pdir") {
          dropped = true;
        } else if (value.rfind("os.unix=symlink", 0) == 0 || value.rfind("os.unix=slink", 0) == 0) {
          entry.isDirectory = false;
        } else {
          dropped = true;  // devices and other kinds are no files to fetch
        }
      } else if (key == "size") {
        // An unreadable size clears hasSize and keeps the entry.
        entry.hasSize = ParseUnsigned(value, entry.size);
      } else if (key == "modify") {
        hasModify = ParseMlsdTime(value, modify);
      } else if (key == "create") {
        hasCreate = ParseMlsdTime(value, create);
      }
    }
    // Without a type fact the entry's kind is unknown, so it is dropped like cdir, pdir and
    // devices.
    if (!typeKnown || dropped) continue;
    if (!IsPlainListingName(name)) {
      // Only file names go to refused; bad folder names are dropped without being recorded.
      if (refused && !entry.isDirectory) refused->emplace_back(name);
      continue;
    }
    entry.name = std::string(name);
    // When both create and modify are given, the creation time wins.
    if (hasCreate) {
      entry.hasTime = true;
      entry.time = create;
    } else if (hasModify) {
      entry.hasTime = true;
      entry.time = modify;
    }
    out.push_back(std::move(entry));
  }
  return out;
}

std::vector<CVekFTPListEntry> ParseListListing(std::string_view text, int currentYear, int64_t nowUnixSeconds,
                                               std::vector<std::string>* refused) {
  std::vector<CVekFTPListEntry> out;
  for (const std::string_view line : Lines(text)) {
    CVekFTPListEntry entry;
    // A line that starts with a digit can only be a DOS date, and any other line is tried as Unix.
    const bool read = (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])))
                          ? ParseDosLine(line, entry)
                          : ParseUnixLine(line, currentYear, nowUnixSeconds, entry);
    // A line neither reader accepts, such as "total 12", is skipped without a trace.
    if (!read) continue;
    if (!IsPlainListingName(entry.name)) {
      if (refused && !entry.isDirectory) refused->push_back(entry.name);
      continue;
    }
    out.push_back(std::move(entry));
  }
  return out;
}

bool MatchesListingPattern(std::string_view pattern, std::string_view name) {
  // An empty pattern matches every name, including an empty one.
  if (pattern.empty()) return true;
  // Iterative wildcard match with one back-tracking point per "*": linear
  // in practice and never recursive, whatever the pattern.
  size_t p = 0;
  size_t n = 0;
  size_t starP = std::string_view::npos;
  size_t starN = 0;
  while (n < name.size()) {
    // "?" takes any one byte, and letters compare without ASCII case, so "A?C" matches "abc".
    if (p < pattern.size() && (pattern[p] == '?' || LowerAscii(pattern[p]) == LowerAscii(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // Remembers where the star is and where the name stood, first trying to let the star match
      // nothing.
      starP = p++;
      starN = n;
    } else if (starP != std::string_view::npos) {
      // On a mismatch the last star takes one more name byte. For "*b" against "aab", the star
      // grows to "a" and then to "aa", and then "b" matches.
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Trailing stars are consumed first, so "abc*" matches "abc" while "abc?" does not.
  return p == pattern.size();
}

}  // namespace vek::ftp

// The listing readers on server texts: the forms real servers send, odd
// and hostile names, and lines that must be skipped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ftp/VekFTPListParser.h"

namespace {

using vek::ftp::CVekFTPListEntry;
using vek::ftp::MatchesListingPattern;
using vek::ftp::ParseListListing;
using vek::ftp::ParseMlsdListing;

// 2024-03-05 09:07:30 UTC.
constexpr int64_t kNow = 1709629650;
// kYear is passed with kNow to ParseListListing; the year-less Unix cases below expect this year
// or the one before, so it must agree with kNow's year.
constexpr int kYear = 2024;

// Builds the expected epoch seconds from UTC fields; timegm ignores the machine's time zone, so
// the expectations hold wherever the test runs.
int64_t Utc(int y, int mo, int d, int h, int mi, int s = 0) {
  // Value-initialised so the fields not set below start at zero.
  std::tm tm{};
  tm.tm_year = y - 1900;
  // The callers pass months from 1, while tm counts them from 0.
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return static_cast<int64_t>(::timegm(&tm));
}

// One row per listing line; when read is false only label and line matter and the rest are
// placeholders.
struct LineCase {
  const char* label;
  const char* line;
  bool read;  // one entry comes out
  const char* name;
  bool isDirectory;
  uint64_t size;
  // Epoch seconds, in the form Utc returns.
  int64_t time;
};

class ListLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(ListLineTest, ReadsOneLine) {
  const LineCase& c = GetParam();
  // The line gets the CRLF a server would end it with, so the parser sees one complete line.
  const std::vector<CVekFTPListEntry> entries = ParseListListing(std::string(c.line) + "\r\n", kYear, kNow);
  if (!c.read) {
    // The message is built only when the check fails, so front() is reached only for a non-empty
    // result and names the entry that should have been skipped.
    EXPECT_TRUE(entries.empty()) << entries.front().name;
    return;
  }
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, c.name);
  EXPECT_EQ(entries[0].isDirectory, c.isDirectory);
  // Sizes are checked for files only, so a directory row may list 4096 or <DIR> while its case
  // holds 0.
  if (!c.isDirectory) EXPECT_EQ(entries[0].size, c.size);
  // Every line the reader accepts must carry a time, even when the line gives only a date.
  EXPECT_TRUE(entries[0].hasTime);
  EXPECT_EQ(entries[0].time, c.time);
}

// The lambda names each instance by its label, so labels must stay unique and be valid test names.
INSTANTIATE_TEST_SUITE_P(
    Lines, ListLineTest,
    ::testing::Values(
        LineCase{"UnixFileWithYear", "-rw-r--r--   1 owner    group      123456 May 17  2020 a.xmc", true, "a.xmc",
                 false, 123456, Utc(2020, 5, 17, 0, 0)},
        LineCase{"UnixFileWithTime", "-rw-r--r--   1 owner    group          12 Feb 28 13:45 b.xmc", true, "b.xmc",
                 false, 12, Utc(2024, 2, 28, 13, 45)},
        // Without a year a date ahead of now is last year's.
        LineCase{"UnixTimeLastYear", "-rw-r--r--   1 owner    group          12 Dec 24 18:00 c.xmc", true, "c.xmc",
                 false, 12, Utc(2023, 12, 24, 18, 0)},
        // A server clock or time zone a few hours ahead: still this year's.
        LineCase{"UnixTimeWithinTheNextDay", "-rw-r--r--   1 owner    group          12 Mar  5 18:00 t.xmc", true,
                 "t.xmc", false, 12, Utc(2024, 3, 5, 18, 0)},
        LineCase{"UnixNoGroup", "-rw-r--r--   1 owner          77 Jan  5  2023 d.bin", true, "d.bin", false, 77,
                 Utc(2023, 1, 5, 0, 0)},
        LineCase{"UnixDirectory", "drwxr-xr-x   2 owner    group        4096 Jan  5  2023 sub", true, "sub", true, 0,
                 Utc(2023, 1, 5, 0, 0)},
        LineCase{"UnixNameWithBlanks", "-rw-r--r--   1 o g 5 Jan  5  2023  two  blanks ", true, " two  blanks ",
                 false, 5, Utc(2023, 1, 5, 0, 0)},
        LineCase{"UnixOwnerNamedLikeMonth", "-rw-r--r--   1 jan dec 9 Mar  1 08:00 m.txt", true, "m.txt", false, 9,
                 Utc(2024, 3, 1, 8, 0)},
        LineCase{"UnixLinkIsItsName", "lrwxrwxrwx   1 o g 7 Jan  5  2023 current -> a.xmc", true, "current", false,
                 7, Utc(2023, 1, 5, 0, 0)},
        LineCase{"UnixHugeSize", "-rw-r--r--   1 o g 5000000000 Jan  5  2023 big.iso", true, "big.iso", false,
                 5000000000ULL, Utc(2023, 1, 5, 0, 0)},
        LineCase{"UnixUtf8Name", "-rw-r--r--   1 o g 3 Jan  5  2023 \xC3\xA4rger.xmc", true, "\xC3\xA4rger.xmc",
                 false, 3, Utc(2023, 1, 5, 0, 0)},
        LineCase{"DosFile", "03-04-24  10:30AM                 1234 setup.exe", true, "setup.exe", false, 1234,
                 Utc(2024, 3, 4, 10, 30)},
        LineCase{"DosFilePm", "12-31-99  12:05PM                    1 y2k.txt", true, "y2k.txt", false, 1,
                 Utc(1999, 12, 31, 12, 5)},
        LineCase{"DosMidnight", "01-02-2023  12:00AM   5 n.txt", true, "n.txt", false, 5, Utc(2023, 1, 2, 0, 0)},
        LineCase{"DosDirectory", "03-04-24  10:30AM       <DIR>          Manifestfiles", true, "Manifestfiles", true,
                 0, Utc(2024, 3, 4, 10, 30)},
        LineCase{"Dos24Hours", "03-04-2024  22:30   1,234 with blank.xmc", true, "with blank.xmc", false, 1234,
                 Utc(2024, 3, 4, 22, 30)},
        // Names that would leave the folder or that no folder can hold.
        LineCase{"HostileSlash", "-rw-r--r--   1 o g 3 Jan  5  2023 ../../etc/passwd", false, "", false, 0, 0},
        LineCase{"HostileDotDot", "-rw-r--r--   1 o g 3 Jan  5  2023 ..", false, "", false, 0, 0},
        LineCase{"HostileDot", "drwxr-xr-x   1 o g 3 Jan  5  2023 .", false, "", false, 0, 0},
        LineCase{"HostileBackslash", "03-04-24  10:30AM   3 ..\\..\\evil.exe", false, "", false, 0, 0},
        LineCase{"HostileAbsolute", "03-04-24  10:30AM   3 /etc/cron.d/x", false, "", false, 0, 0},
        LineCase{"HostileControl", "-rw-r--r--   1 o g 3 Jan  5  2023 a\x01.xmc", false, "", false, 0, 0},
        LineCase{"Total", "total 24", false, "", false, 0, 0},
        LineCase{"DeviceIsNoFile", "crw-rw-rw-   1 root root 1, 3 Jan  5  2023 null", false, "", false, 0, 0},
        LineCase{"BadMonth", "-rw-r--r--   1 o g 3 Foo  5  2023 x", false, "", false, 0, 0},
        LineCase{"BadClock", "-rw-r--r--   1 o g 3 Jan  5 25:99 x", false, "", false, 0, 0},
        LineCase{"NegativeSize", "-rw-r--r--   1 o g -3 Jan  5  2023 x", false, "", false, 0, 0},
        LineCase{"OverlongSize", "-rw-r--r--   1 o g 99999999999999999999999 Jan  5  2023 x", false, "", false, 0,
                 0},
        LineCase{"DosBadDate", "13-45-24  10:30AM   3 x", false, "", false, 0, 0},
        LineCase{"NoName", "-rw-r--r--   1 o g 3 Jan  5  2023", false, "", false, 0, 0}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.label); });

// Thirteen lines go in and six come out: the cdir and pdir lines, the two names with a slash or
// backslash, the untyped line and the line without facts are dropped. Capitalised fact names still
// count, and the final line counts without its CRLF.
TEST(FTPListParserTest, MlsdReadsFactsAndDropsFoldersOfItsOwn) {
  const std::string text =
      "type=cdir;modify=20240101000000; .\r\n"
      "type=pdir;modify=20240101000000; ..\r\n"
      "modify=20240304103000;perm=r;size=1234;type=file;unique=1; a.xmc\r\n"
      "Type=DIR;Modify=20240304103000; sub\r\n"
      "type=file;size=3;modify=20240304103000.123;create=20200101120000;  blank first.xmc\r\n"
      "type=OS.unix=symlink;size=1;modify=20240304103000; link.xmc\r\n"
      "type=file;size=3;modify=20240304103000; ../escape.xmc\r\n"
      "type=file;size=3;modify=20240304103000; a\\b.xmc\r\n"
      "type=file;size=x;modify=garbage; odd.xmc\r\n"
      "size=3;modify=20240304103000; untyped.xmc\r\n"
      "no facts line\n"
      "type=file;size=5;modify=20240304103000; last-without-crlf.xmc";
  // Unlike ParseListListing it takes no year or clock: MLSD times carry a full year.
  const std::vector<CVekFTPListEntry> entries = ParseMlsdListing(text);
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[0].name, "a.xmc");
  EXPECT_EQ(entries[0].size, 1234u);
  EXPECT_EQ(entries[0].time, Utc(2024, 3, 4, 10, 30));
  EXPECT_TRUE(entries[1].isDirectory);
  EXPECT_EQ(entries[1].name, "sub");
  // The name is everything after the first blank; the creation time wins.
  EXPECT_EQ(entries[2].name, " blank first.xmc");
  // The modify fact is 2024 but the expected time is the creation fact's, taken in its place.
  EXPECT_EQ(entries[2].time, Utc(2020, 1, 1, 12, 0));
  EXPECT_EQ(entries[3].name, "link.xmc");
  // A symlink type is read as no directory and still listed.
  EXPECT_FALSE(entries[3].isDirectory);
  EXPECT_EQ(entries[4].name, "odd.xmc");
  // A size or time that can't be read clears its flag and keeps the entry, rather than dropping
  // the line.
  EXPECT_FALSE(entries[4].hasSize);
  EXPECT_FALSE(entries[4].hasTime);
  EXPECT_EQ(entries[5].name, "last-without-crlf.xmc");
}

// Only the names that come out are checked, so an empty result passes; the point is that neither
// reader fails on arbitrary bytes.
TEST(FTPListParserTest, GarbageNeverCrashesAndYieldsOnlyPlainNames) {
  std::string text;
  // A fixed byte sequence, so a failure repeats on every run.
  for (int i = 0; i < 2000; ++i) text.push_back(static_cast<char>((i * 7919) % 256));
  for (const auto& e : ParseListListing(text, kYear, kNow)) EXPECT_TRUE(vek::ftp::IsPlainListingName(e.name));
  for (const auto& e : ParseMlsdListing(text)) EXPECT_TRUE(vek::ftp::IsPlainListingName(e.name));
}

// Matching ignores case, a star may match nothing, and a question mark stands for exactly one
// character.
TEST(FTPListParserTest, PatternsMatchWithoutCase) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  // "a.xmc.lock" fails because the pattern must reach the end of the name. An empty pattern
  // behaves like "*". In "abcab" the letters a, b and c occur in order, but the name doesn't end
  // in c.
  for (const Case& c : {Case{"*.xmc", "a.xmc", true}, Case{"*.xmc", "A.XMC", true}, Case{"*.xmc", "a.xmc.lock", false},
                        Case{"*", "anything", true}, Case{"", "anything", true}, Case{"a?c", "abc", true},
                        Case{"a?c", "ac", false}, Case{"*a*b*c*", "xxaxxbxxcxx", true}, Case{"*a*b*c", "abcab", false},
                        Case{"setup*.exe", "Setup-1.2.exe", true}}) {
    // On failure the pattern and name are printed, since the cases share one loop and have no
    // names of their own.
    EXPECT_EQ(MatchesListingPattern(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
  }
  // Many stars on a long name end quickly (no exponential back-tracking).
  EXPECT_FALSE(MatchesListingPattern("*a*a*a*a*a*a*a*a*a*a*b", std::string(5000, 'a')));
}

}  // namespace

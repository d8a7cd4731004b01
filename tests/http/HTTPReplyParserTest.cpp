// The reply readers on texts: what a server may send, well-formed or not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/VekHTTPReplyParser.h"
#include "http/VekHTTPWrapper.h"

namespace {

using vek::http::ParseContentListing;
using vek::http::ParseFileListing;
using vek::http::SplitReplyFields;

// Empty fields are dropped wherever they sit, so an empty text and a text of only separators both
// give no fields at all.
TEST(HTTPReplyParser, FieldsSkipEmptyOnes) {
  EXPECT_EQ(SplitReplyFields(";;1;;a;"), (std::vector<std::string_view>{"1", "a"}));
  EXPECT_TRUE(SplitReplyFields("").empty());
  EXPECT_TRUE(SplitReplyFields(";;;").empty());
}

TEST(HTTPReplyParser, FileListing) {
  struct Case {
    std::string body;
    bool ok;
    std::vector<std::string> names;
  };
  // Each case is a body, whether it parses, and the names it adds. The first field must be 1, then
  // each record is name, size and time. A short record at the end is ignored. A size that is no
  // number, negative or too large fails the whole reply, as does a time that is no number or too
  // large, while a negative time passes.
  const std::vector<Case> cases = {
      {"1", true, {}},
      {"1;", true, {}},
      {"", false, {}},
      {"-1", false, {}},
      {"0;a;1;2", false, {}},
      {"1;a;1;2", true, {"a"}},
      {"1;;a;;1;;2;;", true, {"a"}},                // empty fields skipped
      {"1;a;1;2;b;2", true, {"a"}},                 // incomplete trailing record
      {"1;../../etc/passwd;1;2", true, {"../../etc/passwd"}},  // a name is data only
      {"1;a;1;x", false, {}},
      {"1;a;-1;2", false, {}},
      {"1;a;99999999999999999999999;2", false, {}},
      {"1;a;1;99999999999999999999999", false, {}},
      {"1;a;1;-5", true, {"a"}},
  };
  for (const Case& c : cases) {
    // Each output starts with one entry, so the checks show that parsing appends and that a failed
    // reply adds nothing, not even part of a record; all four outputs also stay the same length.
    std::vector<std::string> names{"kept"}, sizes{"kept"}, folders{"kept"};
    std::vector<FILETIME> times(1);
    EXPECT_EQ(ParseFileListing(c.body, "f", names, times, sizes, folders), c.ok) << c.body;
    std::vector<std::string> expected{"kept"};
    expected.insert(expected.end(), c.names.begin(), c.names.end());
    EXPECT_EQ(names, expected) << c.body;
    EXPECT_EQ(sizes.size(), names.size());
    EXPECT_EQ(times.size(), names.size());
    EXPECT_EQ(folders.size(), names.size());
  }
}

TEST(HTTPReplyParser, FileListingTimeIsSigned32Bit) {
  std::vector<std::string> names, sizes, folders;
  std::vector<FILETIME> times;
  // 4294967396 does not fit 32 bits; kept as a signed 32-bit value it wraps to 100, so the ticks
  // must be 100 seconds plus the fixed offset, times 10,000,000.
  ASSERT_TRUE(ParseFileListing("1;a;1;4294967396", "", names, times, sizes, folders));  // 2^32 + 100
  EXPECT_EQ((uint64_t{times[0].dwHighDateTime} << 32) | times[0].dwLowDateTime,
            (100ull + 11644473600ull) * 10000000ull);
}

// Writes each folder as its name and its file names in parentheses, in output order, so a whole
// result compares as one string.
std::string Describe(const std::vector<syncfolder>& out) {
  std::string s;
  for (const auto& f : out) {
    s += f.name + "(";
    for (const auto& file : f.files) s += file.name + ",";
    s += ")";
  }
  return s;
}

TEST(HTTPReplyParser, ContentListing) {
  struct Case {
    std::string body;
    bool ok;
    std::string tree;  // Describe() of the result
  };
  const std::string sum = "0cc175b9c0f1b6a831c399e269772661";
  // After the leading 1, a name ending in '/' opens a folder, four fields (name, size, time,
  // checksum) make a file, and '../' closes the current folder. Folders are added as they close,
  // innermost first, and the root, named '..' plus the given folder, comes last; leading
  // whitespace is allowed.
  const std::vector<Case> cases = {
      {"1;../", true, "..d()"},
      {"  \n1;../", true, "..d()"},
      {"1;a;3;17;" + sum + ";../", true, "..d(a,)"},
      {"1;a;3;17;" + sum, false, ""},                       // no closing "../"
      {"1;a;3;17;../", false, ""},                          // file one field short
      {"1;a;3;17;" + sum + ";b;1;2;x;../;../", true, "..d(a,b,)"},  // fields after the root close are ignored
      {"1;s/;f;1;2;c;../;../", true, "s/(f,)..d()"},
      {"1;s/;t/;../;g;1;2;c;../;../", true, "t/()s/(g,)..d()"},
      {"1;s/;../", false, ""},                              // the root never closes
      {"1;s/;f;1;2;../", false, ""},                        // incomplete file in a sub-folder
      {"1;a;x;17;c;../", false, ""},                        // size no number
      {"1;a;3;seventeen;c;../", false, ""},                 // time no number
      {"1;../../x/;../;../", true, "../../x/()..d()"},      // names are data, never paths
      {"0;../", false, ""},
      {"", false, ""},
      {"1", false, ""},
      {"../", false, ""},
  };
  for (const Case& c : cases) {
    std::vector<syncfolder> out;
    EXPECT_EQ(ParseContentListing(c.body, "d", out), c.ok) << c.body;
    EXPECT_EQ(Describe(out), c.tree) << c.body;
  }
}

TEST(HTTPReplyParser, ContentListingFileFields) {
  std::vector<syncfolder> out;
  // A name may hold a space; the size stays text while the time is read as a number.
  ASSERT_TRUE(ParseContentListing("1;a b.txt;123;1700000000;abcdef;../", "x/", out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].name, "..x/");
  ASSERT_EQ(out[0].files.size(), 1u);
  EXPECT_EQ(out[0].files[0].name, "a b.txt");
  EXPECT_EQ(out[0].files[0].size, "123");
  EXPECT_EQ(out[0].files[0].time, 1700000000);
  EXPECT_EQ(out[0].files[0].checksum, "abcdef");
}

TEST(HTTPReplyParser, DeepNestingFailsInsteadOfExhaustingTheStack) {
  std::string body = "1;";
  // 100,000 nested folders must fail and leave the output empty, while 20 levels still parse into
  // 21 folders, the root counted.
  for (int i = 0; i < 100000; ++i) body += "d/;";
  for (int i = 0; i < 100001; ++i) body += "../;";
  std::vector<syncfolder> out;
  EXPECT_FALSE(ParseContentListing(body, "", out));
  EXPECT_TRUE(out.empty());

  std::string ok = "1;";
  for (int i = 0; i < 20; ++i) ok += "d/;";
  for (int i = 0; i < 21; ++i) ok += "../;";
  EXPECT_TRUE(ParseContentListing(ok, "", out));
  EXPECT_EQ(out.size(), 21u);
}

TEST(HTTPReplyParser, RecursiveReaderOnItsOwn) {
  CVekHTTPWrapper wrapper;
  const std::vector<std::string_view> fields = {"1", "s/", "f", "1", "2", "c", "../", "../"};
  std::vector<syncfolder> out;
  size_t index = 1;
  // Started on the field after the leading 1, the reader stops on the '../' that closes the root,
  // index 7 here, and adds only the sub-folder, not the root.
  wrapper.readOutContentResponseRecursive(index, fields, out);
  EXPECT_EQ(index, 7u);
  EXPECT_EQ(Describe(out), "s/(f,)");

  // An incomplete file drops the folder and leaves the index on the last field.
  const std::vector<std::string_view> shortFields = {"1", "s/", "f", "1", "../"};
  out.clear();
  index = 1;
  wrapper.readOutContentResponseRecursive(index, shortFields, out);
  EXPECT_EQ(index, 4u);
  EXPECT_TRUE(out.empty());
}

}  // namespace

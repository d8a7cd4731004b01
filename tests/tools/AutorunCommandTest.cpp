// vekupdate autorun write and read: the file a distribution medium carries.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "tests/support/TestEnvironment.h"

namespace {

using vek::test::RunTool;

TEST(AutorunCommand, WriteThenReadGivesEveryField) {
  vek::test::CVekTempDir dir;
  const std::string file = dir / "autorun.inf";
  // Every option is given, and --languages is given twice with mixed case. The written file uses
  // CRLF line ends and a blank line between sections, and it upper-cases every language code. So
  // "en,DE" followed by "pl" becomes EN, DE, PL in the order given, and the default "de" is stored
  // as DE.
  const auto w = RunTool({"autorun", "write", file, "--open", "setup/install.sh --medium", "--action",
                          "Install Sample Suite", "--label", "Sample 3.0", "--default-language", "de", "--languages",
                          "en,DE", "--languages", "pl"});
  ASSERT_EQ(w.status, 0) << w.err;
  EXPECT_EQ(vek::test::ReadFile(file),
            "[AutoRun]\r\nopen=setup/install.sh --medium\r\naction=Install Sample Suite\r\nlabel=Sample 3.0\r\n\r\n"
            "[DefLang]\r\nDef-Lang=DE\r\n\r\n[SelectedLangs]\r\nEN=SELECTED\r\nDE=SELECTED\r\nPL=SELECTED\r\n");

  // The JSON read returns the same five fields under camel-case keys, with the selected languages
  // as an array in written order.
  const auto r = RunTool({"autorun", "read", file, "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out),
            nlohmann::json({{"open", "setup/install.sh --medium"},
                            {"action", "Install Sample Suite"},
                            {"label", "Sample 3.0"},
                            {"defaultLanguage", "DE"},
                            {"selectedLanguages", {"EN", "DE", "PL"}}}));
  const auto text = RunTool({"autorun", "read", file});
  ASSERT_EQ(text.status, 0) << text.err;
  // Without --json, read prints one "name<TAB>value" line per field and joins the languages with
  // commas.
  EXPECT_NE(text.out.find("label\tSample 3.0\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("selected languages\tEN,DE,PL\n"), std::string::npos) << text.out;
}

TEST(AutorunCommand, ValuesThatWouldNotReadBackAndMissingFilesAreRefused) {
  vek::test::CVekTempDir dir;
  const std::string file = dir / "autorun.inf";
  // This valid write names all four required values. Each case appends one option to it, so a
  // second --default-language or --label is the value that gets checked, as the expected messages
  // show.
  const std::vector<std::string> good{"autorun", "write", file, "--open", "x", "--action", "y", "--label", "z",
                                      "--default-language", "EN"};
  const struct {
    std::vector<std::string> extra;
    const char* message;
  } cases[] = {
      {{"--languages", "EN,XX"}, "unknown language 'XX'"},
      {{"--default-language", "klingon"}, "--default-language"},
      {{"--label", "Disc open=now"}, "--label holds \"open=\""},
      {{"--action", "a\nb"}, "line break"},
      {{"--bogus"}, "unknown option --bogus"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = good;
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    SCOPED_TRACE(::testing::PrintToString(args));
    const auto r = RunTool(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // Leaving out --action and --label is also a usage error. After all these refusals the folder
  // must still be empty, so no refused write leaves a file behind.
  EXPECT_EQ(RunTool({"autorun", "write", file, "--open", "x"}).status, 2);
  EXPECT_TRUE(vek::test::ListFiles(dir.Path()).empty());
  // Reading a missing file fails with 1, and reading a directory fails with 3.
  EXPECT_EQ(RunTool({"autorun", "read", file}).status, 1);
  EXPECT_EQ(RunTool({"autorun", "read", dir.Path()}).status, 3);
}

}  // namespace

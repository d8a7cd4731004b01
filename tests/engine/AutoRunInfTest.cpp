// The autorun file: the layout Write produces, what Read takes from each
// line, and files that are no autorun file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/VekAutoRunInf.h"
#include "tests/support/TestEnvironment.h"

namespace {

namespace fs = std::filesystem;
using vek::test::ReadFile;
using vek::test::WriteFile;

using Languages = std::vector<std::string>;

TEST(AutoRunInf, WrittenFileHasTheLayoutWithCrLfAndReadsBackEveryField) {
  vek::test::CVekTempDir dir;
  CVekAutoRunInf inf;
  inf.SetFilePath(dir / "autorun.inf");
  inf.SetOpenCommand("setup/VekUpdateTool --install");
  inf.SetAction("Install Sample Suite");
  inf.SetLabel("Sample Suite 3.0");
  inf.SetDefaultLang("DE");
  inf.SetSelectedLangs({"EN", "DE", "PL"});
  ASSERT_TRUE(inf.Write());
  // Sections come in a fixed order, every line ends in CR LF, a blank line separates sections, and
  // each selected language is written as TAG=SELECTED in the order it was set.
  EXPECT_EQ(ReadFile(dir / "autorun.inf"),
            "[AutoRun]\r\nopen=setup/VekUpdateTool --install\r\naction=Install Sample Suite\r\n"
            "label=Sample Suite 3.0\r\n\r\n[DefLang]\r\nDef-Lang=DE\r\n\r\n[SelectedLangs]\r\n"
            "EN=SELECTED\r\nDE=SELECTED\r\nPL=SELECTED\r\n");

  CVekAutoRunInf back;
  back.SetFilePath(dir / "autorun.inf");
  ASSERT_TRUE(back.Read());
  EXPECT_EQ(back.GetOpenCommand(), inf.GetOpenCommand());
  EXPECT_EQ(back.GetAction(), inf.GetAction());
  EXPECT_EQ(back.GetLabel(), inf.GetLabel());
  EXPECT_EQ(back.GetDefaultLang(), "DE");
  EXPECT_EQ(back.GetSelectedLangs(), (Languages{"EN", "DE", "PL"}));
}

TEST(AutoRunInf, ReadTakesTheFirstKeyALineContains) {
  // Each line sets at most one field. The key is chosen by priority among the keys the line
  // contains, and the value is everything after the line's first '=', trimmed. For example,
  // "label=Disc EN=1" sets only the label, to "Disc EN=1".
  const struct {
    const char* name;
    const char* text;
    const char* label;
    Languages languages;
  } cases[] = {
      {"a label holding a language key sets only the label", "label=Disc EN=1\r\n", "Disc EN=1", {}},
      {"any value of a language key selects it", "EN=anything\r\nDE=\r\n", "", {"EN", "DE"}},
      {"a tag outside the nine is ignored", "XX=SELECTED\r\nEN=SELECTED\r\n", "", {"EN"}},
      {"keys anywhere in the line, values trimmed, LF alone ends a line too",
       "  label=  Disc 1 \n [SelectedLangs]\n  PT= SELECTED\n", "Disc 1", {"PT"}},
      {"the text before the first = is the tag", "FR=SELECTED=EN=\r\n", "", {"FR"}},
  };
  vek::test::CVekTempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / "autorun.inf", c.text);
    CVekAutoRunInf inf;
    inf.SetFilePath(dir / "autorun.inf");
    // Presetting RU shows that Read replaces the language list instead of adding to it.
    inf.SetSelectedLangs({"RU"});  // replaced by what the file selects
    ASSERT_TRUE(inf.Read());
    EXPECT_EQ(inf.GetLabel(), c.label);
    EXPECT_EQ(inf.GetSelectedLangs(), c.languages);
  }
  // open= comes before action=, label= and Def-Lang=.
  WriteFile(dir / "autorun.inf", "action=run open=x\r\nDef-Lang=label=EN\r\n");
  CVekAutoRunInf inf;
  inf.SetFilePath(dir / "autorun.inf");
  ASSERT_TRUE(inf.Read());
  // "action=run open=x" holds open=, which ranks first, and the value after the first '=' is "run
  // open=x". "Def-Lang=label=EN" holds label=, which ranks above Def-Lang=, so the label becomes
  // "label=EN".
  EXPECT_EQ(inf.GetOpenCommand(), "run open=x");
  EXPECT_EQ(inf.GetAction(), "");
  EXPECT_EQ(inf.GetLabel(), "label=EN");
  EXPECT_EQ(inf.GetDefaultLang(), "");
}

TEST(AutoRunInf, WhatIsNoReadableFileChangesNothing) {
  vek::test::CVekTempDir dir;
  // The 13-byte first line plus kMaxFileSize spaces exceeds the limit by 13 bytes, so the file is
  // refused even though it starts with a valid line.
  WriteFile(dir / "huge.inf", "EN=SELECTED\r\n" + std::string(CVekAutoRunInf::kMaxFileSize, ' '));
  ASSERT_EQ(mkfifo((dir / "fifo.inf").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.inf");
  // Every refusal must leave the preset label and languages exactly as they were.
  for (const std::string name : {"missing.inf", "huge.inf", "fifo.inf", "folder.inf"}) {
    SCOPED_TRACE(name);
    CVekAutoRunInf inf;
    inf.SetFilePath(dir / name);
    inf.SetLabel("kept");
    inf.SetSelectedLangs({"RU"});
    EXPECT_FALSE(inf.Read());  // a FIFO is refused, never waited on
    EXPECT_EQ(inf.GetLabel(), "kept");
    EXPECT_EQ(inf.GetSelectedLangs(), Languages{"RU"});
  }
  // A link at the path is replaced by the written file, not followed.
  WriteFile(dir / "victim", "keep");
  fs::create_symlink(dir / "victim", dir / "link.inf");
  CVekAutoRunInf inf;
  inf.SetFilePath(dir / "link.inf");
  EXPECT_TRUE(inf.Write());
  // The target keeps its bytes, so Write did not write through the link.
  EXPECT_EQ(ReadFile(dir / "victim"), "keep");
  EXPECT_FALSE(fs::is_symlink(dir / "link.inf"));
  inf.SetFilePath(dir / "folder.inf");
  // Write fails when the path is a directory.
  EXPECT_FALSE(inf.Write());
}

}  // namespace

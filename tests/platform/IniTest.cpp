/*
 * Tests the CVekIniFile static calls that read and edit an INI file by path. Lookups ignore letter
 * case and follow the first block of a repeated section and the first line of a repeated key.
 * Edits keep every other byte as it was, including comments, CRLF ends, a byte order mark and a
 * missing final line end. Names and values that would break the line structure are refused, files
 * are replaced through a new file, and writers of one process are serialised.
 */
#include "platform/ini.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "tests/support/TestEnvironment.h"
#include "tests/support/Unprivileged.h"

using vek::platform::CVekIniFile;
using vek::test::ReadFile;
using vek::test::WriteFile;

namespace {

// Each test gets a fresh folder; settings.ini does not exist until a test writes it.
class IniFileTest : public ::testing::Test {
 protected:
  vek::test::CVekTempDir dir_;
  std::string path_ = dir_ / "settings.ini";
};

// Comments, blank lines, a line before any section, an entry-less line, a
// repeated section and key, CRLF line ends and no final line end.
const char kFixture[] =
    "; installer records\r\n"
    "stray=before any section\r\n"
    "[Installers]\r\n"
    "  Setup.exe = 0123ABCD  \r\n"
    "; a comment=not a key\r\n"
    "just text\r\n"
    "Other.msi=FFFF\r\n"
    "\r\n"
    "[Unknown Section]\r\n"
    "x=1\r\n"
    "[INSTALLERS]\r\n"
    "setup.exe=shadowed\r\n"
    "Late.bin=7";

// Lines before any section, lines without "=" and lines starting with ";" give no key; the later
// "setup.exe=shadowed" loses to the first entry.
TEST_F(IniFileTest, ReadsLikeTheWindowsReader) {
  WriteFile(path_, kFixture);
  const struct {
    const char* section;
    const char* key;
    std::optional<std::string> value;
  } cases[] = {
      {"Installers", "Setup.exe", "0123ABCD"},  // blanks around key and value trimmed
      {"installers", "SETUP.EXE", "0123ABCD"},  // names ignore letter case
      {"Installers", "Other.msi", "FFFF"},
      {"Installers", "Late.bin", "7"},          // a repeated section continues the first
      {"Unknown Section", "X", "1"},
      {"Installers", "x", std::nullopt},
      {"Installers", "; a comment", std::nullopt},
      {"Installers", "just text", std::nullopt},
      {"Installers", "stray", std::nullopt},
      {"Missing", "Setup.exe", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CVekIniFile::GetValue(path_, c.section, c.key), c.value) << c.section << "/" << c.key;
  EXPECT_EQ(CVekIniFile::GetValue(dir_ / "missing.ini", "Installers", "Setup.exe"), std::nullopt);
  // Repeated sections are listed once in their first spelling, and keys likewise across both
  // blocks.
  EXPECT_EQ(CVekIniFile::GetSections(path_), (std::vector<std::string>{"Installers", "Unknown Section"}));
  EXPECT_EQ(CVekIniFile::GetKeys(path_, "INSTALLERS"),
            (std::vector<std::string>{"Setup.exe", "Other.msi", "Late.bin"}));
}

TEST_F(IniFileTest, ReplacingAValueChangesOnlyItsLine) {
  WriteFile(path_, kFixture);
  ASSERT_TRUE(CVekIniFile::SetValue(path_, "INSTALLERS", "setup.EXE", "99AA"));
  std::string expected = kFixture;
  // Only the value and its trailing blanks, 10 bytes, are replaced; the key's spelling, the blanks
  // around "=", the CRLF and the shadowed duplicate stay.
  expected.replace(expected.find("0123ABCD  "), 10, "99AA");
  EXPECT_EQ(ReadFile(path_), expected);
  EXPECT_EQ(CVekIniFile::GetValue(path_, "Installers", "Setup.exe"), "99AA");
}

TEST_F(IniFileTest, NewKeysGoToTheEndOfTheirSectionAndNewSectionsToTheEndOfTheFile) {
  WriteFile(path_, kFixture);
  ASSERT_TRUE(CVekIniFile::SetValue(path_, "installers", "New.exe", "1"));
  ASSERT_TRUE(CVekIniFile::SetValue(path_, "Fresh", "k", "v"));
  std::string expected = kFixture;
  // The new key goes after the last entry of the first Installers block, before its blank line,
  // not into the repeated block.
  expected.insert(expected.find("\r\n\r\n[Unknown") + 2, "New.exe=1\r\n");
  // "Late.bin=7" first gets its missing line end, then a blank line separates the new section.
  expected += "\r\n\r\n[Fresh]\r\nk=v\r\n";  // the file's own line ends
  EXPECT_EQ(ReadFile(path_), expected);
}

TEST_F(IniFileTest, CreatesAMissingFileButNotItsFolder) {
  ASSERT_TRUE(CVekIniFile::SetValue(path_, "INSTALLERS", "a.exe", "1"));
  ASSERT_TRUE(CVekIniFile::SetValue(path_, "INSTALLERS", "b.exe", "2"));
  // A new file takes "\n" line ends and the section spelled as first given.
  EXPECT_EQ(ReadFile(path_), "[INSTALLERS]\na.exe=1\nb.exe=2\n");
  EXPECT_FALSE(CVekIniFile::SetValue(dir_ / "no/such/folder.ini", "S", "k", "v"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "no"));
}

TEST_F(IniFileTest, RefusesNamesAndValuesThatWouldChangeTheFileStructure) {
  WriteFile(path_, "[S]\nk=v\n");
  const struct {
    const char* section;
    const char* key;
    const char* value;
  } bad[] = {{"S", "k", "two\nlines"}, {"S", "k", "cr\rin"}, {"S", "a=b", "v"}, {"S", "", "v"},
             {"S", ";k", "v"},         {"S", "[k]", "v"},   {"a]b", "k", "v"}, {"", "k", "v"},
             {"S\n[T]", "k", "v"}};
  for (const auto& b : bad) EXPECT_FALSE(CVekIniFile::SetValue(path_, b.section, b.key, b.value)) << b.key;
  EXPECT_EQ(ReadFile(path_), "[S]\nk=v\n");
}

TEST_F(IniFileTest, DeleteKeyRemovesOnlyThatKeysLines) {
  WriteFile(path_, kFixture);
  // Every line of the key goes, in both blocks of the section and whatever its case.
  ASSERT_TRUE(CVekIniFile::DeleteKey(path_, "installers", "SETUP.exe"));
  std::string expected = kFixture;
  expected.erase(expected.find("  Setup.exe"), std::string("  Setup.exe = 0123ABCD  \r\n").size());
  expected.erase(expected.find("setup.exe=shadowed\r\n"), std::string("setup.exe=shadowed\r\n").size());
  EXPECT_EQ(ReadFile(path_), expected);
  EXPECT_EQ(CVekIniFile::GetValue(path_, "Installers", "Setup.exe"), std::nullopt);
  // Absent keys and files are fine and leave everything as it was.
  EXPECT_TRUE(CVekIniFile::DeleteKey(path_, "Installers", "Setup.exe"));
  EXPECT_EQ(ReadFile(path_), expected);
  // A missing file counts as deleted and is not created.
  EXPECT_TRUE(CVekIniFile::DeleteKey(dir_ / "missing.ini", "S", "k"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing.ini"));
}

TEST_F(IniFileTest, KeepsAByteOrderMarkAndAFileWithoutFinalLineEnd) {
  WriteFile(path_, "\xEF\xBB\xBF[S]\nk=v");
  EXPECT_EQ(CVekIniFile::GetSections(path_), std::vector<std::string>{"S"});
  ASSERT_TRUE(CVekIniFile::SetValue(path_, "S", "n", "1"));
  // The mark stays in front and is not part of the section name; the missing line end is added in
  // the file's "\n" style before the new key.
  EXPECT_EQ(ReadFile(path_), "\xEF\xBB\xBF[S]\nk=v\nn=1\n");
}

ino_t InodeOf(const std::string& path) {
  struct stat st {};
  // 0 when stat fails.
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST_F(IniFileTest, WritesGoThroughANewFileSoTheOldOneIsNeverCutShort) {
  WriteFile(path_, kFixture);
  // The file is replaced, not rewritten in place: a crash leaves either the
  // old or the new file, never a truncated one.
  const ino_t before = InodeOf(path_);
  ASSERT_TRUE(CVekIniFile::SetValue(path_, "Installers", "Setup.exe", "1"));
  // A new inode shows the file was replaced by another, not rewritten.
  EXPECT_NE(InodeOf(path_), before);

  // With the file writable but its folder not, an in-place writer would
  // succeed; this one cannot create its new file and leaves the old intact.
  const std::string content = ReadFile(path_);
  ::chmod(dir_.Path().c_str(), 0555);
  ::chmod(path_.c_str(), 0666);
  // A locked folder blocks creating the new file; run unprivileged because root would pass the
  // permission check.
  const int result = vek::test::RunUnprivileged([&] {
    return CVekIniFile::SetValue(path_, "Installers", "Setup.exe", "2") ? 1 : 0;
  });
  ::chmod(dir_.Path().c_str(), 0755);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadFile(path_), content);
  // No temporary file is left behind.
  EXPECT_TRUE(vek::test::ListFiles(dir_.Path()) == std::vector<std::string>{"settings.ini"});
}

TEST_F(IniFileTest, ConcurrentWritersOfOneProcessLoseNoEntry) {
  // 8 threads write 25 keys each, even threads into S0 and odd ones into S1: 200 keys in all, each
  // SetValue rewriting the whole file.
  constexpr int kThreads = 8, kPerThread = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kPerThread; ++i)
        CVekIniFile::SetValue(path_, "S" + std::to_string(t % 2), "k" + std::to_string(t) + "_" + std::to_string(i),
                              std::to_string(i));
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(CVekIniFile::GetKeys(path_, "S0").size() + CVekIniFile::GetKeys(path_, "S1").size(),
            static_cast<size_t>(kThreads * kPerThread));
  // Thread 3's last key is k3_24, holding "24".
  EXPECT_EQ(CVekIniFile::GetValue(path_, "S1", "k3_24"), "24");
}

}  // namespace

// The synchronisation file, the path checks, the local scan and the checksum.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/files.h"
#include "sync/VekSyncCloud.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;
using vek::test::CVekMachineRoot;
using vek::test::CVekTempDir;

namespace {

// Each test gets a fresh temporary folder and synchronisation object; members are built in
// declaration order, so the machine root is in place before sync_ is constructed with a null
// argument, and the folder test reads that root.
class SyncConfigTest : public ::testing::Test {
 protected:
  // Reads `text` as the synchronisation file.
  CVekSyncCloud& Read(const std::string& text) {
    // Binary mode keeps "\r\n" and a lone "\r" exactly as given, so the line-end cases reach the
    // parser unchanged.
    std::ofstream(dir_ / "sync_config.txt", std::ios::binary) << text;
    // The folder is passed with its closing "/"; the loop in the first test reuses one object and
    // expects exactly one entry per read, so each read replaces the earlier entries.
    EXPECT_TRUE(sync_.readSyncConfig(dir_.Path() + "/"));
    return sync_;
  }
  CVekMachineRoot machine_;
  CVekTempDir dir_;
  CVekSyncCloud sync_{nullptr};
};

// Expected fields of the single entry a line gives: -1 marks a field that is present but empty or
// not a number, 0 one that is absent.
struct CLineCase {
  const char* line;
  int16_t fieldCount;
  const char* serverPath;
  const char* localPath;
  int16_t direction, policy, lowerCaseServer, ignoreCase, deleteLocal;
};

TEST_F(SyncConfigTest, EntryFieldsFollowTheLineRules) {
  // Traced rules: in "a;;c;d" the empty second field is an empty local path and "c", "d" give -1.
  // A trailing ";" adds no field. "x;y" counts 2 fields but sets no path. Signs, a leading space
  // and 65536 all give -1. A missing optional field stays 0 but an empty one is -1. Extra fields
  // still count, and a trailing "\r" is dropped before the last field is read.
  const CLineCase cases[] = {
      {"a;;c;d", 4, "a", "", -1, -1, 0, 0, 0},
      {"a;b;c;d;", 4, "a", "b", -1, -1, 0, 0, 0},
      {"", 0, "", "", 0, 0, 0, 0, 0},
      {"x;y", 2, "", "", 0, 0, 0, 0, 0},
      {"/data/;/srv/data/;x;1", 4, "/data/", "/srv/data/", -1, 1, 0, 0, 0},
      {"/data/;/srv/data/;0;1;;1", 6, "/data/", "/srv/data/", 0, 1, -1, 1, 0},
      {"/data/;/srv/data/;2;1;0;1;1;extra;more", 9, "/data/", "/srv/data/", 2, 1, 0, 1, 1},
      {"/d/;/l/;-1;+1; 1;1", 6, "/d/", "/l/", -1, -1, -1, 1, 0},
      {"/d/;/l/;65536;0", 4, "/d/", "/l/", -1, 0, 0, 0, 0},
      {"/d/;/l/;0;0\r", 4, "/d/", "/l/", 0, 0, 0, 0, 0},
  };
  for (const CLineCase& c : cases) {
    SCOPED_TRACE(c.line);
    // Read hands back sync_ itself, so this reference is refilled by the next iteration's read.
    const auto& entries = Read(c.line).GetEntries();
    ASSERT_EQ(entries.size(), 1u);
    const syncentry& e = entries[0];
    EXPECT_EQ(e.fieldCount, c.fieldCount);
    EXPECT_EQ(e.serverPath, c.serverPath);
    EXPECT_EQ(e.localPath, c.localPath);
    EXPECT_EQ(e.direction, c.direction);
    EXPECT_EQ(e.policy, c.policy);
    EXPECT_EQ(e.lowerCaseServer, c.lowerCaseServer);
    EXPECT_EQ(e.ignoreCase, c.ignoreCase);
    EXPECT_EQ(e.deleteLocal, c.deleteLocal);
  }
}

TEST_F(SyncConfigTest, ExclusionsAndLineEnds) {
  // Two "!" exclusion lines surround one entry, with "\r\n" and "\n" endings mixed; the
  // non-numeric side "abc" reads as 0 and "1" as 1.
  Read("!;../data/;temp/;abc\r\n/d/;/l/;0;0\n!;/l/;priv/;1\n");
  ASSERT_EQ(sync_.GetExclusions().size(), 2u);
  EXPECT_EQ(sync_.GetExclusions()[0].parent, "../data/");
  EXPECT_EQ(sync_.GetExclusions()[0].name, "temp/");
  EXPECT_EQ(sync_.GetExclusions()[0].side, 0);
  EXPECT_EQ(sync_.GetExclusions()[1].side, 1);
  // The entry, then the empty line after the last line break.
  ASSERT_EQ(sync_.GetEntries().size(), 2u);
  EXPECT_EQ(sync_.GetEntries()[0].fieldCount, 4);
  EXPECT_EQ(sync_.GetEntries()[1].fieldCount, 0);
}

TEST_F(SyncConfigTest, MissingFileIsTheOnlyFailure) {
  // Nothing is written to the fresh folder, so the file is absent; even the malformed lines in the
  // other tests still make the read return true.
  EXPECT_FALSE(sync_.readSyncConfig(dir_.Path() + "/"));
  EXPECT_TRUE(sync_.GetEntries().empty());
}

// A file beyond the bound is no synchronisation file and is not read: valid
// entry lines past the bound give no entry.
TEST_F(SyncConfigTest, AFileBeyondTheBoundIsNotRead) {
  const std::string line = "/d/;/l/;0;0\n";
  std::string text;
  text.reserve(CVekSyncCloud::kMaxSyncFileBytes + line.size());
  while (text.size() <= CVekSyncCloud::kMaxSyncFileBytes) text += line;
  std::ofstream(dir_ / "sync_config.txt", std::ios::binary) << text;
  EXPECT_FALSE(sync_.readSyncConfig(dir_.Path() + "/"));
  EXPECT_TRUE(sync_.GetEntries().empty());
}

TEST_F(SyncConfigTest, ConfigurationFolderFollowsTheToolName) {
  // The launcher VekUpdateTool lies beside the test programs.
  const std::string folder = machine_.ProgramData() + "/Varnholt/VekUpdateTool/";
  // The folder is the machine root's program-data path plus the two names shown, and the
  // synchronisation file lies inside it.
  EXPECT_EQ(sync_.GetConfigurationFolder(), folder);
  EXPECT_EQ(sync_.GetSyncFilePath(), folder + "sync_config.txt");
  // Only the last level is created: without "Varnholt" it stays missing.
  EXPECT_FALSE(fs::exists(folder));
  fs::create_directories(machine_.ProgramData() + "/Varnholt");
  // Constructing another object once the parent exists creates the last level.
  CVekSyncCloud second(nullptr);
  EXPECT_TRUE(fs::is_directory(folder));
}

TEST(SyncChecksTest, Numbers) {
  EXPECT_TRUE(CVekSyncCloud::is_number("0"));
  EXPECT_TRUE(CVekSyncCloud::is_number("123"));
  // Only plain unsigned decimal digits pass; empty text, signs, spaces on either side and trailing
  // letters all fail.
  for (const char* text : {"", "-1", "+1", " 1", "1 ", "1a", "x"}) EXPECT_FALSE(CVekSyncCloud::is_number(text)) << text;
}

TEST(SyncChecksTest, PathValidity) {
  // Server paths must start with "/" and hold no empty segment, "..", ':', '\\', '|', '<' or '"';
  // a '*' in the last part is accepted.
  for (const char* ok : {"/", "/data/", "/data/sub/*.txt"}) EXPECT_TRUE(CVekSyncCloud::checkSourcePathValid(ok)) << ok;
  for (const char* bad : {"", "data/", "/a//b/", "/a:b/", "/a\\b/", "/a|b/", "/a<b/", "/a\"b/", "/../etc/"}) {
    EXPECT_FALSE(CVekSyncCloud::checkSourcePathValid(bad)) << bad;
  }
  // Local paths must start with "/", so relative and drive-letter forms fail, but they need no
  // closing "/"; the same characters and ".." are refused.
  for (const char* ok : {"/data/", "/srv/data", "/srv/*.txt"}) EXPECT_TRUE(CVekSyncCloud::checkLocalPathValid(ok)) << ok;
  for (const char* bad : {"", "data/", "./data", "../data", "C:\\data\\", "/srv/a:b/", "/srv/a\\b/", "/srv/a|b",
                          "/srv/../etc/"}) {
    EXPECT_FALSE(CVekSyncCloud::checkLocalPathValid(bad)) << bad;
  }
  // Either '*' or '?' counts as a wildcard.
  EXPECT_TRUE(CVekSyncCloud::checkPathContainsWildcards("/a/*.txt"));
  EXPECT_TRUE(CVekSyncCloud::checkPathContainsWildcards("/a/?.txt"));
  EXPECT_FALSE(CVekSyncCloud::checkPathContainsWildcards("/a/b.txt"));
}

TEST(SyncScanTest, RecursiveScanSkipsDotNamesWildcardScanIncludesThem) {
  CVekTempDir dir;
  const std::string root = dir.Path() + "/";
  fs::create_directories(root + "sub/deeper");
  fs::create_directories(root + ".git");
  for (const char* f : {"a.txt", ".hidden", "sub/b.txt", "sub/deeper/c.txt", ".git/config"}) {
    std::ofstream(root + f) << "12345";
  }
  CVekSyncListing listing;
  // Without a wildcard the scan gives one record per folder, in pre-order, named with a closing
  // "/". Dot-named files and folders are skipped. Each size is text ("5"), and the scan leaves the
  // checksum empty.
  CVekSyncCloud::read_directoryRecursively(listing, root);
  ASSERT_EQ(listing.size(), 3u);
  EXPECT_EQ(listing[0].name, root);
  ASSERT_EQ(listing[0].files.size(), 1u);
  EXPECT_EQ(listing[0].files[0].name, "a.txt");
  EXPECT_EQ(listing[0].files[0].size, "5");
  EXPECT_EQ(listing[0].files[0].checksum, "");
  EXPECT_EQ(listing[1].name, root + "sub/");
  EXPECT_EQ(listing[2].name, root + "sub/deeper/");

  CVekSyncListing wild;
  // With a wildcard, only the root is matched and dot names are included. Matching folders come
  // first as empty records, then the root's record with the matching files, here in name order.
  CVekSyncCloud::read_directoryRecursively(wild, root + "*");
  // Matching folders first, as empty records; nothing below is scanned.
  ASSERT_EQ(wild.size(), 3u);
  EXPECT_EQ(wild[0].name, root + ".git/");
  EXPECT_TRUE(wild[0].files.empty());
  EXPECT_EQ(wild[1].name, root + "sub/");
  EXPECT_EQ(wild[2].name, root);
  ASSERT_EQ(wild[2].files.size(), 2u);
  EXPECT_EQ(wild[2].files[0].name, ".hidden");
  EXPECT_EQ(wild[2].files[1].name, "a.txt");

  CVekSyncListing txt;
  // "*.txt" matches no folder, so only the root record remains, holding a.txt alone.
  CVekSyncCloud::read_directoryRecursively(txt, root + "*.txt");
  ASSERT_EQ(txt.size(), 1u);
  ASSERT_EQ(txt[0].files.size(), 1u);
  EXPECT_EQ(txt[0].files[0].name, "a.txt");
}

TEST(SyncScanTest, UnreadableFolderContributesNoRecord) {
  CVekSyncListing listing;
  // A folder that cannot be opened adds nothing, not even an empty record.
  CVekSyncCloud::read_directoryRecursively(listing, "/nonexistent-vek-folder/");
  EXPECT_TRUE(listing.empty());
}

TEST(SyncScanTest, ChecksumIsLowerCaseMd5AndNeedsExclusiveAccess) {
  CVekTempDir dir;
  const std::string empty = dir / "empty";
  std::ofstream(empty).close();
  std::string checksum;
  // Zero means success; the empty file gives the well-known MD5 of no data in lower-case hex.
  EXPECT_EQ(CVekSyncCloud::getChecksum(checksum, empty), 0u);
  EXPECT_EQ(checksum, "d41d8cd98f00b204e9800998ecf8427e");

  std::string other;
  // On failure the result is nonzero and the output string stays empty.
  EXPECT_NE(CVekSyncCloud::getChecksum(other, dir / "missing"), 0u);
  EXPECT_EQ(other, "");
  // Held exclusively elsewhere: no checksum (the policies skip the file).
  vek::platform::CVekFile holder;
  int error = 0;
  // The handle must stay open through the next check; while it is held exclusively, the checksum
  // fails the same way it does for a missing file.
  ASSERT_TRUE(holder.OpenExclusive(empty, error));
  EXPECT_NE(CVekSyncCloud::getChecksum(other, empty), 0u);
  EXPECT_EQ(other, "");
}

TEST(SyncScanTest, FileTimeConversion) {
  FILETIME t;
  // FILETIME counts 100 ns ticks since 1601, and 11644473600 s is the span from then to the Unix
  // epoch. Adding it and scaling by 10^7 must therefore convert back to the same seconds.
  const uint64_t ticks = (1709629650ULL + 11644473600ULL) * 10000000ULL;
  // The 64-bit count is split into low and high 32-bit halves, the layout FILETIME stores.
  t.dwLowDateTime = static_cast<uint32_t>(ticks);
  t.dwHighDateTime = static_cast<uint32_t>(ticks >> 32);
  EXPECT_EQ(CVekSyncCloud::filetime_to_timet(t), 1709629650);
}

TEST(SyncScanTest, KeepBothNames) {
  std::tm when{};
  when.tm_year = 2024 - 1900;
  // tm_mon is zero-based, so 2 appears as "3" in the stamp; no field is zero-padded ("9_7_30").
  when.tm_mon = 2;
  when.tm_mday = 5;
  when.tm_hour = 9;
  when.tm_min = 7;
  when.tm_sec = 30;
  // The stamp goes before the last dot of the file name alone. A dotted folder is ignored,
  // "a.tar.gz" splits at ".gz", and a name that starts with a dot gets the stamp at its end.
  EXPECT_EQ(CVekSyncCloud::KeepBothName("/data/report.pdf", when), "/data/report_5_3_2024_9_7_30.pdf");
  EXPECT_EQ(CVekSyncCloud::KeepBothName("/data/v1.d/readme", when), "/data/v1.d/readme_5_3_2024_9_7_30");
  EXPECT_EQ(CVekSyncCloud::KeepBothName("/data/a.tar.gz", when), "/data/a.tar_5_3_2024_9_7_30.gz");
  EXPECT_EQ(CVekSyncCloud::KeepBothName("/data/.profile", when), "/data/.profile_5_3_2024_9_7_30");
}

TEST(SyncScanTest, ExclusionRemovesOnlyTheFirstNamedRecord) {
  CVekSyncListing listing = {{"../data/temp/", {}}, {"../data/temp/sub/", {}}, {"../data/", {}}, {"../data/temp/", {}}};
  // Only side 0 is applied. The side-0 exclusion removes the first record named exactly
  // "../data/temp/", but not its "sub/" child or the later duplicate. The side-1 exclusion is
  // skipped, so "../data/" stays at index 1.
  CVekSyncCloud::ApplyExclusions({{"../data/", "temp/", 0}, {"../data/", "", 1}}, 0, listing);
  ASSERT_EQ(listing.size(), 3u);
  EXPECT_EQ(listing[0].name, "../data/temp/sub/");
  EXPECT_EQ(listing[2].name, "../data/temp/");
}

}  // namespace

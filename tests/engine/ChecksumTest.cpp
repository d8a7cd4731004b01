/*
 * Checks the MD5 helper and the checksum utilities built on it. CalculateMD5 turns any file into
 * 32 upper-case hex digits and leaves its output string untouched when it fails. CheckConsistency
 * compares a file's digest with an expected text exactly. WriteChecksumFile and ReadChecksumFile
 * keep one [INSTALLERS] section in Checksum.md5, with entries keyed by file name regardless of
 * case. Each test works in its own temp directory, and the unreadable-file case runs its check
 * unprivileged so that the permission bits take effect.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "engine/VekFTPChecksum.h"
#include "engine/VekUpdateUtils.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/Unprivileged.h"

using vek::test::ReadFile;
using vek::test::WriteFile;

namespace {

// These are the standard MD5 digests of the empty input and of "abc", written in the upper-case
// form CalculateMD5 produces.
constexpr const char* kEmptyMd5 = "D41D8CD98F00B204E9800998ECF8427E";
constexpr const char* kAbcMd5 = "900150983CD24FB0D6963F7D28E17F72";

class ChecksumTest : public ::testing::Test {
 protected:
  vek::test::CVekTempDir dir_;
};

TEST_F(ChecksumTest, KnownDigestsInUpperCaseHex) {
  const std::pair<std::string, const char*> vectors[] = {
      {"", kEmptyMd5},
      {"abc", kAbcMd5},
      {"The quick brown fox jumps over the lazy dog", "9E107D9D372BB6826BD81D3542A419D6"},
      {std::string("\0\xFF\n", 3), nullptr},  // binary bytes are hashed as they are
  };
  // An entry with no expected digest (nullptr) is checked only for its length and its alphabet.
  for (const auto& [content, md5] : vectors) {
    WriteFile(dir_ / "f", content);
    std::string checksum;
    ASSERT_EQ(CVekFTPChecksum().CalculateMD5(dir_ / "f", checksum), CVekFTPChecksum::kOk);
    if (md5) {
      EXPECT_EQ(checksum, md5);
    }
    EXPECT_EQ(checksum.size(), 32u);
    EXPECT_EQ(checksum.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  }
}

TEST_F(ChecksumTest, AFileSpanningManyChunksHashesLikeMd5sum) {
  // Not a multiple of the chunk size, so the last chunk is a short one.
  std::string content;
  // The loop grows the content past two whole chunks plus 12345 bytes, so the hash runs over two
  // full chunks and then a short one; the numbers only serve to vary the lines.
  for (size_t i = 0; content.size() < 2 * CVekFTPChecksum::kChunkSize + 12345; ++i)
    content += std::to_string(i * 2654435761u) + "\n";
  WriteFile(dir_ / "big", content);
  const auto md5sum = vek::test::RunProgram("/usr/bin/md5sum", {dir_ / "big"});
  ASSERT_EQ(md5sum.status, 0);
  // md5sum prints lower-case hex followed by the file name, so the first 32 characters are taken
  // and upper-cased before the comparison.
  std::string expected = md5sum.out.substr(0, 32);
  for (char& c : expected) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  std::string checksum;
  ASSERT_EQ(CVekFTPChecksum().CalculateMD5(dir_ / "big", checksum), CVekFTPChecksum::kOk);
  EXPECT_EQ(checksum, expected);
}

TEST_F(ChecksumTest, MissingAndUnreadableFilesLeaveTheOutputAlone) {
  std::string checksum = "unchanged";
  EXPECT_EQ(CVekFTPChecksum().CalculateMD5(dir_ / "missing", checksum), CVekFTPChecksum::kNoFile);
  EXPECT_EQ(CVekFTPChecksum().CalculateMD5(dir_.Path(), checksum), CVekFTPChecksum::kNoFile);
  EXPECT_EQ(checksum, "unchanged");

  // Mode 0 on the file together with 0755 on the folder means an unprivileged process can reach
  // the file but cannot open it; root would ignore the permission bits, which is why the check
  // runs unprivileged.
  WriteFile(dir_ / "locked", "secret");
  ::chmod((dir_ / "locked").c_str(), 0);
  ::chmod(dir_.Path().c_str(), 0755);
  const int result = vek::test::RunUnprivileged([&] {
    std::string out = "unchanged";
    const int code = CVekFTPChecksum().CalculateMD5(dir_ / "locked", out);
    // One int carries both checks back from the unprivileged run: any change to the output string
    // turns into 100, which never equals kCannotRead.
    return out == "unchanged" ? code : 100;
  });
  EXPECT_EQ(result, CVekFTPChecksum::kCannotRead);
}

TEST_F(ChecksumTest, CheckConsistencyComparesExactly) {
  const std::string file = dir_ / "setup.exe";
  WriteFile(file, "abc");
  // A result of 0 means the digest matched.
  EXPECT_EQ(CVekUpdateUtils::CheckConsistency(file, std::string(kAbcMd5)), 0);

  // Lower-case hex in a manifest never matches; the reference form hands
  // back what was computed.
  const std::string lower = "900150983cd24fb0d6963f7d28e17f72";
  // Lower-case hex gives 2 (a mismatch) even though it is the same digest.
  EXPECT_EQ(CVekUpdateUtils::CheckConsistency(file, lower), 2);
  std::string checksum = lower;
  EXPECT_EQ(CVekUpdateUtils::CheckConsistency(file, checksum), 2);
  EXPECT_EQ(checksum, kAbcMd5);
  checksum = kAbcMd5;
  EXPECT_EQ(CVekUpdateUtils::CheckConsistency(file, checksum), 0);
  EXPECT_EQ(checksum, kAbcMd5);

  // "NO" switches verification off: not even the file is looked at.
  checksum = "NO";
  EXPECT_EQ(CVekUpdateUtils::CheckConsistency(dir_ / "missing", checksum), 0);
  EXPECT_EQ(checksum, "NO");
  // Only the exact text "NO" turns verification off; "no" is treated as a digest, so the missing
  // file is looked up and kNoFile comes back.
  EXPECT_EQ(CVekUpdateUtils::CheckConsistency(dir_ / "missing", std::string("no")), CVekFTPChecksum::kNoFile);
  // A missing file passes CalculateMD5's result on and keeps the text.
  checksum = kAbcMd5;
  EXPECT_EQ(CVekUpdateUtils::CheckConsistency(dir_ / "missing", checksum), CVekFTPChecksum::kNoFile);
  EXPECT_EQ(checksum, kAbcMd5);
}

TEST_F(ChecksumTest, ChecksumFileEntriesAreReplacedInPlace) {
  const std::string folder = dir_.Path();
  CVekUpdateUtils::WriteChecksumFile(folder, "setup.exe", kAbcMd5);
  // A folder path with or without a trailing slash names the same Checksum.md5.
  CVekUpdateUtils::WriteChecksumFile(folder + "/", "data.cab", kEmptyMd5);
  // SETUP.EXE matches the existing setup.exe entry regardless of case, so only its value is
  // replaced; the entry keeps its first position and its original spelling, as the expected text
  // shows.
  CVekUpdateUtils::WriteChecksumFile(folder, "SETUP.EXE", "0123456789ABCDEF0123456789ABCDEF");
  EXPECT_EQ(ReadFile(dir_ / "Checksum.md5"), std::string("[INSTALLERS]\n"
                                                         "setup.exe=0123456789ABCDEF0123456789ABCDEF\n"
                                                         "data.cab=") +
                                                 kEmptyMd5 + "\n");
}

TEST_F(ChecksumTest, ChecksumFileLookupIgnoresNameCaseButNotChecksumCase) {
  const std::string folder = dir_.Path();
  CVekUpdateUtils::WriteChecksumFile(folder, "Setup.exe", kAbcMd5);
  const std::string long_value(200, 'A');
  // The 200-character entry is appended by hand, because the checks below are about how much of a
  // value the reader takes in.
  WriteFile(dir_ / "Checksum.md5", ReadFile(dir_ / "Checksum.md5") + "long.bin=" + long_value + "\n");

  const struct {
    std::string folder, file, checksum;
    int found;
  } cases[] = {
      {folder, "Setup.exe", kAbcMd5, 1},
      {folder, "SETUP.EXE", kAbcMd5, 1},                              // file names ignore case
      {folder, "Setup.exe", "900150983cd24fb0d6963f7d28e17f72", 0},  // checksums do not
      {folder, "Setup.exe", kEmptyMd5, 0},
      {folder, "Other.exe", kAbcMd5, 0},
      {folder, "Other.exe", "", 0},                                   // no entry is no match
      {folder, "long.bin", std::string(127, 'A'), 1},                 // at most 127 characters are read
      {folder, "long.bin", long_value, 0},
      {dir_ / "no-folder", "Setup.exe", kAbcMd5, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CVekUpdateUtils::ReadChecksumFile(c.folder, c.file, c.checksum), c.found) << c.file << " " << c.checksum;
}

TEST_F(ChecksumTest, IsInstallerDownloadedWantsAFile) {
  WriteFile(dir_ / "setup.exe", "x");
  EXPECT_NE(CVekUpdateUtils::IsInstallerDownloaded(dir_ / "setup.exe"), 0);
  EXPECT_EQ(CVekUpdateUtils::IsInstallerDownloaded(dir_ / "missing.exe"), 0);
  // A directory counts as not downloaded, just like a missing file.
  EXPECT_EQ(CVekUpdateUtils::IsInstallerDownloaded(dir_.Path()), 0);
}

}  // namespace

// The encrypted entry points: decryption, change detection by checksum and
// the temporary copy.
#include <gtest/gtest.h>

#include <string>

#include "config/VekConfigurationReader.h"
#include "config/VekPropUpdateTool.h"
#include "engine/VekUpdateUtils.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tests/support/TestEnvironment.h"

namespace {

class EncryptedRead : public ::testing::Test {
 protected:
  // Writes a minimal configuration whose Toolname is `toolname`, then encrypts the file in place;
  // EncryptFileW must return 0. Because ASSERT_* inside a void helper only returns from the
  // helper, the caller keeps running after a failure here.
  void WriteEncrypted(const std::string& path, const std::string& toolname) {
    ASSERT_TRUE(vek::platform::WriteFileAtomically(
        path, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<UpdateConfiguration><Toolname>" + toolname +
                  "</Toolname></UpdateConfiguration>"));
    ASSERT_EQ(CVekUpdateUtils::EncryptFileW(path), 0);
  }
  // Counts the entries in the platform temp folder. Tests take this count before and after ReadEnc
  // to show that the decrypted copy ReadEnc creates is removed again, on success and on failure
  // alike.
  size_t TempFiles() {
    return vek::platform::ListDirectory(vek::platform::GetTempFolder()).size();
  }

  // Each test gets its own temp directory and a bare settings root, so checksums and change flags
  // never carry over between tests.
  vek::test::CVekMachineRoot machine_;
  vek::test::CVekTempDir dir_;
  CVekPropUpdateTool root_{CVekPropUpdateTool::Bare()};
};

// The first ReadEnc parses the file, raises the change flag to 1 and records a checksum of the
// file. A second ReadEnc on the same unchanged file compares checksums and skips parsing entirely.
TEST_F(EncryptedRead, UnchangedFileIsDecryptedButNotParsed) {
  const std::string file = dir_ / "local.config.xmc";
  WriteEncrypted(file, "First");
  const size_t before = TempFiles();
  CVekXmlConfigurationReader reader(file);
  ASSERT_EQ(reader.ReadEnc(root_), CVekConfigurationReader::kReadOk);
  EXPECT_EQ(root_.GetToolname(), "First");
  EXPECT_EQ(root_.GetConfigFilesChangedSinzeLastRead(), 1);
  // An MD5 digest is 16 bytes, and two hex digits per byte give the 32 characters checked here.
  EXPECT_EQ(root_.GetLocalConfigMD5().size(), 32u);
  EXPECT_EQ(reader.GetFilename(), file);
  EXPECT_EQ(TempFiles(), before);  // the decrypted copy is gone

  // Unchanged: not parsed, so the edit in memory survives and the flag stays down.
  root_.ResetConfigFilesChangedSinceLastRead();
  // This in-memory edit is a probe: if the second ReadEnc re-parsed the file, Toolname would go
  // back to "First".
  root_.SetToolname("Edited");
  const std::string md5 = root_.GetLocalConfigMD5();
  ASSERT_EQ(reader.ReadEnc(root_), CVekConfigurationReader::kReadOk);
  EXPECT_EQ(root_.GetToolname(), "Edited");
  EXPECT_EQ(root_.GetConfigFilesChangedSinzeLastRead(), 0);
  EXPECT_EQ(root_.GetLocalConfigMD5(), md5);

  // Changed: parsed again, with the new checksum remembered.
  WriteEncrypted(file, "Second");
  // Rewriting the file with "Second" changes its encrypted bytes, so the stored checksum no longer
  // matches and the file is parsed again.
  ASSERT_EQ(reader.ReadEnc(root_), CVekConfigurationReader::kReadOk);
  EXPECT_EQ(root_.GetToolname(), "Second");
  EXPECT_EQ(root_.GetConfigFilesChangedSinzeLastRead(), 1);
  EXPECT_NE(root_.GetLocalConfigMD5(), md5);
  EXPECT_EQ(TempFiles(), before);
}

// The global reader records its checksum in the global slot only, so the local slot stays empty.
TEST_F(EncryptedRead, EachFileKeepsItsOwnChecksum) {
  const std::string global = dir_ / "global.config.xmc";
  ASSERT_TRUE(vek::platform::WriteFileAtomically(
      global, "<UpdateConfiguration><Servers><HTTP-Server><Servername>H</Servername></HTTP-Server>"
              "</Servers></UpdateConfiguration>"));
  ASSERT_EQ(CVekUpdateUtils::EncryptFileW(global), 0);
  CVekXmlConfigurationReaderGlobal reader(global);
  ASSERT_EQ(reader.ReadEnc(root_), CVekConfigurationReader::kReadOk);
  EXPECT_TRUE(root_.GetLocalConfigMD5().empty());
  EXPECT_EQ(root_.GetGlobalConfigMD5().size(), 32u);
  EXPECT_EQ(root_.GetPropConnectionSettingsHTTP()->GetServer().size(), 1u);
  // Because the global checksum is unchanged, this second read skips parsing; a re-parse would
  // append the HTTP server again.
  ASSERT_EQ(reader.ReadEnc(root_), CVekConfigurationReader::kReadOk);
  EXPECT_EQ(root_.GetPropConnectionSettingsHTTP()->GetServer().size(), 1u);  // not appended twice
}

TEST_F(EncryptedRead, MissingAndUndecryptableFiles) {
  CVekXmlConfigurationReader missing(dir_ / "local.config.xmc");
  // A missing file is reported before any decryption, and the change flag stays at 0.
  EXPECT_EQ(missing.ReadEnc(root_), CVekConfigurationReader::kReadNoFile);
  EXPECT_EQ(root_.GetConfigFilesChangedSinzeLastRead(), 0);

  const std::string plain = dir_ / "plain.config.xmc";  // never encrypted
  ASSERT_TRUE(vek::platform::WriteFileAtomically(plain, "<UpdateConfiguration><Toolname>x"));
  const size_t before = TempFiles();
  root_.SetToolname("Kept");
  CVekXmlConfigurationReader reader(plain);
  // The plain file either fails to decrypt, or decrypts to bytes that are not loadable XML; the
  // test accepts either code and prints the actual one on failure.
  const int result = reader.ReadEnc(root_);
  EXPECT_TRUE(result == CVekConfigurationReader::kReadDecryptFailed ||
              result == CVekConfigurationReader::kReadLoadFailed)
      << result;
  // A failed read leaves the root exactly as it was, including the value set just before.
  EXPECT_EQ(root_.GetToolname(), "Kept");
  EXPECT_TRUE(vek::platform::FileExists(plain));  // the user's file itself is never deleted
  EXPECT_EQ(TempFiles(), before);
}

}  // namespace

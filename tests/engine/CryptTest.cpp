// The file encryption's worker threads: for sizes around the chunk border,
// the chunk-parallel form writes the same bytes as the one-thread form, reads
// back what either wrote, and judges a damaged file as the one-thread form
// does.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/VekFTPCrypt.h"
#include "tests/support/TestEnvironment.h"

namespace {

using vek::test::ReadFile;
using vek::test::WriteFile;

constexpr size_t kChunk = CVekFTPCrypt::kChunkSize;
constexpr CVekFTPCrypt::Key kKey = {0x2B, 0x7E, 0x15, 0x16, 0x28, 0xAE, 0xD2, 0xA6,
                                    0xAB, 0xF7, 0x15, 0x88, 0x09, 0xCF, 0x4F, 0x3C};
constexpr CVekFTPCrypt::Key kIv = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                   0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(gen());
  return out;
}

CVekFTPCrypt CryptWith(unsigned workers) {
  CVekFTPCrypt crypt(kKey, kIv);
  crypt.SetWorkers(workers);
  return crypt;
}

class CryptFiles : public ::testing::Test {
 protected:
  // Encrypts `plain` with `workers` threads; the encrypted bytes.
  std::string Encrypt(const std::string& plain, unsigned workers) {
    WriteFile(dir_ / "plain", plain);
    EXPECT_EQ(CryptWith(workers).EnCryptFile(dir_ / "plain", dir_ / "cipher"), CVekFTPCrypt::kOk);
    return ReadFile(dir_ / "cipher");
  }
  // Decrypts `cipher` with `workers` threads: the result code, and the plain
  // bytes on success.
  std::pair<int, std::string> Decrypt(const std::string& cipher, unsigned workers) {
    WriteFile(dir_ / "cipher", cipher);
    const int result = CryptWith(workers).DeCryptFile(dir_ / "cipher", dir_ / "back");
    return {result, result == CVekFTPCrypt::kOk ? ReadFile(dir_ / "back") : ""};
  }

  vek::test::CVekTempDir dir_;
};

class CryptWorkers : public CryptFiles, public ::testing::WithParamInterface<size_t> {};

TEST_P(CryptWorkers, ParallelAndSerialFormsWriteAndReadTheSameBytes) {
  const size_t size = GetParam();
  const std::string plain = RandomBytes(size, static_cast<unsigned>(size) + 7);
  const std::string serial = Encrypt(plain, 1);
  ASSERT_EQ(serial.size(), CVekFTPCrypt::kHeaderSize + (size + 15) / 16 * 16);
  for (unsigned workers : {2U, 3U}) {
    SCOPED_TRACE(workers);
    EXPECT_EQ(Encrypt(plain, workers), serial);
    EXPECT_EQ(Decrypt(serial, workers), std::make_pair(CVekFTPCrypt::kOk, plain));
  }
  EXPECT_EQ(Decrypt(serial, 1), std::make_pair(CVekFTPCrypt::kOk, plain));
}

INSTANTIATE_TEST_SUITE_P(AroundTheChunkBorder, CryptWorkers,
                         ::testing::Values(0, 1, kChunk - 1, kChunk, kChunk + 1, 5 * kChunk + 4321));

// Damage to an encrypted file of three chunks and a tail: both forms fail, or
// both read the same bytes.
TEST_F(CryptFiles, DamagedFilesAreJudgedAlikeByBothForms) {
  const std::string plain = RandomBytes(3 * kChunk + 100, 3);
  const std::string cipher = Encrypt(plain, 1);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"last block cut", cipher.substr(0, cipher.size() - 16)},
      {"a torn block at the end", cipher.substr(0, cipher.size() - 5)},
      {"a whole chunk missing", cipher.substr(0, cipher.size() - kChunk)},
      {"two bytes appended", cipher + "xy"},
      {"a block appended", cipher + std::string(16, 'z')},
      {"header alone", cipher.substr(0, CVekFTPCrypt::kHeaderSize)},
      {"shorter than a header", cipher.substr(0, 5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto serial = Decrypt(c.bytes, 1);
    EXPECT_EQ(Decrypt(c.bytes, 2), serial);
  }
}

}  // namespace

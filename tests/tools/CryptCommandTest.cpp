// File encryption through `vekupdate encrypt|decrypt`: the encrypted-file
// layout (checked independently with Crypto++ under a known key), round
// trips across chunk borders, damaged files, in-place operation, exit codes
// and the key file.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/TestEnvironment.h"

namespace {

using vek::test::ReadFile;
using vek::test::RunTool;
using vek::test::WriteFile;

constexpr size_t kChunk = 131072;
constexpr size_t kHeader = 8;

// A key file's key and IV, and the same bytes for Crypto++.
constexpr const char* kKeyHex = "000102030405060708090A0B0C0D0E0F";
constexpr const char* kIvHex = "F0E1D2C3B4A5968778695A4B3C2D1E0F";
const unsigned char kKey[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
const unsigned char kIv[16] = {0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87,
                               0x78, 0x69, 0x5A, 0x4B, 0x3C, 0x2D, 0x1E, 0x0F};

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(gen());
  return out;
}

// AES-128-CBC of `plain` (a multiple of 16 bytes) from the IV, no padding.
std::string CbcEncrypt(const std::string& plain) {
  CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption enc(kKey, sizeof kKey, kIv);
  std::string out(plain.size(), '\0');
  enc.ProcessData(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(plain.data()),
                  plain.size());
  return out;
}

uint64_t HeaderLength(const std::string& cipher) {
  uint64_t length = 0;
  for (size_t i = 0; i < kHeader && i < cipher.size(); ++i) {
    length |= static_cast<uint64_t>(static_cast<unsigned char>(cipher[i])) << (8 * i);
  }
  return length;
}

size_t EncryptedSize(size_t plain) { return kHeader + (plain + 15) / 16 * 16; }

class CryptCommand : public ::testing::Test {
 protected:

  void UseKnownKey() {
    WriteFile(dir_ / "known.key", std::string("# test key\nkey=") + kKeyHex + "\niv=" + kIvHex + "\n");
    ::setenv("VEK_CRYPT_KEY_FILE", (dir_ / "known.key").c_str(), 1);
  }

  // Encrypts `plain` from a file and returns the encrypted bytes.
  std::string EncryptBytes(const std::string& plain) {
    WriteFile(dir_ / "plain.bin", plain);
    const auto r = RunTool({"encrypt", dir_ / "plain.bin", dir_ / "cipher.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    return ReadFile(dir_ / "cipher.bin");
  }

  // Made before root_ points TEMP (which the system temporary folder
  // follows) into the machine root.
  vek::test::CVekTempDir dir_;
  vek::test::CVekMachineRoot root_;  // VEK_PROGRAMDATA: no machine key file
  // The built-in key unless a test installs a key file.
  vek::test::CVekScopedEnv key_file_{"VEK_CRYPT_KEY_FILE", std::nullopt};
};

// Exit status 0, and nothing on either stream.
void ExpectQuietSuccess(const vek::test::CVekRunResult& r) {
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

// One line on standard error that names the failure.
void ExpectOneLineError(const vek::test::CVekRunResult& r, int status) {
  EXPECT_EQ(r.status, status) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("vekupdate: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

TEST_F(CryptCommand, EmptyFileIsTheHeaderAlone) {
  EXPECT_EQ(EncryptBytes(""), std::string(8, '\0'));
  ExpectQuietSuccess(RunTool({"decrypt", dir_ / "cipher.bin", dir_ / "back.bin"}));
  EXPECT_EQ(vek::test::ListFiles(dir_.Path()), (std::vector<std::string>{"back.bin", "cipher.bin", "plain.bin"}));
  EXPECT_EQ(ReadFile(dir_ / "back.bin"), "");
}

TEST_F(CryptCommand, RoundTripsAcrossChunkBordersWithTheLengthInTheHeader) {
  const size_t sizes[] = {1, 15, 16, 17, kChunk - 1, kChunk, kChunk + 1, 2 * kChunk, 3 * kChunk + 5};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string plain = RandomBytes(size, static_cast<unsigned>(size));
    const std::string cipher = EncryptBytes(plain);
    EXPECT_EQ(cipher.size(), EncryptedSize(size));
    EXPECT_EQ(HeaderLength(cipher), size);
    ExpectQuietSuccess(RunTool({"decrypt", dir_ / "cipher.bin", dir_ / "back.bin"}));
    EXPECT_TRUE(ReadFile(dir_ / "back.bin") == plain);
  }
  // A full chunk and a one-byte chunk padded to one block; the length is
  // stored little-endian.
  const std::string cipher = EncryptBytes(RandomBytes(131073, 7));
  EXPECT_EQ(cipher.size(), 8u + 131072u + 16u);
  EXPECT_EQ(cipher.substr(0, 8), std::string("\x01\x00\x02\x00\x00\x00\x00\x00", 8));
}

// Three chunks and a tail under a known key: every chunk is its own CBC run
// from the IV, so two equal plain chunks give equal cipher chunks.
TEST_F(CryptCommand, EachChunkIsAnAesCbcRunFromTheIv) {
  UseKnownKey();
  const std::string first = RandomBytes(kChunk, 1);
  const std::string third = RandomBytes(kChunk, 3);
  const std::string tail = "tail!";
  const std::string plain = first + first + third + tail;
  const std::string cipher = EncryptBytes(plain);
  ASSERT_EQ(cipher.size(), kHeader + 3 * kChunk + 16);
  EXPECT_EQ(HeaderLength(cipher), plain.size());

  const std::string chunk1 = cipher.substr(kHeader, kChunk);
  const std::string chunk2 = cipher.substr(kHeader + kChunk, kChunk);
  const std::string chunk3 = cipher.substr(kHeader + 2 * kChunk, kChunk);
  EXPECT_TRUE(chunk1 == CbcEncrypt(first));
  EXPECT_TRUE(chunk2 == chunk1);
  EXPECT_TRUE(chunk3 == CbcEncrypt(third));

  // The tail block decrypts (from the IV) to the tail; the padding is free.
  CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption dec(kKey, sizeof kKey, kIv);
  std::string last = cipher.substr(kHeader + 3 * kChunk);
  dec.ProcessData(reinterpret_cast<unsigned char*>(last.data()), reinterpret_cast<const unsigned char*>(last.data()),
                  last.size());
  EXPECT_EQ(last.substr(0, tail.size()), tail);

  ExpectQuietSuccess(RunTool({"decrypt", dir_ / "cipher.bin", dir_ / "back.bin"}));
  EXPECT_TRUE(ReadFile(dir_ / "back.bin") == plain);
}

TEST_F(CryptCommand, DamagedFilesFailWithExitFour) {
  const std::string one = EncryptBytes(RandomBytes(1000, 11));   // 8 + 1008 bytes
  const std::string two = EncryptBytes(RandomBytes(kChunk + 100, 12));  // 8 + 131072 + 112
  auto with_length = [](std::string cipher, uint64_t length) {
    for (size_t i = 0; i < kHeader; ++i) cipher[i] = static_cast<char>(length >> (8 * i));
    return cipher;
  };
  const std::pair<const char*, std::string> cases[] = {
      {"header claims one byte more than the blocks hold", with_length(one, 1009)},
      {"header claims 2^40 bytes", with_length(one, uint64_t{1} << 40)},
      {"header claims 2^64-1 bytes", with_length(one, ~uint64_t{0})},
      {"truncated ciphertext", one.substr(0, one.size() - 16)},
      {"torn block", one.substr(0, one.size() - 5)},
      {"torn block in the second chunk", two.substr(0, two.size() - 5)},
      {"second chunk missing", two.substr(0, kHeader + kChunk)},
      {"shorter than the header", one.substr(0, 3)},
      {"empty file", ""},
  };
  for (const auto& [name, content] : cases) {
    SCOPED_TRACE(name);
    WriteFile(dir_ / "damaged.bin", content);
    ExpectOneLineError(RunTool({"decrypt", dir_ / "damaged.bin", dir_ / "out.bin"}), 4);
    // In place: the damaged file stays as it was.
    ExpectOneLineError(RunTool({"decrypt", dir_ / "damaged.bin"}), 4);
    EXPECT_TRUE(ReadFile(dir_ / "damaged.bin") == content);
  }
}

TEST_F(CryptCommand, DecryptingAFileOntoItselfReplacesItWithThePlainText) {
  const std::string plain = RandomBytes(kChunk + 33, 21);
  WriteFile(dir_ / "a.bin", plain);
  ASSERT_EQ(RunTool({"encrypt", dir_ / "a.bin", dir_ / "b.bin"}).status, 0);
  ASSERT_EQ(RunTool({"encrypt", dir_ / "a.bin", dir_ / "c.bin"}).status, 0);
  ExpectQuietSuccess(RunTool({"decrypt", dir_ / "b.bin"}));
  ExpectQuietSuccess(RunTool({"decrypt", dir_ / "c.bin", dir_ / "c.bin"}));
  EXPECT_TRUE(ReadFile(dir_ / "b.bin") == plain);
  EXPECT_TRUE(ReadFile(dir_ / "c.bin") == plain);
  EXPECT_EQ(vek::test::ListFiles(dir_.Path()), (std::vector<std::string>{"a.bin", "b.bin", "c.bin"}));
}

TEST_F(CryptCommand, EncryptingInPlaceReplacesTheFileWithItsEncryption) {
  const std::string plain = RandomBytes(2 * kChunk + 7, 31);
  WriteFile(dir_ / "a.bin", plain);
  WriteFile(dir_ / "b.bin", plain);
  ExpectQuietSuccess(RunTool({"encrypt", dir_ / "a.bin"}));
  ExpectQuietSuccess(RunTool({"encrypt", dir_ / "b.bin", dir_ / "b.bin"}));
  EXPECT_EQ(ReadFile(dir_ / "a.bin").size(), EncryptedSize(plain.size()));
  EXPECT_TRUE(ReadFile(dir_ / "a.bin") == ReadFile(dir_ / "b.bin"));
  ExpectQuietSuccess(RunTool({"decrypt", dir_ / "a.bin", dir_ / "back.bin"}));
  EXPECT_TRUE(ReadFile(dir_ / "back.bin") == plain);
  EXPECT_EQ(vek::test::ListFiles(dir_.Path()), (std::vector<std::string>{"a.bin", "b.bin", "back.bin"}));
}

// A write that fails halfway (the file-size limit stands in for a full disk)
// must leave the file being encrypted in place as it was, with no temporary
// file beside it.
TEST_F(CryptCommand, FailedInPlaceEncryptionLeavesTheSourceIntact) {
  const std::string plain = RandomBytes(3 * kChunk, 41);
  WriteFile(dir_ / "a.bin", plain);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limited = saved;
  limited.rlim_cur = 64 * 1024;
  struct sigaction ignore {}, old_action {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &old_action);  // inherited: the write fails with EFBIG
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  const auto in_place = RunTool({"encrypt", dir_ / "a.bin"});
  const auto to_target = RunTool({"encrypt", dir_ / "a.bin", dir_ / "out.bin"});
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &old_action, nullptr);

  ExpectOneLineError(in_place, 4);
  EXPECT_TRUE(ReadFile(dir_ / "a.bin") == plain);
  ExpectOneLineError(to_target, 4);
  EXPECT_TRUE(ReadFile(dir_ / "a.bin") == plain);
  const auto files = vek::test::ListFiles(dir_.Path());
  EXPECT_TRUE(files == (std::vector<std::string>{"a.bin"}) || files == (std::vector<std::string>{"a.bin", "out.bin"}))
      << ::testing::PrintToString(files);
}

TEST_F(CryptCommand, ExitCodesNameTheFailure) {
  WriteFile(dir_ / "plain.bin", "some text");
  ASSERT_EQ(RunTool({"encrypt", dir_ / "plain.bin", dir_ / "cipher.bin"}).status, 0);
  const std::string missing = dir_ / "missing.bin";
  const std::string no_folder = dir_ / "no/such/folder/out.bin";
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"encrypt", "", dir_ / "out.bin"}, 1},
      {{"decrypt", "", dir_ / "out.bin"}, 1},
      {{"encrypt", dir_ / "plain.bin", ""}, 2},
      {{"decrypt", dir_ / "cipher.bin", ""}, 2},
      {{"encrypt", missing, dir_ / "out.bin"}, 3},
      {{"decrypt", missing, dir_ / "out.bin"}, 3},
      {{"encrypt", dir_ / "plain.bin", no_folder}, 3},
      {{"decrypt", dir_ / "cipher.bin", no_folder}, 3},
      {{"encrypt", dir_.Path(), dir_ / "out.bin"}, 3},
      {{"decrypt", dir_ / "cipher.bin", dir_.Path()}, 3},
      {{"encrypt"}, 2},
      {{"decrypt", "a", "b", "c"}, 2},
      {{"encrypt", "--unknown", dir_ / "plain.bin"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ExpectOneLineError(RunTool(c.args), c.status);
  }
  // Nothing was written for a source that cannot be opened.
  EXPECT_EQ(vek::test::ListFiles(dir_.Path()), (std::vector<std::string>{"cipher.bin", "plain.bin"}));
}

TEST_F(CryptCommand, TheKeyFileReplacesTheBuiltInKey) {
  const std::string plain = RandomBytes(5000, 51);
  const std::string builtin = EncryptBytes(plain);
  UseKnownKey();
  const std::string known = EncryptBytes(plain);
  EXPECT_EQ(known.size(), builtin.size());
  EXPECT_EQ(known.substr(0, kHeader), builtin.substr(0, kHeader));
  EXPECT_FALSE(known == builtin);

  // Under the key file, the file encrypted with the built-in key does not
  // decrypt to the plain text; its own file does.
  WriteFile(dir_ / "builtin.bin", builtin);
  const auto wrong = RunTool({"decrypt", dir_ / "builtin.bin", dir_ / "wrong.bin"});
  EXPECT_TRUE(wrong.status == 0 || wrong.status == 4) << wrong.err;
  EXPECT_FALSE(ReadFile(dir_ / "wrong.bin") == plain);
  ExpectQuietSuccess(RunTool({"decrypt", dir_ / "cipher.bin", dir_ / "back.bin"}));
  EXPECT_TRUE(ReadFile(dir_ / "back.bin") == plain);

  // And the other way round.
  ::unsetenv("VEK_CRYPT_KEY_FILE");
  ExpectQuietSuccess(RunTool({"decrypt", dir_ / "cipher.bin", dir_ / "wrong.bin"}));
  EXPECT_FALSE(ReadFile(dir_ / "wrong.bin") == plain);

  // A key file in the application data folder is used without the variable.
  const std::string machine_key = root_.ProgramData() + "/Varnholt/crypt.key";
  std::filesystem::create_directories(root_.ProgramData() + "/Varnholt");
  WriteFile(machine_key, std::string("key=") + kKeyHex + "\niv=" + kIvHex + "\n");
  EXPECT_TRUE(EncryptBytes(plain) == known);
}

}  // namespace

namespace {

// A key file that exists but cannot be used is an error: nothing is
// encrypted or decrypted with another key (a manifest forged with the
// built-in key must not pass).
TEST_F(CryptCommand, AKeyFileThatCannotBeUsedStopsEveryRun) {
  const std::string plain = "secret text";
  const std::string builtin = EncryptBytes(plain);  // no key file yet: the built-in pair
  WriteFile(dir_ / "builtin.bin", builtin);
  const std::string key = dir_ / "bad.key";
  struct Case {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"one hex digit short", [&] { WriteFile(key, std::string("key=") + std::string(kKeyHex).substr(1) + "\niv=" + kIvHex + "\n"); }},
      {"no iv line", [&] { WriteFile(key, std::string("key=") + kKeyHex + "\n"); }},
      {"a folder", [&] { std::filesystem::create_directory(key); }},
      {"a dangling link", [&] { std::filesystem::create_symlink(dir_ / "nowhere", key); }},
  };
  vek::test::CVekScopedEnv use_key("VEK_CRYPT_KEY_FILE", key);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(key);
    c.make();
    for (const char* verb : {"encrypt", "decrypt"}) {
      const auto r = RunTool({verb, dir_ / "builtin.bin", dir_ / "out.bin"});
      ExpectOneLineError(r, 3);
      EXPECT_NE(r.err.find(key), std::string::npos) << r.err;
      EXPECT_FALSE(std::filesystem::exists(dir_ / "out.bin")) << verb;
    }
    EXPECT_EQ(ReadFile(dir_ / "builtin.bin"), builtin);
  }
}

// Only a file the run created gets its access changed; a failed run leaves
// the target as it was, a link is never followed, a FIFO is not waited on.
TEST_F(CryptCommand, TargetsAreNeverChangedThroughALinkNorOnFailure) {
  namespace fs = std::filesystem;
  WriteFile(dir_ / "damaged.xmc", std::string(40, 'x'));
  const std::string good = dir_ / "good.xmc";
  WriteFile(good, EncryptBytes("plain"));
  auto mode = [](const std::string& p) { return fs::symlink_status(p).permissions() & fs::perms::mask; };

  // A shared folder as the target: refused, its mode (1777) kept.
  fs::create_directory(dir_ / "shared");
  fs::permissions(dir_ / "shared", fs::perms(01777));
  for (const std::string& source : {dir_ / "damaged.xmc", good}) {
    const auto r = RunTool({"decrypt", source, dir_ / "shared"});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(mode(dir_ / "shared"), fs::perms(01777));
    EXPECT_TRUE(vek::test::ListFiles(dir_ / "shared").empty());
  }

  // A private file: a failed run leaves content and mode.
  WriteFile(dir_ / "private", "mine");
  fs::permissions(dir_ / "private", fs::perms(0600));
  EXPECT_EQ(RunTool({"decrypt", dir_ / "damaged.xmc", dir_ / "private"}).status, 4);
  EXPECT_EQ(mode(dir_ / "private"), fs::perms(0600));
  EXPECT_EQ(ReadFile(dir_ / "private"), "mine");

  // A link at the target: replaced by the new file, its target untouched.
  fs::create_symlink(dir_ / "private", dir_ / "link");
  ExpectQuietSuccess(RunTool({"decrypt", good, dir_ / "link"}));
  EXPECT_FALSE(fs::is_symlink(dir_ / "link"));
  EXPECT_EQ(ReadFile(dir_ / "link"), "plain");
  EXPECT_EQ(mode(dir_ / "link"), fs::perms(0644));
  EXPECT_EQ(mode(dir_ / "private"), fs::perms(0600));
  EXPECT_EQ(ReadFile(dir_ / "private"), "mine");

  // A FIFO as the source: refused at once.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  ExpectOneLineError(RunTool({"decrypt", dir_ / "fifo", dir_ / "out"}), 3);
  ExpectOneLineError(RunTool({"encrypt", dir_ / "fifo", dir_ / "out"}), 3);
  EXPECT_FALSE(fs::exists(dir_ / "out"));
}

}  // namespace

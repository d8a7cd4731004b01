// The message framing, the conversions and the key file shared by service,
// client and module.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/service_protocol.h"
#include "tests/support/TestEnvironment.h"

namespace vek::platform {
namespace {

// A frame is a 4-byte little-endian length that counts the whole frame, then a 4-byte request ID,
// then the payload. 32 payload bytes make 40, and byte 4 holds ID 102. The parser rejects declared
// lengths one above or below the bytes given, a header shorter than 8 bytes, and empty input. It
// also rejects any frame over kServiceMaxMessage, which a payload of exactly that size exceeds
// once the header is added.
TEST(ServiceProtocol, FramingTable) {
  const auto good = EncodeServiceMessage(kServiceRequestCommand, std::vector<unsigned char>(32, 7));
  ASSERT_EQ(good.size(), 40u);
  EXPECT_EQ(good[0], 40);
  EXPECT_EQ(good[4], 102);
  std::vector<unsigned char> more = good;
  more[0] = 41;
  std::vector<unsigned char> less = good;
  less[0] = 39;
  std::vector<unsigned char> huge = good;
  // Setting the top byte gives a declared length far above both the data and the maximum, and
  // makes it negative if read as a signed 32-bit value.
  huge[3] = 0x80;
  const auto oversized = EncodeServiceMessage(kServiceRequestCommand, std::vector<unsigned char>(kServiceMaxMessage));
  const struct {
    std::vector<unsigned char> data;
    bool ok;
  } cases[] = {
      {good, true},
      {EncodeServiceMessage(kServiceRequestChallenge, {}), true},
      {{8, 0, 0, 0}, false},
      {{4, 0, 0, 0, 100, 0, 0, 0}, false},
      {{}, false},
      {more, false},
      {less, false},
      {huge, false},
      {oversized, false},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseServiceMessage(c.data.data(), c.data.size());
    EXPECT_EQ(parsed.has_value(), c.ok) << c.data.size();
  }
  const auto parsed = ParseServiceMessage(good.data(), good.size());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->id, kServiceRequestCommand);
  EXPECT_EQ(parsed->payload, std::vector<unsigned char>(32, 7));
}

TEST(ServiceProtocol, WideBytesKeepUtf8AndDropZeros) {
  const std::string text = "cert{\"/opt/Grüße.sh\"}";
  // Each UTF-8 byte is widened to two bytes rather than decoded, so the multi-byte "ü" and "ß"
  // also double in size and come back unchanged.
  const auto wide = ToWideBytes(text);
  EXPECT_EQ(wide.size(), text.size() * 2);
  EXPECT_EQ(NarrowWideBytes(wide.data(), wide.size()), text);
  // Narrowing keeps the low byte of each pair and drops a zero. So 'a' survives despite the 0x01
  // beside it, the 0,0 pair vanishes, 'b' is kept, and the odd final 'c' is kept too.
  const unsigned char mixed[] = {'a', 0x01, 0, 0, 'b', 0, 'c'};  // high bytes ignored, odd tail
  EXPECT_EQ(NarrowWideBytes(mixed, sizeof mixed), "abc");
}

// AesCbcEncrypt fills the data with zeros up to a whole 16-byte block: 3 bytes give 16. Decryption
// returns all 16 bytes and leaves the fill in place. The name text is 32 upper-case hex characters
// and differs between service names.
TEST(ServiceProtocol, TransformsAreAesCbcWithZeroFill) {
  const CVekServiceKeys keys = BuiltInServiceKeys();
  const std::vector<unsigned char> data = {1, 2, 3};
  const auto encrypted = AesCbcEncrypt(keys.challenge_key, keys.challenge_iv, data);
  ASSERT_EQ(encrypted.size(), 16u);
  const auto decrypted = AesCbcDecrypt(keys.challenge_key, keys.challenge_iv, encrypted);
  EXPECT_EQ(decrypted, (std::vector<unsigned char>{1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  const std::string name = ServiceNameText("VekUpdatetoolService", keys);
  EXPECT_EQ(name.size(), 32u);
  EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_NE(name, ServiceNameText("OtherService", keys));
}

TEST(ServiceProtocol, ChallengesComeFromTheSecureSource) {
  CVekBlock a{}, b{};
  // Each draw must report success, so a failed random source stops the test instead of comparing
  // two untouched blocks.
  ASSERT_TRUE(SecureRandomBlock(a));
  ASSERT_TRUE(SecureRandomBlock(b));
  EXPECT_NE(a, b);  // two draws within one second differ (a time seed would repeat)
}

TEST(ServiceProtocol, KeyFile) {
  vek::test::CVekTempDir dir;
  CVekServiceKeys keys;
  std::string error;
  // A missing key file is not an error: the built-in keys are loaded instead.
  ASSERT_TRUE(LoadServiceKeys(dir / "missing.key", keys, error)) << error;
  EXPECT_EQ(keys.module_key, BuiltInServiceKeys().module_key);

  const std::string path = dir / "service.key";
  // The format allows "#" comment lines, spaces around "=" and unknown names, which are ignored.
  // Keys the file does not set keep their built-in values.
  vek::test::WriteFile(path, "# keys\nmodule_key = 000102030405060708090A0B0C0D0E0F\nunknown=zz\n");
  ::chmod(path.c_str(), 0600);
  ASSERT_TRUE(LoadServiceKeys(path, keys, error)) << error;
  EXPECT_EQ(keys.module_key[15], 0x0f);
  EXPECT_EQ(keys.challenge_key, BuiltInServiceKeys().challenge_key);

  // A value of the wrong length fails the load, and the error names the key.
  vek::test::WriteFile(path, "challenge_iv=0011\n");
  EXPECT_FALSE(LoadServiceKeys(path, keys, error));
  EXPECT_NE(error.find("challenge_iv"), std::string::npos);

  vek::test::WriteFile(path, "module_iv=000102030405060708090A0B0C0D0E0F\n");
  ::chmod(path.c_str(), 0666);
  EXPECT_FALSE(LoadServiceKeys(path, keys, error));
}

}  // namespace
}  // namespace vek::platform

// libFuzzer target: file decryption and the encrypted-manifest path of the
// reader. The input is taken as an encrypted file:
//  - CVekFTPCrypt::DeCryptFile into a second file: on success the output
//    holds exactly the length stored in the header; on failure the code is
//    one of the documented ones;
//  - in-place decryption (CVekUpdateUtils::DecryptFileW with one path) gives
//    the same result and, on success, the same bytes;
//  - CVekXmlUpdateManifestReader::Read with plain=false leaves nothing behind
//    in TEMP.
// The input is also taken as a plain file: encrypting and decrypting it must
// give it back, and the encrypted size must follow the layout. Inputs of any
// size are taken; past 131 072 bytes they reach the second chunk.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/VekFTPCrypt.h"
#include "engine/VekUpdateManifestOwner.h"
#include "engine/VekUpdateUtils.h"
#include "engine/VekXmlUpdateManifestReader.h"
#include "fuzz/FuzzSupport.h"
#include "platform/context.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vek::fuzz::PrivateFolder();
  // The settings of the private folder, resolved once for the whole run.
  vek::platform::CVekContext::SetCurrent(vek::platform::CVekContext::ResolveFromProcess());
  return 0;
}

namespace {

uint64_t StoredLength(const uint8_t* data, size_t size) {
  uint64_t length = 0;
  for (size_t i = 0; i < 8 && i < size; ++i) length |= static_cast<uint64_t>(data[i]) << (8 * i);
  return length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vek::fuzz;
  const std::string& dir = PrivateFolder();
  const std::string encrypted = dir + "/input.xmc";
  const std::string plain = dir + "/plain";
  const std::string in_place = dir + "/in-place.xmc";
  const std::string input(reinterpret_cast<const char*>(data), size);
  WriteBytes(encrypted, data, size);

  CVekFTPCrypt crypt;
  const int result = crypt.DeCryptFile(encrypted, plain);
  if (result != CVekFTPCrypt::kOk && result != CVekFTPCrypt::kCryptFailed) {
    Fail("unexpected decryption result " + std::to_string(result));
  }
  const std::string decrypted = ReadBytes(plain);
  if (result == CVekFTPCrypt::kOk) {
    if (size < CVekFTPCrypt::kHeaderSize) Fail("a file without a full header decrypted");
    if (decrypted.size() != StoredLength(data, size)) Fail("decrypted length differs from the header");
  }

  WriteBytes(in_place, data, size);
  const int in_place_result = CVekUpdateUtils::DecryptFileW(in_place);
  if (in_place_result != result) Fail("in-place decryption gave another result");
  const std::string after = ReadBytes(in_place);
  if (result == CVekFTPCrypt::kOk && after != decrypted) Fail("in-place decryption gave other bytes");
  if (result != CVekFTPCrypt::kOk && after != input) {
    Fail("failed in-place decryption changed the source");
  }

  {
    CVekXmlUpdateManifestReader reader;
    CVekUpdateManifestOwner owner;
    reader.Read(encrypted, owner.Get(), /*plain=*/false);
    CheckAndDescribe(owner.Get());
    if (CountEntries(TempFolder()) != 0) Fail("the reader left a decrypted copy in TEMP");
  }

  // The input as plain text: encrypt, check the layout, decrypt, compare.
  const std::string round = dir + "/round.enc";
  if (crypt.EnCryptFile(encrypted, round) != CVekFTPCrypt::kOk) Fail("encryption failed");
  const std::string cipher = ReadBytes(round);
  if (cipher.size() != CVekFTPCrypt::kHeaderSize + (size + 15) / 16 * 16) Fail("encrypted size off the layout");
  if (StoredLength(reinterpret_cast<const uint8_t*>(cipher.data()), cipher.size()) != size) Fail("header length");
  if (crypt.DeCryptFile(round, plain) != CVekFTPCrypt::kOk) Fail("decryption of a fresh encryption failed");
  const std::string back = ReadBytes(plain);
  if (back != input) Fail("round trip changed the bytes");

  // Nothing but the files of this run is left in the folder: a failed
  // decryption removes its new file.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().filename().string().front() == '.') Fail("a run left " + entry.path().string() + " behind");
  }
  return 0;
}

// libFuzzer target: the plain-XML path of the manifest reader. The input is
// written to a file and read twice with one reader (the reader keeps the
// document of its last read); both reads must give the same well-formed
// tree, which is then freed by its owner (LeakSanitizer checks the freeing).
#include <cstddef>
#include <cstdint>

#include "engine/VekUpdateManifestOwner.h"
#include "engine/VekXmlUpdateManifestReader.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vek::fuzz::PrivateFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vek::fuzz;
  const std::string path = PrivateFolder() + "/manifest.xmc";
  WriteBytes(path, data, size);

  CVekXmlUpdateManifestReader reader;
  CVekUpdateManifestOwner first;
  reader.Read(path, first.Get(), /*plain=*/true);
  const std::string description = CheckAndDescribe(first.Get());
  // Whatever was read, the model names the file it came from.
  if (first.Get().GetFilename() != path && !first.Get().GetFilename().empty()) Fail("manifest file name changed");

  CVekUpdateManifestOwner second;
  reader.Read(path, second.Get(), /*plain=*/true);
  if (CheckAndDescribe(second.Get()) != description) Fail("two reads of one file differ");
  if (CountEntries(TempFolder()) != 0) Fail("a plain read left a file in TEMP");
  return 0;
}

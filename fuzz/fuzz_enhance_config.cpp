// libFuzzer target: the enhancement file. The input is the enhancement
// file, applied to a small valid encrypted local configuration file. A
// valid local file is always patched (or left alone) without failing; the
// decrypted copy must never stay in TEMP; a consumed file must have left a
// local file that still decrypts to well-formed XML; an empty file is always
// consumed.
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/VekXmlEnhancerLocalConfig.h"
#include "engine/VekUpdateUtils.h"
#include "fuzz/FuzzSupport.h"
#include "platform/files.h"
#include "platform/xml.h"

namespace {

const char kLocal[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<UpdateConfiguration><Toolname>T</Toolname>"
    "<Configurations><Configuration><Configurationname>A</Configurationname><UseProxy>no</UseProxy>"
    "<ProxyHost>p</ProxyHost><ProxyPassword/><ProxyPort>8080</ProxyPort></Configuration>"
    "<Configuration><Configurationname>B</Configurationname><ProxyHost>q</ProxyHost></Configuration>"
    "</Configurations><InstallerSettings><DefaultDirectory>/d</DefaultDirectory></InstallerSettings>"
    "</UpdateConfiguration>";

// The encrypted local file, made once.
const std::string& EncryptedLocal() {
  static const std::string bytes = [] {
    const std::string path = vek::fuzz::PrivateFolder() + "/seed.config.xmc";
    vek::fuzz::WriteBytes(path, reinterpret_cast<const uint8_t*>(kLocal), sizeof(kLocal) - 1);
    if (CVekUpdateUtils::EncryptFileW(path) != 0) vek::fuzz::Fail("cannot encrypt the local file");
    return vek::fuzz::ReadBytes(path);
  }();
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vek::fuzz::PrivateFolder();
  EncryptedLocal();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vek::fuzz;
  const std::string local = PrivateFolder() + "/local.config.xmc";
  const std::string enhance = PrivateFolder() + "/local.config.enhance.xmc";
  const std::string& encrypted = EncryptedLocal();
  WriteBytes(local, reinterpret_cast<const uint8_t*>(encrypted.data()), encrypted.size());
  WriteBytes(enhance, data, size);

  CVekXmlEnhancerLocalConfig enhancer;
  const bool read = enhancer.readEnhanceConfig(enhance);
  if (size == 0 && (read || vek::platform::PathExists(enhance))) Fail("an empty file was not consumed");
  if (read && enhancer.GetLines().size() > size + 1) Fail("more lines than bytes");
  if (read && !enhancer.addToXML(local)) Fail("a valid local file was not patched");
  if (CountEntries(TempFolder()) != 0) Fail("a decrypted copy stayed in TEMP");

  if (read && !vek::platform::PathExists(enhance)) {
    const std::string plain = TempFolder() + "/check.xml";
    if (CVekUpdateUtils::DecryptFileW(local, plain) != 0) Fail("the patched file does not decrypt");
    vek::platform::CVekXmlDocument doc;
    if (!doc.LoadFile(plain)) Fail("the patched file is no longer well-formed");
    vek::platform::RemoveFile(plain);
  }
  vek::platform::RemoveFile(enhance);
  return 0;
}

// libFuzzer target: the three configuration file readers on plain XML. The
// input is read as a local file, as a global file after it and as an
// overwrite file after both. A read that does not succeed must leave the
// root as it was; two local reads of one file must give equal settings;
// selections are never validated here, so only the lists are checked.
#include <cstddef>
#include <cstdint>

#include "config/VekConfigurationReader.h"
#include "config/VekPropUpdateTool.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vek::fuzz::PrivateFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vek::fuzz;
  const std::string path = PrivateFolder() + "/config.xml";
  const std::string options = PrivateFolder() + "/config.ini";  // never written: no options file

  auto readLocal = [&](CVekPropUpdateTool& root) {
    WriteBytes(path, data, size);  // a failed load deletes the file
    CVekXmlConfigurationReader reader(path);
    reader.SetOptionsFile(options);
    return reader.Read(root);
  };

  CVekPropUpdateTool first(CVekPropUpdateTool::Bare());
  CVekPropInstallerSettings* before = first.GetPropInstallerSettings();
  const int local = readLocal(first);
  if (local < CVekConfigurationReader::kReadOk || local > CVekConfigurationReader::kReadIncomplete)
    Fail("local read gave an unknown result");
  if (local != CVekConfigurationReader::kReadOk && first.GetPropInstallerSettings() != before)
    Fail("a failed local read replaced the groups");

  CVekPropUpdateTool second(CVekPropUpdateTool::Bare());
  if (readLocal(second) != local) Fail("two local reads of one file differ in result");
  if (!first.GetPropInstallerSettings()->Compare(second.GetPropInstallerSettings()) ||
      !first.GetPropConnectionSettings()->Compare(second.GetPropConnectionSettings()) ||
      !first.GetPropConnectionSettingsHTTP()->Compare(second.GetPropConnectionSettingsHTTP()))
    Fail("two local reads of one file differ");

  const size_t servers = first.GetPropConnectionSettings()->GetServer().size();
  WriteBytes(path, data, size);
  const int global = CVekXmlConfigurationReaderGlobal(path).Read(first);
  if (global != CVekConfigurationReader::kReadOk &&
      first.GetPropConnectionSettings()->GetServer().size() != servers)
    Fail("a failed global read changed the servers");

  WriteBytes(path, data, size);
  CVekXmlConfigurationReader overwrite(path);
  overwrite.SetOptionsFile(options);
  overwrite.ReadandCompare(first);
  if (CountEntries(TempFolder()) != 0) Fail("a plain read left a file in TEMP");
  return 0;
}

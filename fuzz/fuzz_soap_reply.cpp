// Replies to a SOAP request and to the storage service are outside input.
// The reply handling of SoapRequest must take any bytes and write at most
// one file, always directly inside the target folder; the storage service's
// part reader must never hand out Base64 that decodes beyond its bound.
//
// Input: one byte choosing the instruction, then the reply.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/VekBase64.h"
#include "http/VekHTTPS3Wrapper.h"
#include "http/VekHTTPWrapper.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace {

class CFuzzWrapper : public CVekHTTPWrapper {
 public:
  using CVekHTTPWrapper::functionSearch;
  using CVekHTTPWrapper::ProcessResponse;
};

// A scratch folder of this process, removed at exit (kept on the heap so
// that it outlives the exit handler).
const std::string& Folder() {
  static const std::string* const folder = [] {
    std::string pattern = vek::platform::GetTempFolder() + "/vek-fuzz-soap-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    auto* made = new std::string(pattern);
    std::atexit([] { vek::platform::RemoveDirectoryTree(Folder()); });
    return made;
  }();
  return *folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static CFuzzWrapper wrapper;
  const std::string reply(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string& folder = Folder();
  const std::string instructions[] = {
      "\"|\"file|Payload|Filename=Search(\"<n>\",\"</n>\")|Path=" + folder,
      "\"|\"file|Payload|Filename=given|Path=" + folder,
      "\"|\"file|Payload|Path=" + folder,
      "\"" + reply.substr(0, 2) + "\"file" + reply.substr(0, 2) + "x",
  };
  const std::string& instruction = instructions[data[0] % 4];
  wrapper.ProcessResponse(reply, instruction);
  const auto& written = wrapper.GetSoapWrittenFiles();
  if (written.size() > 1) std::abort();
  for (const std::string& path : written) {
    if (vek::platform::DirectoryOf(path) != folder) std::abort();
    vek::platform::RemoveFile(path);
  }
  std::string start, end;
  const int at = wrapper.functionSearch(reply, start, end);
  if (at >= static_cast<int>(reply.size())) std::abort();

  const auto base64 = CVekHTTPS3Wrapper::ExtractBase64Binary(reply);
  if (base64) {
    if (base64->empty()) std::abort();
    const size_t bound = data[0] * 16u;
    const auto decoded = vek::http::Base64DecodeBounded(*base64, bound);
    if (decoded && decoded->size() > bound) std::abort();
  }
  return 0;
}

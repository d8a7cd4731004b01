// Language modules are outside input: any bytes must parse without harm, and
// every text the parser keeps must format safely. A text whose conversion
// list is known formats with matching arguments, and no text formats with
// arguments of another list.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/format.h"
#include "platform/resources.h"

using vek::platform::CVekFormatArg;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  const auto module = vek::platform::CVekResourceModule::Parse("VekUpdateToolFZZ", "", content);
  for (const auto& [id, text] : module->GetTexts()) {
    if (id < 1 || id > vek::platform::kMaxResourceId || !vek::platform::IsValidUtf8(text)) std::abort();
    const auto conversions = vek::platform::FormatConversions(text);
    std::string out;
    if (!conversions) {
      if (vek::platform::FormatChecked(text, "", {}, out)) std::abort();
      continue;
    }
    std::vector<CVekFormatArg> args;
    for (const char kind : *conversions) {
      if (kind == 's') args.emplace_back("t\xC3\xA4xt");
      else if (kind == 'd') args.emplace_back(int64_t{-9223372036854775807 - 1});
      else if (kind == 'u') args.emplace_back(UINT64_MAX);
      else if (kind == 'f') args.emplace_back(-1.7976931348623157e308);
    }
    if (!vek::platform::FormatChecked(text, *conversions, args, out)) std::abort();
    const std::vector<CVekFormatArg> other = {"x", int64_t{1}};
    if (*conversions != "s,d" && vek::platform::FormatChecked(text, "s,d", other, out)) std::abort();
  }
  return 0;
}

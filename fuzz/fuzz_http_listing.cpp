// Replies of the server scripts are outside input: the file listing and the
// content listing readers must take any bytes without harm, fail without
// touching their outputs, and on success keep their structural promises.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "http/VekHTTPReplyParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  std::vector<std::string> names, sizes, folders;
  std::vector<FILETIME> times;
  const bool listed = vek::http::ParseFileListing(body, "dir", names, times, sizes, folders);
  if (names.size() != sizes.size() || names.size() != times.size() || names.size() != folders.size()) std::abort();
  if (!listed && !names.empty()) std::abort();
  for (const auto& s : sizes) {
    if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) std::abort();
  }
  for (const auto& f : folders) {
    if (f != "dir") std::abort();
  }

  std::vector<syncfolder> tree;
  const bool read = vek::http::ParseContentListing(body, "dir/", tree);
  if (!read && !tree.empty()) std::abort();
  if (read) {
    // The root comes last; every sub-folder name ends in "/".
    if (tree.empty() || tree.back().name != "..dir/") std::abort();
    for (size_t i = 0; i + 1 < tree.size(); ++i) {
      if (tree[i].name.empty() || tree[i].name.back() != '/') std::abort();
    }
    for (const auto& folder : tree) {
      for (const auto& file : folder.files) {
        if (file.size.empty() || file.size.find_first_not_of("0123456789") != std::string::npos) std::abort();
        if (file.name.empty() || file.name == "../") std::abort();
      }
    }
  }
  return 0;
}

// FTP listings are outside input: the MLSD and LIST readers must take any
// bytes without harm and only ever hand back names that are plain names of
// one folder (never a path to somewhere else).
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "ftp/VekFTPListParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // 2024-03-05 09:07:30 UTC.
  for (const auto& entries : {vek::ftp::ParseMlsdListing(text), vek::ftp::ParseListListing(text, 2024, 1709629650)}) {
    if (entries.size() > size) std::abort();
    for (const auto& e : entries) {
      if (!vek::ftp::IsPlainListingName(e.name)) std::abort();
      if (e.name.find('/') != std::string_view::npos || e.name == ".." || e.name == ".") std::abort();
    }
  }
  // The pattern matcher on the same bytes, split in two.
  const std::string_view pattern = text.substr(0, size / 2);
  const std::string_view name = text.substr(size / 2);
  (void)vek::ftp::MatchesListingPattern(pattern, name);
  return 0;
}

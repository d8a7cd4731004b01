// The readers of the server scripts' replies, callable on a text so that
// tests and the fuzzer reach them without a server. Every reader treats the
// reply as hostile: malformed or oversized input gives the failure result and
// leaves the outputs untouched; nothing read is ever turned into a local path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http/VekHTTPTypes.h"

namespace vek::http {

// The largest reply body a script call accepts (bytes); a longer reply is a
// failed call.
inline constexpr size_t kMaxReplyBytes = 64u * 1024 * 1024;
// The most fields a reply may have; more is a malformed reply (bounds the
// memory a reply can make us spend on its field table).
inline constexpr size_t kMaxReplyFields = 4u * 1024 * 1024;
// How deep folders of a content listing may nest.
inline constexpr int kMaxFolderDepth = 128;

// Splits at ";", skipping empty fields (consecutive separators count as
// one). The views point into `body`.
std::vector<std::string_view> SplitReplyFields(std::string_view body);

// (seconds + 11644473600) * 10 000 000; `unixTime` as given (the 32-bit form
// truncates before calling).
FILETIME FileTimeFromUnixTime(int64_t unixTime);

// The reply of the file listing script: "1", then per file name; size
// (decimal); Unix time (decimal, read as signed 32-bit). An empty body is a
// failure, as is a first field other than "1", a size that is not a decimal
// number or a time that is not a decimal number. An incomplete trailing
// record is ignored. On success appends one entry per file to each output
// (`folder` to `folders`).
bool ParseFileListing(std::string_view body, const std::string& folder, std::vector<std::string>& names,
                      std::vector<FILETIME>& times, std::vector<std::string>& sizes,
                      std::vector<std::string>& folders);

// The reply of the content listing script for `folder`: leading white space
// ignored, "1", then entries up to the closing "../" of the root; an entry is
// a sub-folder (a field ending in "/", its entries, its own closing "../") or
// a file of four fields (name; size; Unix time; checksum) with at least one
// more field after it. On success appends the folders to `out` in the order
// their closing "../" is read (sub-folders before their parents, the root,
// named ".." + folder, last). Any incomplete file, unclosed folder, number
// that is not decimal or nesting deeper than kMaxFolderDepth is a failure.
bool ParseContentListing(std::string_view body, const std::string& folder, std::vector<syncfolder>& out);

// One sub-folder of a content listing, starting at `index` (the field naming
// it); on return `index` is past its closing "../". Returns false (and
// appends nothing more) when the sub-folder is incomplete; `index` is then
// the last field.
bool ReadContentFolder(size_t& index, const std::vector<std::string_view>& fields, std::vector<syncfolder>& out,
                       int depth = 0);

}  // namespace vek::http

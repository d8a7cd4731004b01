/*
 * Reads the semicolon-separated replies of the server scripts, where empty fields are dropped. A
 * file listing is "1" followed by triples of name, size and Unix time. A content listing is "1"
 * followed by four-field files (name, size, time, checksum) and by folders, whose names end in "/"
 * and which close with "../". Nested folders are read by ReadContentFolder, which recurses up to a
 * depth cap. A folder is recorded when it closes, so inner folders come before their parents and
 * the root comes last. Both readers build into locals and append to the caller's vectors only
 * after the whole reply passes.
 */
#include "http/VekHTTPReplyParser.h"

#include <charconv>

namespace vek::http {
namespace {

constexpr std::string_view kFolderEnd = "../";

// At most 20 digits and no sign, so "-1" and "+5" are not counts.
bool IsDecimalCount(std::string_view text) {
  if (text.empty() || text.size() > 20) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// std::from_chars does not take a leading "+", so it is skipped here. Any trailing character
// fails, e.g. "+12" gives 12 but "12x" fails.
bool ParseSigned(std::string_view text, int64_t& value) {
  if (text.empty()) return false;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  if (*begin == '+') ++begin;
  const auto [ptr, ec] = std::from_chars(begin, end, value);
  return ec == std::errc() && ptr == end;
}

bool EndsWithSlash(std::string_view field) { return !field.empty() && field.back() == '/'; }

// A file of four fields at `index`, with at least one more field after it.
bool ReadFile(size_t& index, const std::vector<std::string_view>& fields, syncfile& file) {
  // Needs a field after the checksum, such as the closing "../", so a file can never be the last
  // field.
  if (index + 4 >= fields.size()) return false;
  if (!IsDecimalCount(fields[index + 1])) return false;
  int64_t time = 0;
  if (!ParseSigned(fields[index + 2], time)) return false;
  file.name = std::string(fields[index]);
  file.size = std::string(fields[index + 1]);
  file.time = time;
  file.checksum = std::string(fields[index + 3]);
  index += 4;
  return true;
}

}  // namespace

std::vector<std::string_view> SplitReplyFields(std::string_view body) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  // Using "<=" keeps the text after the last ";" as a field. Empty stretches are skipped, e.g.
  // "1;;a;" gives {"1", "a"}.
  while (start <= body.size()) {
    size_t end = body.find(';', start);
    if (end == std::string_view::npos) end = body.size();
    if (end > start) fields.push_back(body.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

FILETIME FileTimeFromUnixTime(int64_t unixTime) {
  // Unsigned arithmetic: a hostile time wraps instead of overflowing.
  const uint64_t ticks = (static_cast<uint64_t>(unixTime) + 11644473600ull) * 10000000ull;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<uint32_t>(ticks & 0xFFFFFFFFu);
  ft.dwHighDateTime = static_cast<uint32_t>(ticks >> 32);
  return ft;
}

bool ParseFileListing(std::string_view body, const std::string& folder, std::vector<std::string>& names,
                      std::vector<FILETIME>& times, std::vector<std::string>& sizes,
                      std::vector<std::string>& folders) {
  if (body.size() > kMaxReplyBytes) return false;
  std::vector<std::string_view> fields = SplitReplyFields(body);
  if (fields.empty()) return false;  // an empty body counts as "-1"
  if (fields.size() > kMaxReplyFields || fields[0] != "1") return false;
  std::vector<std::string> newNames, newSizes;
  std::vector<FILETIME> newTimes;
  // A trailing rest of one or two fields is ignored, e.g. "1;a;5;0;b" lists only "a".
  for (size_t i = 1; i + 3 <= fields.size(); i += 3) {
    int64_t time = 0;
    if (!IsDecimalCount(fields[i + 1]) || !ParseSigned(fields[i + 2], time)) return false;
    newNames.emplace_back(fields[i]);
    newSizes.emplace_back(fields[i + 1]);
    // The time is cut to 32 bits and read as signed, e.g. 4294967295 becomes -1.
    newTimes.push_back(FileTimeFromUnixTime(static_cast<int32_t>(static_cast<uint32_t>(time))));
  }
  // Appending starts only after every triple has passed, so a failed reply leaves all four vectors
  // as they were.
  for (size_t i = 0; i < newNames.size(); ++i) {
    names.push_back(std::move(newNames[i]));
    sizes.push_back(std::move(newSizes[i]));
    times.push_back(newTimes[i]);
    folders.push_back(folder);
  }
  return true;
}

bool ReadContentFolder(size_t& index, const std::vector<std::string_view>& fields, std::vector<syncfolder>& out,
                       int depth) {
  // The caller has checked that the last field is the root's "../", so a folder must start before
  // it.
  const size_t last = fields.empty() ? 0 : fields.size() - 1;
  if (index >= last) return false;
  // Past the depth cap, index is moved to the end and false is returned, which every caller passes
  // up.
  if (depth >= kMaxFolderDepth) {
    index = last;
    return false;
  }
  syncfolder record;
  record.name = std::string(fields[index]);
  ++index;
  while (index < fields.size()) {
    const std::string_view field = fields[index];
    if (field == kFolderEnd) {
      // Pushed only now, after any sub-folders it holds, which gives the inner-first order.
      out.push_back(std::move(record));
      ++index;
      return true;
    }
    if (EndsWithSlash(field)) {
      if (!ReadContentFolder(index, fields, out, depth + 1)) return false;
      continue;
    }
    syncfile file;
    if (!ReadFile(index, fields, file)) {
      index = last;
      return false;
    }
    record.files.push_back(std::move(file));
  }
  // The fields ran out before this folder's "../".
  return false;
}

bool ParseContentListing(std::string_view body, const std::string& folder, std::vector<syncfolder>& out) {
  if (body.size() > kMaxReplyBytes) return false;
  // Only leading whitespace is skipped; the last field must be exactly "../".
  const size_t start = body.find_first_not_of(" \t\r\n\v\f");
  if (start == std::string_view::npos) return false;
  const std::vector<std::string_view> fields = SplitReplyFields(body.substr(start));
  if (fields.size() < 2 || fields.size() > kMaxReplyFields) return false;
  if (fields.front() != "1" || fields.back() != kFolderEnd) return false;

  std::vector<syncfolder> found;
  syncfolder root;
  // E.g. folder "dir/" gives the root name "..dir/".
  root.name = ".." + folder;
  size_t index = 1;
  while (index < fields.size()) {
    const std::string_view field = fields[index];
    // The first "../" at root level ends the reply; any fields after it are not read.
    if (field == kFolderEnd) {
      found.push_back(std::move(root));
      for (auto& f : found) out.push_back(std::move(f));
      return true;
    }
    if (EndsWithSlash(field)) {
      // The first nested level is depth 1, so the cap counts the root as level 0.
      if (!ReadContentFolder(index, fields, found, 1)) return false;
      continue;
    }
    syncfile file;
    if (!ReadFile(index, fields, file)) return false;
    root.files.push_back(std::move(file));
  }
  return false;
}

}  // namespace vek::http

// CVekSyncCloud: the synchronisation file, the path checks, the local scan,
// the exclusion filter and the checksum.
#include "sync/VekSyncCloud.h"

// The macro must come before the header so that Crypto++ declares its MD5 class, which it keeps in
// the CryptoPP::Weak namespace.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>

#include <cerrno>
#include <cstdio>

#include "engine/VekUpdateUtils.h"
#include "engine/VekUpdater.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/strings.h"

namespace vp = vek::platform;

namespace {

// The number of a field: -1 when it is not a decimal number or does not fit
// the 16 bits it is stored in (so that it is reported, never wrapped into a
// valid value).
int16_t FieldNumber(const std::string& text) {
  // The digit check runs first, so "-5", " 5" and "" give -1. "70000" parses but is over 32767 and
  // also gives -1. A digit string too long for 64 bits fails to parse and gives -1 as well.
  if (!CVekSyncCloud::is_number(text)) return -1;
  const std::optional<int64_t> value = vp::ParseInt64(text);
  if (!value || *value > INT16_MAX) return -1;
  return static_cast<int16_t>(*value);
}

// The updater's address goes to the new object, which borrows that updater's HTTP wrapper.
std::unique_ptr<IVekSyncCloud> CreateSyncCloud(CVekUpdater& updater) {
  return std::make_unique<CVekSyncCloud>(&updater);
}

}  // namespace

CVekSyncCloud::CVekSyncCloud(CVekUpdater* updater)
    : m_pHTTPWrapper(updater ? updater->GetHTTPWrapper() : nullptr), m_pUpdater(updater) {
  std::string tool;
  CVekUpdateUtils::GetToolName(tool);
  // Without a tool name the configuration folder stays empty, and GetSyncFilePath then falls back
  // to the program's folder.
  if (tool.empty()) return;
  const std::string folder = vp::JoinPath(vp::JoinPath(vp::GetCommonAppDataFolder(), "Varnholt"), tool);
  // That level only: a missing parent leaves the folder missing, as the
  // configuration model expects to create the tree itself.
  if (!vp::DirectoryExists(folder) && vp::DirectoryExists(vp::DirectoryOf(folder))) vp::CreateDirectories(folder);
  // The closing separator lets file names be appended directly.
  m_strConfigFolder = folder + vp::kPathSeparator;
}

void CVekSyncCloud::InstallCreator() { SetSyncCloudCreator(&CreateSyncCloud); }

// ---------------------------------------------------------------------------
// The synchronisation file
// ---------------------------------------------------------------------------

bool CVekSyncCloud::readSyncConfig(std::string folder) {
  m_arrEntries.clear();
  m_arrExclusions.clear();
  // The path is cut after its last separator, so a folder must end with its separator. "/a/b/"
  // reads "/a/b/sync_config.txt", while "/a/b" reads "/a/sync_config.txt". A path with no
  // separator is read unchanged.
  std::string path = folder.empty() ? vp::GetProgramDirectory() + vp::kPathSeparator : folder;
  const size_t cut = path.rfind(vp::kPathSeparator);
  if (cut != std::string::npos) path = path.substr(0, cut + 1) + kSyncFileName;
  return ReadSyncFile(path);
}

std::string CVekSyncCloud::GetSyncFilePath() const {
  if (!m_strSyncFile.empty()) return m_strSyncFile;
  const std::string folder =
      m_strConfigFolder.empty() ? vp::GetProgramDirectory() + vp::kPathSeparator : m_strConfigFolder;
  return folder + kSyncFileName;
}

bool CVekSyncCloud::ReadSyncFile(const std::string& path) {
  m_arrEntries.clear();
  m_arrExclusions.clear();
  if (!vp::FileExists(path)) return false;
  const std::optional<uint64_t> size = vp::FileSize(path);
  // The size is checked before the read, so an oversized file is never loaded into memory.
  if (!size || *size > kMaxSyncFileBytes) return false;
  const std::optional<std::string> text = vp::ReadWholeFile(path);
  if (!text) return false;

  size_t start = 0;
  // Every line gets an entry, even a blank one or the empty line after a final newline (fieldCount
  // 0, skipped by RunEntry). "a\n" yields two entries, and an empty file yields one.
  while (start <= text->size()) {
    size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    std::string line = text->substr(start, end - start);
    // CRLF line ends are accepted.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    start = end + 1;

    std::vector<std::string> fields;
    if (!line.empty()) {
      fields = vp::Split(line, ';');
      // A separator at the end of the line adds no field.
      if (line.back() == ';') fields.pop_back();
    }
    const size_t n = fields.size();
    // Exclusion lines add no entry, so entry numbers count only the non-exclusion lines.
    if (n >= 4 && fields[0] == "!") {
      syncexclusion exclusion;
      exclusion.parent = fields[1];
      exclusion.name = fields[2];
      // A side that is not a number becomes 0 (the server listing). A number other than 0 or 1
      // matches neither listing in ApplyExclusions.
      exclusion.side = FieldNumber(fields[3]) < 0 ? 0 : FieldNumber(fields[3]);
      m_arrExclusions.push_back(std::move(exclusion));
      continue;
    }
    syncentry entry;
    entry.fieldCount = static_cast<int16_t>(std::min<size_t>(n, INT16_MAX));
    // A line with one to three fields stays an entry holding only its count, and RunEntry reports
    // it as an entry error.
    if (n >= 4) {
      entry.serverPath = fields[0];
      entry.localPath = fields[1];
      entry.direction = FieldNumber(fields[2]);
      entry.policy = FieldNumber(fields[3]);
      // An optional field that is absent counts as 0.
      entry.lowerCaseServer = n > 4 ? FieldNumber(fields[4]) : 0;
      entry.ignoreCase = n > 5 ? FieldNumber(fields[5]) : 0;
      entry.deleteLocal = n > 6 ? FieldNumber(fields[6]) : 0;
    }
    m_arrEntries.push_back(std::move(entry));
    if (end == text->size()) break;
  }
  return true;
}

// Only ASCII digits pass: no sign, space or decimal point.
bool CVekSyncCloud::is_number(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool CVekSyncCloud::checkSourcePathValid(const std::string& path) {
  // The path must be absolute, and "//" rejects empty inner parts. The pattern characters * and ?
  // are allowed because they are not in the refused set.
  if (path.empty() || path[0] != '/' || path.find("//") != std::string::npos) return false;
  for (const std::string& part : vp::Split(path, '/')) {
    if (part.find_first_of("<>:\"\\|") != std::string::npos) return false;
    // A server folder is named as the server names it; ".." parts would
    // make the pairing of its records meaningless.
    if (part == "..") return false;
  }
  return true;
}

bool CVekSyncCloud::checkLocalPathValid(const std::string& path) {
  // Here a drive path is an absolute path: "/" first; relative paths fail.
  if (path.empty() || path[0] != vp::kPathSeparator) return false;
  for (const std::string& part : vp::Split(path.substr(1), vp::kPathSeparator)) {
    // Embedded NUL bytes are checked because a std::string can hold them.
    if (part.find_first_of("<>:\"\\|") != std::string::npos || part.find('\0') != std::string::npos) return false;
    if (part == "..") return false;
  }
  return true;
}

bool CVekSyncCloud::checkPathContainsWildcards(const std::string& path) {
  return path.find_first_of("*?") != std::string::npos;
}

// ---------------------------------------------------------------------------
// The local scan
// ---------------------------------------------------------------------------

void CVekSyncCloud::read_directoryRecursively(CVekSyncListing& listing, const std::string& path) {
  // A pattern is matched in its folder only, one level deep; a plain path is scanned with all its
  // subfolders.
  if (checkPathContainsWildcards(path)) {
    getPathsByPathWithWildcard(path, listing);
  } else {
    std::vector<std::string> names;
    getSubFilesRecursive(names, path, std::string(), listing);
  }
}

namespace {

syncfile LocalFile(const vp::CVekDirectoryEntry& entry) {
  syncfile file;
  file.name = entry.name;
  file.time = entry.mtime;
  // The size is kept as decimal text, as syncfile stores it.
  file.size = std::to_string(entry.size);
  return file;
}

}  // namespace

void CVekSyncCloud::getSubFiles(std::vector<std::string>& names, const std::string& path, CVekSyncListing& listing) {
  // The record keeps the folder as it was named (absolute, with its closing
  // separator); links are neither followed nor listed.
  std::string full = vp::IsAbsolutePath(path) ? path : vp::MakeAbsolute(path);
  if (full.empty() || full.back() != vp::kPathSeparator) full.push_back(vp::kPathSeparator);
  const auto entries = vp::ReadDirectoryEntries(full);
  // An unreadable folder adds no record, and its subfolders are not scanned.
  if (!entries) return;
  syncfolder record;
  record.name = full;
  for (const vp::CVekDirectoryEntry& entry : *entries) {
    // Dot-names are skipped, among them the ".vek-sync-" temporary files of downloads in progress.
    if (entry.name.empty() || entry.name[0] == '.') continue;
    if (entry.directory) {
      names.push_back(entry.name);
    } else if (entry.file) {
      record.files.push_back(LocalFile(entry));
    }
  }
  // A folder's record is pushed before its subfolders are scanned, so the listing is depth-first
  // with each parent before its children.
  listing.push_back(std::move(record));
}

void CVekSyncCloud::getSubFilesRecursive(std::vector<std::string>& names, const std::string& path,
                                         const std::string& prefix, CVekSyncListing& listing) {
  std::vector<std::string> own;
  getSubFiles(own, path, listing);
  std::string base = path;
  if (base.empty() || base.back() != vp::kPathSeparator) base.push_back(vp::kPathSeparator);
  for (const std::string& sub : own) {
    // names collects relative folder names: with separator "/", "a" and then "a/b".
    names.push_back(prefix + sub);
    getSubFilesRecursive(names, base + sub + vp::kPathSeparator, prefix + sub + vp::kPathSeparator, listing);
  }
}

void CVekSyncCloud::getPathsByPathWithWildcard(const std::string& pattern, CVekSyncListing& listing) {
  const size_t cut = pattern.rfind(vp::kPathSeparator);
  // A pattern with no separator lists nothing.
  if (cut == std::string::npos) return;
  const std::string folder = pattern.substr(0, cut + 1);
  const std::string mask = pattern.substr(cut + 1);
  const auto entries = vp::ReadDirectoryEntries(folder);
  if (!entries) return;
  syncfolder record;
  record.name = folder;
  for (const vp::CVekDirectoryEntry& entry : *entries) {
    if (!vp::MatchesWildcard(mask, entry.name)) continue;
    if (entry.directory) {
      // A matching folder gets an empty record of its own and is not scanned. These records come
      // before the pattern folder's record.
      listing.push_back(syncfolder{folder + entry.name + vp::kPathSeparator, {}});
    } else if (entry.file) {
      record.files.push_back(LocalFile(entry));
    }
  }
  listing.push_back(std::move(record));
}

void CVekSyncCloud::checkMissingDirectoryAndCreateLocalRecursive(const std::string& path) {
  if (vp::PathExists(path)) return;
  vp::CreateDirectories(path);
}

// FILETIME counts 100-nanosecond ticks since 1601, and 11644473600 seconds separate 1601 from
// 1970. 116444736000000000 ticks give 0. Leftover ticks under one second are dropped by the
// division.
int64_t CVekSyncCloud::filetime_to_timet(const FILETIME& time) {
  const uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return static_cast<int64_t>(ticks / 10'000'000ULL) - 11'644'473'600LL;
}

uint32_t CVekSyncCloud::getChecksum(std::string& checksum, const std::string& path) {
  vp::CVekFile file;
  int error = 0;
  // An open that fails with error 0 still returns EIO, so only success ever returns 0.
  if (!file.OpenExclusive(path, error)) return static_cast<uint32_t>(error ? error : EIO);
  CryptoPP::Weak::MD5 md5;
  // Large reads: the hash, not the system calls, sets the pace.
  constexpr size_t kBlock = 128 * 1024;
  std::vector<unsigned char> block(kBlock);
  for (;;) {
    size_t got = 0;
    if (!file.ReadFully(block.data(), kBlock, got)) return EIO;
    md5.Update(block.data(), got);
    // A read shorter than the block ends the loop. A file of exactly 131072 bytes takes one more
    // read that returns 0 bytes.
    if (got < kBlock) break;
  }
  unsigned char digest[CryptoPP::Weak::MD5::DIGESTSIZE];
  md5.Final(digest);
  // The digest is appended rather than assigned, so callers pass an empty string. The upper-case
  // hex is lowered to 32 lower-case digits.
  checksum += vp::ToLower(vp::HexUpper(digest, sizeof digest));
  return 0;
}

void CVekSyncCloud::ApplyExclusions(const std::vector<syncexclusion>& exclusions, int32_t side,
                                    CVekSyncListing& listing) {
  for (const syncexclusion& exclusion : exclusions) {
    if (exclusion.side != side) continue;
    // parent and name are joined with nothing between them, so parent needs its closing separator.
    // The match is exact and case-sensitive, against folder records only; single files are never
    // filtered.
    const std::string name = exclusion.parent + exclusion.name;
    for (auto it = listing.begin(); it != listing.end(); ++it) {
      if (it->name == name) {
        listing.erase(it);
        break;
      }
    }
  }
}

std::string CVekSyncCloud::KeepBothName(const std::string& path, const std::tm& local) {
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "_%d_%d_%d_%d_%d_%d", local.tm_mday, local.tm_mon + 1, local.tm_year + 1900,
                local.tm_hour, local.tm_min, local.tm_sec);
  // The extension is the file name's own: from its last "." when that is
  // not its first character. A folder's dot never takes the stamp.
  const size_t slash = path.rfind(vp::kPathSeparator);
  // A path with no separator is treated as a bare file name starting at 0.
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.rfind('.');
  // "/d/report.txt" gives "/d/report" + stamp + ".txt". "/d/.profile" and "/d.x/file" get the
  // stamp at the end.
  if (dot == std::string::npos || dot <= nameStart) return path + stamp;
  return path.substr(0, dot) + stamp + path.substr(dot);
}

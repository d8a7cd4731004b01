// Plain records of the FTP access library: the Windows-style file time of
// listings. Everything in a listing is data from a server: names are never
// local paths until checked (see VekFTPListParser.h).
#pragma once

#include <cstdint>

// 100-nanosecond intervals since 1601-01-01 (UTC), split in two halves: the
// layout of a Windows FILETIME. A type of its own so that it never collides
// with the HTTP library's record of the same layout.
struct FTPFILETIME {
  uint32_t dwLowDateTime = 0;
  uint32_t dwHighDateTime = 0;
};

namespace vek::ftp {

// Seconds between 1601-01-01 and 1970-01-01.
inline constexpr int64_t kFileTimeEpochOffsetSeconds = 11644473600LL;

// Unix seconds (UTC) as a file time; times before 1601 give 0.
inline FTPFILETIME UnixTimeToFileTime(int64_t unixSeconds) {
  FTPFILETIME out;
  if (unixSeconds < -kFileTimeEpochOffsetSeconds) return out;
  const uint64_t ticks = static_cast<uint64_t>(unixSeconds + kFileTimeEpochOffsetSeconds) * 10000000ULL;
  out.dwLowDateTime = static_cast<uint32_t>(ticks & 0xFFFFFFFFULL);
  out.dwHighDateTime = static_cast<uint32_t>(ticks >> 32);
  return out;
}

// The file time as Unix seconds (UTC), rounded down to the second.
inline int64_t FileTimeToUnixTime(const FTPFILETIME& time) {
  const uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return static_cast<int64_t>(ticks / 10000000ULL) - kFileTimeEpochOffsetSeconds;
}

}  // namespace vek::ftp

// Readers of FTP folder listings: the machine-readable MLSD form and the
// human-readable LIST forms of Unix and DOS/Windows servers. They run on any
// text (a server's reply is outside input): a line they cannot read is
// skipped, never a crash, and a name that could not be a plain file name in
// one folder is dropped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vek::ftp {

struct CVekFTPListEntry {
  std::string name;          // a plain name (IsPlainListingName), UTF-8 as sent
  bool isDirectory = false;  // folders (and MLSD's cdir/pdir, which are dropped)
  bool hasSize = false;
  uint64_t size = 0;
  bool hasTime = false;
  int64_t time = 0;          // Unix seconds, UTC (LIST times are read as UTC)
};

// A name that may stand for one entry of one folder: not empty, not "." or
// "..", no "/", "\" or control character (a CR or LF would also break the
// command it is sent in), at most 255 bytes.
bool IsPlainListingName(std::string_view name);

// MLSD lines: "fact=value;fact=value; name". Uses type, size, modify and
// create; "cdir" and "pdir" entries are dropped. The names of file (not
// folder) entries dropped because they are no plain name are appended to `refused` (when
// given): a listing that holds them is not to be trusted.
std::vector<CVekFTPListEntry> ParseMlsdListing(std::string_view text, std::vector<std::string>* refused = nullptr);

// LIST lines of Unix ("-rw-r--r-- 1 owner group 1234 Jan  5 12:00 name",
// "... Jan  5  2023 name", links "name -> target" as files named "name") and
// DOS ("01-05-24  10:30AM  <DIR>  name", "01-05-2024  22:30  1234 name")
// servers; "total N" and unreadable lines are skipped. A Unix time without a
// year is in `currentYear`, or the year before when that would put it more
// than a day after `nowUnixSeconds`.
// Names dropped because they are no plain name go to `refused`, as above.
std::vector<CVekFTPListEntry> ParseListListing(std::string_view text, int currentYear, int64_t nowUnixSeconds,
                                               std::vector<std::string>* refused = nullptr);

// "*" matches any run of characters, "?" one character; letters match
// without regard to ASCII case. An empty pattern matches everything.
bool MatchesListingPattern(std::string_view pattern, std::string_view name);

}  // namespace vek::ftp

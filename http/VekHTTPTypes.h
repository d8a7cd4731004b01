// Plain records of the HTTP access library: the Windows-style file time of
// listings and the folder tree of a content listing. Everything in them is
// data from a server: names are never local paths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// 100-nanosecond intervals since 1601-01-01 (UTC), split in two halves.
struct FILETIME {
  uint32_t dwLowDateTime = 0;
  uint32_t dwHighDateTime = 0;
};

// One file of a remote folder.
struct syncfile {
  std::string name;
  int64_t time = 0;       // Unix seconds
  std::string size;       // decimal byte count, as the server sent it
  std::string checksum;   // MD5 as hexadecimal text, as the server sent it
};

// One remote folder: `name` as the server sent it ("sub/", or ".." + the
// folder asked for, for the root of a listing).
struct syncfolder {
  std::string name;
  std::vector<syncfile> files;
};

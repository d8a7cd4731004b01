// The service's log: one object per process.
//
// The state comes from the registry store on the first call: the key
// "SOFTWARE\WOW6432Node\Varnholt\PlendaUpdateTool" of HKLM, DWORD "Logging"
// (1 debug output, 2 log file, 3 both; anything else nothing) and, for 2
// and 3, string "LoggingPath" (a folder ending in "/") to which
// "VEKUpdatetoolService.log" is appended; that file is recreated at each
// start. Lines are "HH:MM:SS,mmm - PID: nnnnnn\t|\t<message>"; the file is
// flushed every 501 lines and when it is closed. Any thread.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vek::service {

class CVekServiceLog {
 public:
  static CVekServiceLog& Instance();

  // Expands "%1!s!" (and "%1") in `format` with `inserts`, each with its
  // control characters escaped (see Escape), then writes it as one line.
  void Log(std::string_view format, std::initializer_list<std::string> inserts = {});
  // Sends `text` (the service's own, not expanded) to the debug output and
  // logs it (the usual pair).
  void Report(std::string_view text);
  // Writes the stop line (file open) and closes the file.
  void Shutdown();

  // The system message formatter's insert expansion.
  static std::string Expand(std::string_view format, std::initializer_list<std::string> inserts);
  // Client text as log text: line breaks and tabs as \n, \r, \t, other
  // control characters and bytes that are not UTF-8 as \xhh, C1 controls,
  // bidirectional controls and line separators as \uhhhh (backslash and
  // letters, on one line, shown as it reads).
  static std::string Escape(std::string_view text);

 private:
  CVekServiceLog();
  void Initialise();
  void ReadSettings();
  static std::string ExpandWith(std::string_view format, const std::vector<std::string>& inserts);
  void WriteLine(const std::string& message);

  // Guards everything below; re-entrant because initialisation logs.
  std::recursive_mutex mutex_;
  int state_ = -1;
  std::FILE* file_ = nullptr;
  int lines_ = 0;
  int pid_ = 0;
};

}  // namespace vek::service

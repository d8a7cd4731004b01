// The tool's log file: one text file per run under
// <application data>/Varnholt/<tool name>/logs/, named
// <yyyymmdd>_<hhmmss>_<MAC without dashes>.log (the next free second's name
// when a log of that second exists: an existing log is never truncated),
// with a header block (free space of every local file system and the
// caller's header text), then one line per message:
// "yyyy-mm-dd;hh:mm:ss;source;message". Lines end in CR LF
// (the log files are read by the same tools on every platform).
//
// PutMessage may be called from any thread. Close and the destructor are
// called by the owner when no other thread writes. Not copyable.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

namespace vek::platform {
class IVekClock;
}

class CVekLogger {
 public:
  // Opens nothing yet; the first PutMessage opens a file with an empty header.
  explicit CVekLogger(vek::platform::IVekClock* clock = nullptr);
  // Opens the log file at once and writes the header block with `header`.
  explicit CVekLogger(const std::string& header, vek::platform::IVekClock* clock = nullptr);
  CVekLogger(const CVekLogger&) = delete;
  CVekLogger& operator=(const CVekLogger&) = delete;
  virtual ~CVekLogger();

  // Writes one line (opening a new file when none is open) and flushes it.
  // The line is dropped when no file can be opened. Line breaks and other
  // control characters in `source` and `message` are escaped, so one call
  // is always exactly one line.
  void PutMessage(const std::string& source, const std::string& message);
  // Whether the file survives Close (default false: deleted).
  void SetKeep(bool keep) { m_bKeep = keep; }
  std::string GetFilename() const;
  // Closes the file, opens it to everyone for reading and deletes it unless
  // keep is set. The next PutMessage starts a new file.
  void Close();

  // The folder of the log files ("" when no launcher names the tool).
  static std::string GetLogFolder();

 private:
  void GetTimestamp(std::string& time, std::string& date);
  bool OpenLogFile(const std::string& header);
  void Write(const std::string& text);

  vek::platform::IVekClock& m_Clock;
  mutable std::recursive_mutex m_Lock;  // guards opening and writing (m_pFile, m_strFilename, m_bOpen)
  std::FILE* m_pFile = nullptr;
  std::string m_strFilename;
  bool m_bOpen = false;
  bool m_bKeep = false;
};

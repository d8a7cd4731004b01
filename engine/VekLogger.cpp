#include "engine/VekLogger.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "engine/VekUpdateUtils.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/system.h"

namespace {
const char kRule[] = "##################################################################";
// Names tried when the current second's log file exists already.
constexpr int kMaxNameAttempts = 60;

// `t` one second later, with the carries into minutes, hours and the date
// (calendar arithmetic only: no time zone is involved).
void NextSecond(std::tm& t) {
  using namespace std::chrono;
  const sys_days date = year_month_day{year{t.tm_year + 1900}, month{static_cast<unsigned>(t.tm_mon + 1)},
                                       day{static_cast<unsigned>(t.tm_mday)}};
  const sys_seconds next = date + hours{t.tm_hour} + minutes{t.tm_min} + seconds{t.tm_sec + 1};
  const sys_days next_date = floor<days>(next);
  const year_month_day ymd{next_date};
  const hh_mm_ss<seconds> time{next - next_date};
  t.tm_year = static_cast<int>(ymd.year()) - 1900;
  t.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
  t.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
  t.tm_hour = static_cast<int>(time.hours().count());
  t.tm_min = static_cast<int>(time.minutes().count());
  t.tm_sec = static_cast<int>(time.seconds().count());
}

// One field of a log line: texts from manifests and servers may hold line
// breaks that would forge lines, so CR, LF and the other control characters
// become visible escapes (\n, \r, \xNN). Backslashes stay as they are
// (installer keys hold them).
std::string OneLine(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (u < 0x20 || u == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%.2X", u);
      out += hex;
    } else {
      out.push_back(c);
    }
  }
  return out;
}
}  // namespace

CVekLogger::CVekLogger(vek::platform::IVekClock* clock) : m_Clock(clock ? *clock : vek::platform::SystemClock()) {}

CVekLogger::CVekLogger(const std::string& header, vek::platform::IVekClock* clock) : CVekLogger(clock) {
  std::lock_guard lock(m_Lock);
  OpenLogFile(header);
}

CVekLogger::~CVekLogger() {
  if (m_bOpen) Close();
}

std::string CVekLogger::GetFilename() const {
  std::lock_guard lock(m_Lock);
  return m_strFilename;
}

std::string CVekLogger::GetLogFolder() {
  std::string tool;
  CVekUpdateUtils::GetToolName(tool);
  if (tool.empty()) return {};
  const std::string folder = vek::platform::JoinPath(vek::platform::GetCommonAppDataFolder(), "Varnholt/" + tool + "/logs");
  // Created with its parents: on a fresh machine the configuration folder
  // may not exist yet.
  vek::platform::CreateDirectories(folder);
  return folder;
}

void CVekLogger::GetTimestamp(std::string& time, std::string& date) {
  const std::tm now = m_Clock.LocalTime();
  char t[16], d[16];
  std::snprintf(t, sizeof t, "%.2d:%.2d:%.2d", now.tm_hour, now.tm_min, now.tm_sec);
  std::snprintf(d, sizeof d, "%.4d-%.2d-%.2d", now.tm_year + 1900, now.tm_mon + 1, now.tm_mday);
  time = t;
  date = d;
}

void CVekLogger::Write(const std::string& text) {
  // Text mode of the log format: every line feed becomes CR LF.
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  std::fwrite(out.data(), 1, out.size(), m_pFile);
}

bool CVekLogger::OpenLogFile(const std::string& header) {
  std::tm now = m_Clock.LocalTime();
  std::string mac;
  CVekUpdateUtils::GetMAC(mac);
  std::string mac_digits;
  for (char c : mac) if (c != '-') mac_digits.push_back(c);
  const std::string folder = GetLogFolder();

  // A log of the same second may exist already (kept by this logger before
  // Close, or written by another run of the tool): it is never truncated.
  // The new file takes the name of the next free second instead; the lines
  // inside carry their own times.
  std::FILE* file = nullptr;
  std::string path;
  for (int attempt = 0; attempt < kMaxNameAttempts && !file; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, "%.4d%.2d%.2d_%.2d%.2d%.2d_%s.log", now.tm_year + 1900, now.tm_mon + 1,
                  now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec, mac_digits.c_str());
    path = folder.empty() ? std::string(name) : vek::platform::JoinPath(folder, name);
    file = vek::platform::CreateNewFileForWriting(path);
    if (!file && !vek::platform::PathExists(path)) return false;  // the folder is not writable
    NextSecond(now);
  }
  if (!file) return false;
  m_pFile = file;
  m_strFilename = path;

  std::string block;
  for (const std::string& mount : vek::platform::ListLocalMounts()) {
    const int64_t free_mb = CVekUpdateUtils::GetFreeDiskSpace(mount);
    char line[512];
    if (free_mb >= 0) {
      std::snprintf(line, sizeof line, "Available free diskspace on %s %uMB\n", mount.c_str(), static_cast<unsigned>(free_mb));
    } else {
      std::snprintf(line, sizeof line, "Available free diskspace on %s isn't returned\n", mount.c_str());
    }
    block += line;
  }
  block += std::string(kRule) + "\n\n" + header + "\n" + kRule + "\n\n";
  Write(block);
  std::fflush(m_pFile);
  m_bOpen = true;
  return true;
}

void CVekLogger::PutMessage(const std::string& source, const std::string& message) {
  std::string time, date;
  GetTimestamp(time, date);
  std::lock_guard lock(m_Lock);
  if (!m_bOpen && !OpenLogFile("")) return;
  Write(date + ";" + time + ";" + OneLine(source) + ";" + OneLine(message) + "\n");
  std::fflush(m_pFile);
}

void CVekLogger::Close() {
  if (m_pFile) std::fclose(m_pFile);
  m_pFile = nullptr;
  CVekUpdateUtils::SetFileAccessEveryone(m_strFilename);
  m_bOpen = false;
  if (!m_bKeep && !m_strFilename.empty()) vek::platform::RemoveFile(m_strFilename);
}

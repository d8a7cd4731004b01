/*
 * Keeps one process-wide log whose sinks are chosen from a machine registry setting on the first
 * Log or Report call. state_ is -1 until then, afterwards 0 (off), 1 (debug output), 2 (file) or 3
 * (both), and ReadSettings drops to 1 when no file can be opened. Log escapes each insert,
 * substitutes the inserts into the format, and hands the result to WriteLine, which adds the time
 * and process id and writes to the chosen sinks. Log, Report and Shutdown hold the recursive
 * mutex, because initialisation itself calls Log.
 */
#include "service/ServiceLog.h"

#include <unistd.h>

#include <ctime>

#include "platform/clock.h"
#include "platform/context.h"
#include "platform/debug.h"
#include "platform/files.h"
#include "platform/registry.h"

namespace vek::service {
namespace {
constexpr const char* kLogKey = "SOFTWARE\\WOW6432Node\\Varnholt\\PlendaUpdateTool";
constexpr int kFlushEvery = 500;
}  // namespace

CVekServiceLog& CVekServiceLog::Instance() {
  static CVekServiceLog log;
  return log;
}

// The pid is read once, when Instance first builds the object, and is reused in every line.
CVekServiceLog::CVekServiceLog() : pid_(static_cast<int>(::getpid())) {}

std::string CVekServiceLog::Expand(std::string_view format, std::initializer_list<std::string> inserts) {
  return ExpandWith(format, std::vector<std::string>(inserts));
}

std::string CVekServiceLog::ExpandWith(std::string_view format, const std::vector<std::string>& inserts) {
  std::string out;
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    // A '%' that ends the format is copied as it stands.
    if (c != '%' || i + 1 >= format.size()) {
      out.push_back(c);
      continue;
    }
    const char next = format[i + 1];
    // Example: "%2!s!x" with inserts {"a","b"} gives index 1, appends "b", skips to the closing
    // '!', and yields "bx". A digit past the inserts consumes the directive but writes nothing.
    // "%0" fails this range and is copied literally.
    if (next >= '1' && next <= '9') {
      const size_t index = static_cast<size_t>(next - '1');
      if (index < inserts.size()) out += inserts[index];
      i += 1;
      // "!s!" (or any "!...!" printf form) after the number.
      if (i + 1 < format.size() && format[i + 1] == '!') {
        const size_t end = format.find('!', i + 2);
        // Without a closing '!', i stays on the digit and the "!..." text is copied literally.
        if (end != std::string_view::npos) i = end;
      }
    } else if (next == '%') {
      out.push_back('%');
      i += 1;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

void CVekServiceLog::Initialise() {
  using vek::platform::CVekRegistry;
  ReadSettings();
  // The machine registry is read once: no handle of it stays open in the
  // service (nor in what it forks).
  CVekRegistry::CloseConnections();
}

void CVekServiceLog::ReadSettings() {
  using vek::platform::CVekRegHive;
  using vek::platform::CVekRegistry;
  // Setting 0 before any lookup means a missing key or value leaves logging off, and it stops
  // later calls from initialising again, since they only do so at -1.
  state_ = 0;
  if (!CVekRegistry::KeyExists(CVekRegHive::kLocalMachine, kLogKey)) return;
  state_ = static_cast<int>(CVekRegistry::GetDword(CVekRegHive::kLocalMachine, kLogKey, "Logging").value_or(0));
  if (state_ != 2 && state_ != 3) return;
  const auto folder = CVekRegistry::GetString(CVekRegHive::kLocalMachine, kLogKey, "LoggingPath");
  if (!folder) {
    state_ = 1;
    // Dropping to 1 first lets this failure line still reach the debug output. The nested Log
    // relocks the recursive mutex and does not reinitialise, because state_ is no longer -1.
    Log("VEKUpdatetoolService: Cant open logfile %1!s!", {""});
    return;
  }
  // The folder is joined without a separator, so it has to end with one.
  const std::string path = *folder + "VEKUpdatetoolService.log";
  if (!vek::platform::IsPlainFile(path) || !vek::platform::RemoveFile(path)) {
    vek::platform::DebugOutput("Couldn't delete Logfile");
  }
  // A new file of our own; never through a link planted at that name.
  file_ = vek::platform::CreateNewFileForWriting(path);
  if (!file_) {
    state_ = 1;
    Log("VEKUpdatetoolService: Cant open logfile %1!s!", {path});
    return;
  }
  Log("VEKUpdatetoolService: --- Start Logging ---");
}

namespace {

// The length of the well-formed UTF-8 sequence at `text[at]` and its code
// point; 0 when the bytes there are not one (overlong forms and surrogates
// included).
size_t DecodeUtf8(std::string_view text, size_t at, char32_t& code) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  size_t length = 0;
  char32_t min = 0;
  // Example: bytes E2 80 8E give length 3 and code 0x2, then 0x80, then 0x200e. That is at least
  // 0x800, so 3 is returned. Lead bytes C0 and C1 are never accepted.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, code = lead & 0x1f, min = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, code = lead & 0x0f, min = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, code = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xc0) != 0x80) return 0;
    code = (code << 6) | (byte(at + i) & 0x3f);
  }
  // min rejects overlong forms: E0 80 80 decodes to 0, which is below 0x800.
  if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  return length;
}

// Code points that change how a line is shown or where it ends: C1
// controls, the bidirectional controls and the line and paragraph
// separators.
bool IsHiddenControl(char32_t code) {
  // The range 0x80–0x9f here means code points encoded as C2 80..C2 9F. Raw bytes in that range
  // fail DecodeUtf8 and become \x escapes.
  return (code >= 0x80 && code <= 0x9f) || code == 0x061c || code == 0x200e || code == 0x200f ||
         (code >= 0x202a && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069) || code == 0x2028 ||
         code == 0x2029;
}

}  // namespace

std::string CVekServiceLog::Escape(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto u = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7f) {
      out += "\\x";
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    } else if (u < 0x80) {
      out.push_back(c);
    } else {
      char32_t code = 0;
      const size_t length = DecodeUtf8(text, i, code);
      // Only this one byte is consumed, so the next byte is examined again as a possible lead.
      if (length == 0) {
        // Not UTF-8: the byte as a number.
        out += "\\x";
        out.push_back(kHex[u >> 4]);
        out.push_back(kHex[u & 15]);
      } else if (IsHiddenControl(code)) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(code >> shift) & 15]);
        i += length - 1;
      } else {
        out.append(text.substr(i, length));
        // Skips the continuation bytes that were just copied.
        i += length - 1;
      }
    }
  }
  return out;
}

void CVekServiceLog::Log(std::string_view format, std::initializer_list<std::string> inserts) {
  std::lock_guard lock(mutex_);
  if (state_ == -1) Initialise();
  if (state_ < 1 || state_ > 3) return;
  // Inserts come from clients: they stay on their line, as text, and are
  // expanded once (an insert's own "%1!s!" is not a directive).
  std::vector<std::string> escaped;
  escaped.reserve(inserts.size());
  for (const std::string& insert : inserts) escaped.push_back(Escape(insert));
  WriteLine(ExpandWith(format, escaped));
}

void CVekServiceLog::Report(std::string_view text) {
  // This goes out before state_ is consulted, so with state 1 or 3 the text reaches debug output
  // twice: once raw and once prefixed by WriteLine.
  vek::platform::DebugOutput(text);
  std::lock_guard lock(mutex_);
  if (state_ == -1) Initialise();
  if (state_ < 1 || state_ > 3) return;
  WriteLine(std::string(text));
}

void CVekServiceLog::WriteLine(const std::string& message) {
  auto& clock = vek::platform::CVekContext::Current()->GetClock();
  const std::tm t = clock.LocalTime();
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "%02d:%02d:%02d,%03d - PID: %6d", t.tm_hour, t.tm_min, t.tm_sec,
                static_cast<int>(clock.NowMilliseconds() % 1000), pid_);
  // Example line: "09:05:03,042 - PID:   1234\t|\tmessage\n", where %6d pads the pid to six
  // columns.
  const std::string line = std::string(prefix) + "\t|\t" + message + "\n";
  if (state_ == 1 || state_ == 3) vek::platform::DebugOutput(line);
  // Shutdown clears file_ but leaves state_ at 2 or 3, so lines logged afterwards skip the file;
  // with state 3 they still reach the debug output.
  if ((state_ == 2 || state_ == 3) && file_) {
    std::fwrite(line.data(), 1, line.size(), file_);
    if (++lines_ > kFlushEvery) {
      std::fflush(file_);
      lines_ = 0;
    }
  }
}

void CVekServiceLog::Shutdown() {
  std::lock_guard lock(mutex_);
  if (file_ && (state_ == 2 || state_ == 3)) WriteLine("VEKUpdatetoolService: --- Stop Logging ---\n");
  // fclose also writes out lines still buffered since the last periodic flush.
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

}  // namespace vek::service

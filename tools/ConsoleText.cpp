/*
 * Makes text fit for a terminal, turns Unix seconds into a UTC date and time with whole-number
 * calendar arithmetic, and draws a transfer progress bar on standard error. The bar redraws only
 * when the clamped percent changes, and it closes its line with a newline only if something was
 * drawn.
 */
#include "tools/ConsoleText.h"

#include <cstdio>

std::string PrintableText(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // The cast to unsigned keeps bytes from 0x80 up, such as UTF-8 sequences, so only 0x00 to 0x1f
    // and 0x7f become "?".
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = '?';
  }
  return out;
}

std::string FormatUnixTimeUtc(int64_t seconds) {
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  // The remainder is moved into 0..86399 so that times before 1970 round down. For example, -1
  // gives days -1 and rest 86399, which prints as 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
  const int64_t z = days + 719468;
  // The era is rounded down for negative day counts, so doe always lies in 0..146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[48];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld", static_cast<long long>(year),
                static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
  return text;
}

void CVekConsoleProgressBar::Draw(long percent) {
  if (!m_bShown) return;
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  // An unchanged percent draws nothing, so repeated callbacks at the same value write no output.
  if (percent == m_nLast) return;
  m_nLast = percent;
  constexpr int kWidth = 40;
  // For example, 50 percent gives 20 '#' characters followed by 20 spaces inside the brackets.
  const int filled = static_cast<int>(percent * kWidth / 100);
  std::fprintf(stderr, "\r[%s%s] %3ld%%", std::string(filled, '#').c_str(), std::string(kWidth - filled, ' ').c_str(),
               percent);
  std::fflush(stderr);
}

void CVekConsoleProgressBar::Finish() {
  // m_nLast is -1 when nothing was drawn, either because the bar is hidden or because it was
  // already finished, so no stray newline is written.
  if (m_nLast < 0) return;
  Draw(100);
  std::fputc('\n', stderr);
  m_nLast = -1;
}

// What the commands print about servers: their texts made safe for a
// terminal, times in one form, and a progress bar for transfers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "transfer_interface/VekFileProgress.h"

// `text` with every control character replaced by "?": server names and
// replies may carry terminal control sequences.
std::string PrintableText(std::string_view text);

// Unix seconds as "YYYY-MM-DD HH:MM:SS" (UTC).
std::string FormatUnixTimeUtc(int64_t seconds);

// A bar on standard error while a transfer runs; draws nothing when not
// `shown` (callers show it only when standard error is a terminal). Called
// on the transfer's thread (the only one).
class CVekConsoleProgressBar : public CVekFileProgress {
 public:
  explicit CVekConsoleProgressBar(bool shown) : m_bShown(shown) {}
  void PercentDone(long percent, bool*) override { Draw(percent); }
  void EndDownloadFile(const char*, unsigned long) override { Finish(); }
  void EndUploadFile(const char*, unsigned long) override { Finish(); }

 private:
  void Draw(long percent);
  void Finish();
  bool m_bShown;
  long m_nLast = -1;
};

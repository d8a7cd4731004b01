/*
 * Implements the host, port and connect-to checks that the server options pass to CLI::Validator.
 * Only SplitHostPort also hands back the parts, which BuildConfiguration uses.
 */
#include "tools/OptionChecks.h"

#include <string_view>

#include "platform/strings.h"

bool SplitHostPort(const std::string& text, std::string& host, int& port) {
  // Splits at the last colon: "[::1]:8080" gives host "[::1]" and port 8080, while ":80" is
  // refused because the host would be empty.
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  const auto number = vek::platform::ParseInt32(std::string_view(text).substr(colon + 1));
  if (!number || *number < 1 || *number > 65535) return false;
  host = text.substr(0, colon);
  port = *number;
  return true;
}

std::string CheckHostPort(const std::string& text) {
  std::string host;
  int port = 0;
  if (SplitHostPort(text, host, port)) return {};
  return "'" + text + "' is not HOST:PORT (a port from 1 to 65535)";
}

std::string CheckPort(const std::string& text) {
  const auto number = vek::platform::ParseInt32(text);
  if (number && *number >= 1 && *number <= 65535) return {};
  return "'" + text + "' is not a port from 1 to 65535";
}

std::string CheckConnectTo(const std::string& text) {
  size_t colons = 0;
  for (char c : text) colons += c == ':';
  if (colons >= 3) return {};
  return "'" + text + "' is not HOST:PORT:ADDR:PORT";
}

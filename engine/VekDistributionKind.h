// Where updates come from: the distribution kinds of the configuration
// ("Distribution") and of the file sources built for them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Values are stable (stored in settings).
enum class CVekDistributionKind : uint8_t {
  kFolder = 0,        // "FOLDER": local folders
  kNetworkDrive = 1,  // "NETWORKDRIVE": mounted shares, read like folders
  kRemovable = 2,     // "REMOVABLE": a removable drive
  kHttp = 3,          // "HTTP": an HTTP update server's scripts
  kWeb = 4,           // "WEB": an FTP server
};

// "FOLDER", "NETWORKDRIVE", "REMOVABLE", "HTTP", "WEB" (any letter case);
// nullopt otherwise.
std::optional<CVekDistributionKind> ParseDistributionKind(std::string_view text);
// The upper-case name of a kind ("FOLDER", ...).
const char* DistributionKindName(CVekDistributionKind kind);
// Every kind's name, in value order (for option checks and help texts).
std::vector<std::string> DistributionKindNames();

// Builds the file source of a distribution from settings, as the tray
// application and the command-line tool configure it. The one place that
// knows which concrete source serves which kind of distribution: the network
// sources (HTTP, FTP, storage service) join here with their own kinds and
// settings.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/VekFileSource.h"

// Where updates come from. Values are stable (stored in settings).
enum class CVekDistributionKind : uint8_t {
  kFolder = 0,        // "FOLDER": local folders
  kNetworkDrive = 1,  // "NETWORKDRIVE": mounted shares, read like folders
  kRemovable = 2,     // "REMOVABLE": a removable drive
};

// "FOLDER", "NETWORKDRIVE", "REMOVABLE" (any letter case); nullopt otherwise.
std::optional<CVekDistributionKind> ParseDistributionKind(std::string_view text);
// The upper-case name of a kind ("FOLDER", ...).
const char* DistributionKindName(CVekDistributionKind kind);
// Every kind's name, in value order (for option checks and help texts).
std::vector<std::string> DistributionKindNames();

struct CVekFileSourceSettings {
  CVekDistributionKind eKind = CVekDistributionKind::kFolder;
  // Distribution folders, all enabled, tried in this order.
  std::vector<std::string> arrPaths;
  // kRemovable: the drive's mount point; empty: the first removable drive
  // that carries manifests.
  std::string strDrive;
  // The local download folder: the source's destination.
  std::string strDownloadDir;
};

class CVekFileSourceFactory {
 public:
  // The source for `settings`: manifests from "/manifests/" of each path into
  // "<download folder>/manifests/", logs to "/logs/", destination = the
  // download folder. Never null for a known kind.
  static std::unique_ptr<CVekFileSource> Create(const CVekFileSourceSettings& settings);
};

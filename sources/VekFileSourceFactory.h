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
#include "ftp/VekFTPConfiguration.h"
#include "http/VekHTTPConfiguration.h"

class CVekFTPWrapper;
class CVekHTTPWrapper;

// Where updates come from. Values are stable (stored in settings).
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

// The server folders of an HTTP or FTP distribution unless settings say
// otherwise.
inline constexpr const char* kDefaultManifestRepository = "/Manifestfiles/";
inline constexpr const char* kDefaultProductsRepository = "/Downloadfiles/";

struct CVekFileSourceSettings {
  CVekDistributionKind eKind = CVekDistributionKind::kFolder;
  // Distribution folders, all enabled, tried in this order. kHttp, kWeb:
  // server folders whose manifests are listed; the manifest repository is
  // added when missing.
  std::vector<std::string> arrPaths;
  // kRemovable: the drive's mount point; empty: the first removable drive
  // that carries manifests.
  std::string strDrive;
  // The local download folder: the source's destination.
  std::string strDownloadDir;

  // kHttp: the server, its credentials and proxies; with IsAmazonS3 the
  // storage service (CVekHTTPS3Wrapper) instead of the server scripts.
  CVekHTTPConfiguration httpConfig;
  // kWeb: the FTP server, its credentials and proxies; false: LIST only,
  // never the machine-readable listing (servers that answer it wrongly).
  CVekFTPConfiguration ftpConfig;
  bool bFtpUseMlsd = true;
  // kHttp, kWeb: the session's "HOST:PORT:ADDR:PORT" redirections; kHttp:
  // extra trusted CA file (see CVekHTTPWrapper::SetConnectTo, SetCAFile).
  std::vector<std::string> arrConnectTo;
  std::string strCAFile;
  // kHttp: upper bound of every request's connect and read time-out in
  // seconds (0: the wrapper's own time-outs).
  long nTimeoutLimit = 0;
  // kHttp, kWeb: where manifests and installers are published on the
  // server.
  std::string strManifestRepository = kDefaultManifestRepository;
  std::string strProductsRepository = kDefaultProductsRepository;
};

class CVekFileSourceFactory {
 public:
  // The source for `settings`: manifests into "<download folder>/manifests/"
  // (from "/manifests/" of each folder, or from the listed server folders),
  // installers from each folder or from the products repository of the
  // server, logs to "/logs/", destination = the download folder. A network
  // source owns its wrapper (for HTTP the storage service's with
  // IsAmazonS3). Never null for a known kind.
  //
  // `http`, `ftp`: a wrapper that a settings model lends for its configured
  // server; the source of that kind uses it instead of one of its own (its
  // configuration stays the lender's; the settings' connect-to, CA file
  // and time-out are added when given). It must outlive the source.
  static std::unique_ptr<CVekFileSource> Create(const CVekFileSourceSettings& settings,
                                                CVekHTTPWrapper* http = nullptr, CVekFTPWrapper* ftp = nullptr);
};

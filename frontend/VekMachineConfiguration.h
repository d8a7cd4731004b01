// The workstation's configuration as a front end sees it: the values of the
// settings model that decide how the engine is built (distribution, paths,
// server, download folder, languages, installation mode, interval), taken
// from a model that is read here or that the front end keeps, and the one
// place where the registry fills what neither the configuration nor the
// user gives.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "frontend/VekEngineHost.h"
#include "ftp/VekFTPConfiguration.h"
#include "http/VekHTTPConfiguration.h"
#include "sources/VekFileSourceFactory.h"

class CVekPropUpdateTool;

// What the user gave on top of the configuration (a command line); an
// empty value or an unset flag takes the configuration's.
struct CVekSettingsOverrides {
  std::string strDownloadDir;
  std::vector<std::string> arrLanguages;
  std::string strDefaultLanguage;
  std::string strInstallSource;
  bool bPartial = false;
  bool bDownloadOnly = false;
  bool bSilent = false;
  bool bRunUnverified = false;
};

struct CVekMachineConfiguration {
  // The configuration folder (empty when no launcher names the tool).
  std::string strFolder;
  // "" when not configured, else FOLDER, NETWORKDRIVE, REMOVABLE, HTTP, WEB
  // (or whatever the file says: see Kind).
  std::string strDistribution;
  // The enabled distribution paths (folders, or server folders of an HTTP
  // or WEB distribution), in order.
  std::vector<std::string> arrPaths;
  // REMOVABLE: the drive.
  std::string strDrive;
  // HTTP and WEB: the server folders of manifests and installers.
  std::string strManifestRepository = kDefaultManifestRepository;
  std::string strProductsRepository = kDefaultProductsRepository;
  std::string strDownloadDir;
  std::vector<std::string> arrLanguages;
  std::string strDefaultLanguage;
  std::string strToolName;
  // InstallationOptions: 1 download only, 2 install without asking.
  bool bDownloadOnly = false;
  bool bAutoInstallation = false;
  // The cyclic check: 0 every four hours, 1 once, 2 daily.
  unsigned int nInterval = 1;
  bool bSyncActive = false;
  // The selected server with its selected proxy profile, when one is
  // configured (the global configuration file provides the servers).
  bool bHttpServer = false;
  CVekHTTPConfiguration http;
  bool bFtpServer = false;
  CVekFTPConfiguration ftp;
  // Files that could not be read, in words (they were skipped), and why
  // nothing is stored into the local file in this run.
  std::vector<std::string> arrProblems;

  // Reads the configuration with a model of its own. `apply`: the reading
  // may change files as the desktop tool's start does (apply the
  // enhancement file, store what the overwrite file imposes); otherwise
  // nothing is written.
  static CVekMachineConfiguration Load(bool apply);
  // The values of a model the front end keeps (the tray's, edited by its
  // pages).
  static CVekMachineConfiguration FromModel(const CVekPropUpdateTool& model);

  // The configured distribution kind (FOLDER when none is configured);
  // nullopt with `error` for a name that is none of the kinds.
  std::optional<CVekDistributionKind> Kind(std::string& error) const;
  // The source of the configured distribution as it is configured: kind,
  // paths or drive, server and its folders. False with `error` for an
  // unknown kind or a server distribution without a configured server.
  bool ConfiguredSource(CVekFileSourceSettings& source, std::string& error) const;
  // Everything but the source: the overrides where given, else the
  // configuration; with `registry_defaults` the tool key fills the download
  // folder, languages, default language and tool name that are still
  // missing. The configured installation mode adds to the flags (an imposed
  // "download only" holds for the command line too). False with `error`
  // when no download folder is known.
  bool CompleteSettings(const CVekSettingsOverrides& given, bool registry_defaults, CVekUpdateSettings& settings,
                        std::string& error) const;
};

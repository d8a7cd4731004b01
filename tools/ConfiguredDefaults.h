// The workstation's configuration as the engine commands see it: check,
// update, cycle and upload-logs take from it every setting that their
// command line leaves out, so that a configured workstation runs them with
// no options at all.
#pragma once

#include <string>
#include <vector>

#include "ftp/VekFTPConfiguration.h"
#include "http/VekHTTPConfiguration.h"

struct CVekConfiguredDefaults {
  // The configuration folder (empty when no launcher names the tool).
  std::string strFolder;
  // "" when not configured, else FOLDER, NETWORKDRIVE, REMOVABLE, HTTP, WEB.
  std::string strDistribution;
  // The enabled distribution paths (folders, or server folders of an HTTP
  // or WEB distribution), in order.
  std::vector<std::string> arrPaths;
  // REMOVABLE: the drive.
  std::string strDrive;
  std::string strDownloadDir;
  std::vector<std::string> arrLanguages;
  std::string strDefaultLanguage;
  // InstallationOptions: 1 download only, 2 install without asking.
  bool bDownloadOnly = false;
  bool bAutoInstallation = false;
  // The cyclic check: 0 every four hours, 1 once, 2 daily.
  unsigned int nInterval = 1;
  // The selected server with its selected proxy profile, when one is
  // configured (the global configuration file provides the servers).
  bool bHttpServer = false;
  CVekHTTPConfiguration http;
  bool bFtpServer = false;
  CVekFTPConfiguration ftp;
  // Files that could not be read, in words (they were skipped).
  std::vector<std::string> arrProblems;

  // Reads the configuration. `apply`: the reading may change files as the
  // desktop tool's start does (apply the enhancement file, store what the
  // overwrite file imposes); otherwise nothing is written.
  static CVekConfiguredDefaults Load(bool apply);
  // Prints the problems as warnings on standard error.
  void WarnProblems() const;
};

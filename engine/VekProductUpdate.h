#pragma once

#include "engine/VekModelFwd.h"

// The outcome of an update check for one manifest. The installer pointers
// point into the manifest tree and are owned by it; a record is valid only as
// long as that tree lives. Copies share everything.
class CVekProductUpdate {
 public:
  CVekProductUpdate() = default;
  CVekProductUpdate(const CVekProductUpdate&) = default;
  CVekProductUpdate& operator=(const CVekProductUpdate&) = default;
  virtual ~CVekProductUpdate() = default;

  CVekInstallerArray arrDownload;   // to download (not yet present and verified)
  CVekInstallerArray arrInstall;    // to run
  CVekInstallerArray arrUpdate;     // quick list: not installed or older
  CVekInstallerArray arrDowngrade;  // quick list: installed in a newer version
  CVekInstallerArray arrReinstall;  // quick list: installed in exactly this version
  CVekInstallerArray arrAffected;   // everything the update touches (full list)
  CVekUpdateManifest* pManifest = nullptr;  // not owned
};

// The updater. This header currently holds the functions that free manifest
// trees; the check cycle, downloads and installation build on it.
#pragma once

#include "engine/VekModelFwd.h"

class CVekUpdater {
 public:
  // Deletes the part (null is ignored).
  static void FreeMemParts(CVekPart* part);
  // Deletes the installer's parts, frees its prerequisite installers
  // recursively, then deletes the installer. Null is ignored.
  static void FreeMemInstallers(CVekInstaller* installer);
  // Frees the additional components, then the installers, then deletes the
  // component. Null is ignored.
  static void FreeMemComponents(CVekComponent* component);
  // Deletes every non-null manifest of the array. The trees are not freed
  // (their owners free the components first) and the array is not emptied.
  static void ClearUpdateManifests(CVekManifestArray& manifests);
};

#include "engine/VekUpdater.h"

#include "engine/VekComponent.h"
#include "engine/VekInstaller.h"
#include "engine/VekPart.h"
#include "engine/VekUpdateManifest.h"

void CVekUpdater::FreeMemParts(CVekPart* part) { delete part; }

void CVekUpdater::FreeMemInstallers(CVekInstaller* installer) {
  if (!installer) return;
  for (CVekPart* part : installer->GetParts()) FreeMemParts(part);
  for (CVekInstaller* pre : installer->GetPrerequirements().GetComponents()) FreeMemInstallers(pre);
  delete installer;
}

void CVekUpdater::FreeMemComponents(CVekComponent* component) {
  if (!component) return;
  for (CVekComponent* child : component->GetAdditionalComponents()) FreeMemComponents(child);
  for (CVekInstaller* installer : component->GetInstallers()) FreeMemInstallers(installer);
  delete component;
}

void CVekUpdater::ClearUpdateManifests(CVekManifestArray& manifests) {
  for (CVekUpdateManifest* manifest : manifests) delete manifest;
}

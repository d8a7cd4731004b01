/*
 * Frees every top-level component's tree, then empties the manifest for repeat calls.
 */
#include "engine/VekUpdateManifestOwner.h"

#include "engine/VekUpdater.h"

void CVekUpdateManifestOwner::Free() {
  for (CVekComponent* component : m_Manifest.GetProduct().GetComponents()) CVekUpdater::FreeMemComponents(component);
  m_Manifest = CVekUpdateManifest();
}

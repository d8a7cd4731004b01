// How the updater gets its folder synchronisation without knowing it.
//
// The synchronisation lives above the engine (it uses the HTTP access
// library and the file sources), so the engine only declares what it needs
// of it: an object it owns and starts. The program's composition root (the
// tool's start-up, or a test) installs the creator once, before it builds an
// updater with an HTTP wrapper; without a creator such an updater has no
// synchronisation and StartSyncCloud does nothing.
#pragma once

#include <memory>

class CVekUpdater;

class IVekSyncCloud {
 public:
  virtual ~IVekSyncCloud() = default;
  // Starts the synchronisation thread once; later calls do nothing.
  virtual void startSynchronization() = 0;
};

// Builds the synchronisation of `updater` (which owns the result and
// outlives it). Must not call back into the updater's work.
using CVekSyncCloudCreator = std::unique_ptr<IVekSyncCloud> (*)(CVekUpdater& updater);

// Process-wide; any thread (an atomic store). Null removes the creator.
void SetSyncCloudCreator(CVekSyncCloudCreator creator);
CVekSyncCloudCreator GetSyncCloudCreator();

// The observer of an updater. An application derives from it, overrides the
// callbacks it needs (all default to doing nothing) and registers the object
// with CVekUpdater::AddUpdateObserver. Callbacks run on the thread that does
// the work (usually a worker thread of the updater) and are never marshalled
// by the engine: an observer that touches windows hands the notification to
// its user-interface thread itself. The engine never deletes an observer.
#pragma once

#include <cstdint>
#include <string>

#include "engine/VekModelFwd.h"

class CVekUpdater;
class CVekUpdateProgress;
class CVekUpdaterException;

class CVekUpdateObserver {
 public:
  CVekUpdateObserver() = default;
  CVekUpdateObserver(const CVekUpdateObserver&) = default;
  CVekUpdateObserver& operator=(const CVekUpdateObserver&) = default;

  // An update starts downloading installers.
  virtual void OnBeginDownload(CVekUpdater* updater, CVekUpdateProgress* progress) {}
  // An installer is about to be run.
  virtual void OnBeginInstallation(CVekUpdater* updater, CVekUpdateProgress* progress) {}
  // An installer has finished.
  virtual void OnEndInstallation(CVekUpdater* updater, CVekUpdateProgress* progress) {}
  // A check found updates; the records are valid during the call only.
  virtual void OnUpdateAvailable(CVekUpdater* updater, const CVekProductUpdateArray& updates) {}
  // An update run starts.
  virtual void OnBeginUpdate(CVekUpdater* updater) {}
  // Never raised by the engine.
  virtual void OnUpdate(CVekUpdater* updater) {}
  // An update run ends.
  virtual void OnEndUpdate(CVekUpdater* updater) {}
  // Any progress change.
  virtual void OnUpdateProgress(CVekUpdater* updater, CVekUpdateProgress& progress) {}
  // A file source reported an error. Every observer gets the same exception
  // and the same flag; an observer that dealt with the error sets the flag.
  virtual void OnError(CVekUpdater* updater, CVekUpdaterException* exception, bool& handled) {}
  // Manifest analysis starts (1) or ends (0).
  virtual void OnAnalyzeManifest(const int& on) {}
  // Never raised by the engine (the installations page raises it on its own
  // observers).
  virtual void OnDoUpDowngrade(const std::string& manifestPath, const int16_t& option) {}

 protected:
  // Not virtual and not public: the engine never deletes an observer, and
  // nobody may delete one through this base.
  ~CVekUpdateObserver() = default;
};

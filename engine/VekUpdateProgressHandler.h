// What a file source reports back to the updater while it works: progress
// changes and errors. The updater implements it and forwards both to its
// observers. Called on the thread that does the work.
#pragma once

class CVekUpdateProgress;
class CVekUpdaterException;

class CVekUpdateProgressHandler {
 public:
  virtual ~CVekUpdateProgressHandler() = default;
  // The record changed; `progress` may be null (then nothing is reported).
  virtual void OnProgessUpdate(CVekUpdateProgress* progress) = 0;
  // An error occurred. `handled` is false on entry; whoever deals with the
  // error (shows or logs it) sets it to true.
  virtual void OnError(CVekUpdaterException* exception, bool& handled) = 0;
};

// Abstract base of the transfer wrappers (HTTP, storage service, FTP).
// Contract for implementations: the rates may be read from any thread while a
// transfer runs on another (the desktop application's rate display does so).
#pragma once

class CVekWrapper {
 public:
  CVekWrapper() = default;
  CVekWrapper(const CVekWrapper&) = default;
  CVekWrapper& operator=(const CVekWrapper&) = default;
  virtual ~CVekWrapper() = default;

  // The rate of the last (or running) download, in bytes per second.
  virtual unsigned long GetDownloadRate() = 0;
  // The rate of the last (or running) upload, in bytes per second.
  virtual unsigned long GetUploadRate() = 0;
};

// Callbacks of a running transfer. A wrapper or file source calls them on the
// thread that performs the transfer; every callback defaults to doing
// nothing. Paths are UTF-8 and never null when a wrapper of this system calls;
// implementations read a null path as empty.
//
// `abort`: a callee that stores true stops the running transfer.
// `skip`: the wrappers pass null when they announce a transfer; a non-null
// flag set to true skips that item.
#pragma once

class CVekFileProgress {
 public:
  CVekFileProgress() = default;
  CVekFileProgress(const CVekFileProgress&) = default;
  CVekFileProgress& operator=(const CVekFileProgress&) = default;
  virtual ~CVekFileProgress() = default;

  // Percent of the running transfer done (0 to 100).
  virtual void PercentDone(long percent, bool* abort) {}
  // Asked regularly during a transfer.
  virtual void AbortCheck(bool* abort) {}
  // The data port of an FTP transfer.
  virtual void DataPort(int port) {}
  virtual void BeginDownloadFile(const char* path, bool* skip) {}
  // `bytes`: the number of bytes transferred.
  virtual void EndDownloadFile(const char* path, unsigned long bytes) {}
  virtual void VerifyDownloadDir(const char* path, bool* skip) {}
  virtual void BeginUploadFile(const char* path, bool* skip) {}
  virtual void EndUploadFile(const char* path, unsigned long bytes) {}
  virtual void VerifyUploadDir(const char* path, bool* skip) {}
  virtual void VerifyDeleteDir(const char* path, bool* skip) {}
  virtual void VerifyDeleteFile(const char* path, bool* skip) {}
  // Before and after a connection test of a file source.
  virtual void BeginTestconnection() {}
  virtual void EndTestconnection(bool success) {}
};

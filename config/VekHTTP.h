// CVekHTTP: the HTTP transfer holder of the settings root. It owns one HTTP
// configuration and the wrapper that uses it: the server-script wrapper
// (CVekHTTPWrapper) or, for a storage web service, the storage wrapper
// (CVekHTTPS3Wrapper) behind the same interface. The root builds it from
// the selected HTTP server and proxy profile. Used on the thread that owns
// the root.
#pragma once

class CVekHTTPConfiguration;
class CVekHTTPWrapper;

class CVekHTTP {
 public:
  // `storageService` true: a storage wrapper, else a server-script wrapper;
  // either gets a default configuration.
  explicit CVekHTTP(bool storageService);
  // Deletes the wrapper, then the configuration.
  virtual ~CVekHTTP();
  // Not copyable: a copy would share the two owned objects, and the second
  // destructor would delete them again.
  CVekHTTP(const CVekHTTP&) = delete;
  CVekHTTP& operator=(const CVekHTTP&) = delete;

  // Takes ownership of `configuration`, deletes the one held before and
  // hands the new one to the wrapper (which keeps its own copy). A null
  // pointer or the configuration already held changes nothing.
  void SetConfiguration(CVekHTTPConfiguration* configuration);
  CVekHTTPConfiguration* GetHTTPConfiguration() const { return m_pHTTPConfiguration; }

  CVekHTTPWrapper* GetHTTPWrapper() const { return m_pHTTPWrapper; }
  // Takes ownership of the HTTP wrapper `wrapper` (null allowed; the name is
  // the one callers use) and deletes the one held before; the held
  // configuration is handed to the new wrapper.
  void SetFTPWrapper(CVekHTTPWrapper* wrapper);

 private:
  CVekHTTPConfiguration* m_pHTTPConfiguration = nullptr;
  CVekHTTPWrapper* m_pHTTPWrapper = nullptr;
};

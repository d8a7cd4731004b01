// CVekFTP: the FTP transfer holder of the settings root. It owns one FTP
// configuration and the FTP wrapper that uses it; the root builds it from
// the selected FTP server and proxy profile. Used on the thread that owns
// the root.
#pragma once

class CVekFTPConfiguration;
class CVekFTPWrapper;

class CVekFTP {
 public:
  // A default configuration, handed to a new wrapper.
  CVekFTP();
  // Deletes the wrapper, then the configuration.
  virtual ~CVekFTP();
  // Not copyable: a copy would share the two owned objects, and the second
  // destructor would delete them again.
  CVekFTP(const CVekFTP&) = delete;
  CVekFTP& operator=(const CVekFTP&) = delete;

  // Takes ownership of `configuration`, deletes the one held before and
  // hands the new one to the wrapper (which keeps its own copy). A null
  // pointer or the configuration already held changes nothing.
  void SetConfiguration(CVekFTPConfiguration* configuration);
  CVekFTPConfiguration* GetConfiguration() const { return m_pConfiguration; }

  CVekFTPWrapper* GetFTPWrapper() const { return m_pFTPWrapper; }
  // Takes ownership of `wrapper` (null allowed) and deletes the one held
  // before; the held configuration is handed to the new wrapper.
  void SetFTPWrapper(CVekFTPWrapper* wrapper);

 private:
  CVekFTPConfiguration* m_pConfiguration = nullptr;
  CVekFTPWrapper* m_pFTPWrapper = nullptr;
};

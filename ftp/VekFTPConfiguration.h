// CVekFTPConfiguration: everything the FTP access library needs to reach one
// FTP server (host, port, credentials) on top of the proxy and SOCKS settings
// of CVekConnectionConfiguration.
//
// A plain value: copying copies the base and every field; no setter checks or
// normalises its value. The wrapper keeps its own copy; a configuration handed
// to it stays the caller's. Used by one thread at a time.
#pragma once

#include <string>

#include "transfer_interface/VekConnectionConfiguration.h"

class CVekFTPConfiguration : public CVekConnectionConfiguration {
 public:
  // Every text empty, the port 0 (the FTP default port 21 is used for it),
  // IdleTimeout 0.
  CVekFTPConfiguration();
  CVekFTPConfiguration(const CVekFTPConfiguration& other);
  CVekFTPConfiguration& operator=(const CVekFTPConfiguration& other);
  virtual ~CVekFTPConfiguration();

  // The login of the FTP server itself (through an FTP proxy: the user and
  // password on the real server; the proxy's own login is the proxy fields).
  const std::string& GetFTPUsername() const;
  void SetFTPUsername(const std::string& username);
  const std::string& GetFTPPassword() const;
  void SetFTPPassword(const std::string& password);
  // 0 or less: port 21.
  int GetFTPPort() const;
  void SetFTPPort(int port);
  // A host name or IP address (IPv6 with or without brackets).
  const std::string& GetFTPHostname() const;
  void SetFTPHostname(const std::string& hostname);
  // Stored and copied for the settings; the wrapper derives its own idle
  // time-outs and never reads it.
  const long& GetIdleTimeout() const;
  void SetIdleTimeout(const long& idleTimeout);

 private:
  std::string m_strFTPUsername;
  std::string m_strFTPPassword;
  int m_nFTPPort;
  std::string m_strFTPHostname;
  long m_lIdleTimeout;
};

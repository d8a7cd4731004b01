// VekFileProgressInterface: the three base classes shared by every transfer
// library (HTTP, FTP) and the update engine.
//
//   CVekConnectionConfiguration  proxy and SOCKS settings; the FTP and HTTP
//                                configurations derive from it. Wrappers own
//                                a copy of the configuration they are given.
//   CVekWrapper                  abstract base of the transfer wrappers: the
//                                last measured transfer rates.
//   CVekFileProgress             callbacks a wrapper or file source calls
//                                while it transfers (VekFileProgress.h).
//
// None of the classes holds a lock; an object is used by one thread at a time
// (the thread that runs the transfer), and a configuration is copied before it
// is handed to another thread.
#pragma once

#include <string>

class CVekConnectionConfiguration {
 public:
  // Every number is 0, every flag false and every text empty.
  CVekConnectionConfiguration();
  CVekConnectionConfiguration(const CVekConnectionConfiguration&) = default;
  CVekConnectionConfiguration& operator=(const CVekConnectionConfiguration&) = default;
  virtual ~CVekConnectionConfiguration();

  // 1 when the proxy server below is to be used, 0 otherwise.
  int GetUseProxy() const;
  void SetUseProxy(int useProxy);
  // True when the system proxy (the https_proxy/http_proxy environment) is to
  // be used instead of the proxy fields.
  bool GetUseIEProxy() const;
  void SetUseIEProxy(bool useIEProxy);
  // The FTP proxy login method (1 to 6); only the FTP wrapper reads it.
  long GetProxyMode() const;
  void SetProxyMode(long proxyMode);

  const std::string& GetProxyHostname() const;
  void SetProxyHostname(const std::string& hostname);
  const std::string& GetProxyUsername() const;
  void SetProxyUsername(const std::string& username);
  const std::string& GetProxyPassword() const;
  void SetProxyPassword(const std::string& password);
  int GetProxyPort() const;
  void SetProxyPort(int port);

  const std::string& GetSocksHostname() const;
  void SetSocksHostname(const std::string& hostname);
  const std::string& GetSocksUsername() const;
  void SetSocksUsername(const std::string& username);
  const std::string& GetSocksPassword() const;
  void SetSocksPassword(const std::string& password);
  int GetSocksPort() const;
  void SetSocksPort(int port);
  // 4 or 5; any other value means no SOCKS proxy.
  int GetSocksVersion() const;
  void SetSocksVersion(int version);

  // Non-zero: FTP passive mode.
  int IsPassive() const;
  void SetPassive(int passive);

  // Empties every proxy and SOCKS field: the use-proxy and system-proxy
  // switches, the login method, host names, user names, passwords, ports and
  // the SOCKS version. The passive flag is not a proxy setting and stays.
  void clearProxySettings();

 private:
  int m_nUseProxy;
  bool m_bUseIEProxy;
  long m_lProxyMode;
  std::string m_strProxyHostname;
  std::string m_strProxyUsername;
  std::string m_strProxyPassword;
  int m_nProxyPort;
  std::string m_strSocksHostname;
  std::string m_strSocksUsername;
  std::string m_strSocksPassword;
  int m_nSocksPort;
  int m_nSocksVersion;
  int m_nPassive;
};

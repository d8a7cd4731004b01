// One named proxy/SOCKS connection profile of the FTP or HTTP connection
// settings. Plain value type; every reader of the configuration files sets
// every field. Passwords are held as plain text in memory only: they are
// never logged or printed by the code that owns this object.
#pragma once

#include <string>

class CVekConfiguration {
 public:
  CVekConfiguration() = default;
  CVekConfiguration(const CVekConfiguration&) = default;
  CVekConfiguration& operator=(const CVekConfiguration&) = default;

  const int& GetUseIEProxy() const { return m_iUseIEProxy; }
  void SetUseIEProxy(const int& value) { m_iUseIEProxy = value; }
  const std::string& GetConfigurationname() const { return m_strConfigurationname; }
  void SetConfigurationname(const std::string& value) { m_strConfigurationname = value; }
  const int& GetUseProxy() const { return m_iUseProxy; }
  void SetUseProxy(const int& value) { m_iUseProxy = value; }
  const std::string& GetProxyHost() const { return m_strProxyHost; }
  void SetProxyHost(const std::string& value) { m_strProxyHost = value; }
  const std::string& GetProxyUsername() const { return m_strProxyUsername; }
  void SetProxyUsername(const std::string& value) { m_strProxyUsername = value; }
  const std::string& GetProxyPassword() const { return m_strProxyPassword; }
  void SetProxyPassword(const std::string& value) { m_strProxyPassword = value; }
  // Decimal text, as the configuration file holds it.
  const std::string& GetProxyPort() const { return m_strProxyPort; }
  void SetProxyPort(const std::string& value) { m_strProxyPort = value; }
  // Passed on unchanged as the connection's proxy mode.
  const unsigned int& GetProxyType() const { return m_uProxyType; }
  void SetProxyType(const unsigned int& value) { m_uProxyType = value; }
  const unsigned short& GetSocksVersion() const { return m_usSocksVersion; }
  void SetSocksVersion(const unsigned short& value) { m_usSocksVersion = value; }
  const std::string& GetSocksHost() const { return m_strSocksHost; }
  void SetSocksHost(const std::string& value) { m_strSocksHost = value; }
  const std::string& GetSocksUsername() const { return m_strSocksUsername; }
  void SetSocksUsername(const std::string& value) { m_strSocksUsername = value; }
  const std::string& GetSocksPassword() const { return m_strSocksPassword; }
  void SetSocksPassword(const std::string& value) { m_strSocksPassword = value; }
  const unsigned int& GetSocksPort() const { return m_uSocksPort; }
  void SetSocksPort(const unsigned int& value) { m_uSocksPort = value; }

  // True when `other` holds the same thirteen fields (strings compared
  // exactly, case-sensitive); false for null.
  bool Compare(const CVekConfiguration* other) const;

 private:
  // The numbers start at 0 rather than undefined, so a profile that no
  // reader filled still compares and copies deterministically.
  int m_iUseIEProxy = 0;
  std::string m_strConfigurationname;
  int m_iUseProxy = 0;
  std::string m_strProxyHost;
  std::string m_strProxyUsername;
  std::string m_strProxyPassword;
  std::string m_strProxyPort;
  unsigned int m_uProxyType = 0;
  unsigned short m_usSocksVersion = 0;
  std::string m_strSocksHost;
  std::string m_strSocksUsername;
  std::string m_strSocksPassword;
  unsigned int m_uSocksPort = 0;
};

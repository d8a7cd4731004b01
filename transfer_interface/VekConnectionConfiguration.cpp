/*
 * Holds a connection's proxy, SOCKS and passive-mode settings as plain values. The getters and
 * setters store and return them unchanged, with no validation or range checks. Strings are
 * returned by const reference, so a returned reference shows later setter or clearProxySettings
 * changes on the same object. clearProxySettings puts the proxy and SOCKS part back to the
 * constructor's state.
 */
#include "transfer_interface/VekConnectionConfiguration.h"

// Starts with every number at zero, every flag false and every string empty: no proxy, no SOCKS,
// and passive mode 0.
CVekConnectionConfiguration::CVekConnectionConfiguration()
    : m_nUseProxy(0),
      m_bUseIEProxy(false),
      m_lProxyMode(0),
      m_nProxyPort(0),
      m_nSocksPort(0),
      m_nSocksVersion(0),
      m_nPassive(0) {}

CVekConnectionConfiguration::~CVekConnectionConfiguration() = default;

// The use-proxy setting is an int rather than a bool, so any value passed to the setter is kept as
// given.
int CVekConnectionConfiguration::GetUseProxy() const { return m_nUseProxy; }
void CVekConnectionConfiguration::SetUseProxy(int useProxy) { m_nUseProxy = useProxy; }
bool CVekConnectionConfiguration::GetUseIEProxy() const { return m_bUseIEProxy; }
void CVekConnectionConfiguration::SetUseIEProxy(bool useIEProxy) { m_bUseIEProxy = useIEProxy; }
long CVekConnectionConfiguration::GetProxyMode() const { return m_lProxyMode; }
void CVekConnectionConfiguration::SetProxyMode(long proxyMode) { m_lProxyMode = proxyMode; }

const std::string& CVekConnectionConfiguration::GetProxyHostname() const { return m_strProxyHostname; }
void CVekConnectionConfiguration::SetProxyHostname(const std::string& hostname) { m_strProxyHostname = hostname; }
const std::string& CVekConnectionConfiguration::GetProxyUsername() const { return m_strProxyUsername; }
void CVekConnectionConfiguration::SetProxyUsername(const std::string& username) { m_strProxyUsername = username; }
const std::string& CVekConnectionConfiguration::GetProxyPassword() const { return m_strProxyPassword; }
void CVekConnectionConfiguration::SetProxyPassword(const std::string& password) { m_strProxyPassword = password; }
int CVekConnectionConfiguration::GetProxyPort() const { return m_nProxyPort; }
void CVekConnectionConfiguration::SetProxyPort(int port) { m_nProxyPort = port; }

const std::string& CVekConnectionConfiguration::GetSocksHostname() const { return m_strSocksHostname; }
void CVekConnectionConfiguration::SetSocksHostname(const std::string& hostname) { m_strSocksHostname = hostname; }
const std::string& CVekConnectionConfiguration::GetSocksUsername() const { return m_strSocksUsername; }
void CVekConnectionConfiguration::SetSocksUsername(const std::string& username) { m_strSocksUsername = username; }
const std::string& CVekConnectionConfiguration::GetSocksPassword() const { return m_strSocksPassword; }
void CVekConnectionConfiguration::SetSocksPassword(const std::string& password) { m_strSocksPassword = password; }
int CVekConnectionConfiguration::GetSocksPort() const { return m_nSocksPort; }
void CVekConnectionConfiguration::SetSocksPort(int port) { m_nSocksPort = port; }
int CVekConnectionConfiguration::GetSocksVersion() const { return m_nSocksVersion; }
void CVekConnectionConfiguration::SetSocksVersion(int version) { m_nSocksVersion = version; }

// Returns the stored int, not a bool; callers compare it as given.
int CVekConnectionConfiguration::IsPassive() const { return m_nPassive; }
void CVekConnectionConfiguration::SetPassive(int passive) { m_nPassive = passive; }

// Resets everything the constructor sets except m_nPassive, so the passive-mode choice survives
// clearing the proxy settings.
void CVekConnectionConfiguration::clearProxySettings() {
  m_nUseProxy = 0;
  m_bUseIEProxy = false;
  m_lProxyMode = 0;
  m_strProxyHostname.clear();
  m_strProxyUsername.clear();
  m_strProxyPassword.clear();
  m_nProxyPort = 0;
  m_strSocksHostname.clear();
  m_strSocksUsername.clear();
  m_strSocksPassword.clear();
  m_nSocksPort = 0;
  m_nSocksVersion = 0;
}

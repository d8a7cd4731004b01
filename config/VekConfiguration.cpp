/*
 * Compares two connection configurations by name and by their proxy and SOCKS settings.
 */
#include "config/VekConfiguration.h"

// A null other is unequal; otherwise all thirteen fields must match, and strings are compared by
// value.
bool CVekConfiguration::Compare(const CVekConfiguration* other) const {
  if (other == nullptr) return false;
  return m_iUseIEProxy == other->m_iUseIEProxy &&
         m_strConfigurationname == other->m_strConfigurationname &&
         m_iUseProxy == other->m_iUseProxy && m_strProxyHost == other->m_strProxyHost &&
         m_strProxyUsername == other->m_strProxyUsername &&
         m_strProxyPassword == other->m_strProxyPassword &&
         m_strProxyPort == other->m_strProxyPort && m_uProxyType == other->m_uProxyType &&
         m_usSocksVersion == other->m_usSocksVersion && m_strSocksHost == other->m_strSocksHost &&
         m_strSocksUsername == other->m_strSocksUsername &&
         m_strSocksPassword == other->m_strSocksPassword && m_uSocksPort == other->m_uSocksPort;
}

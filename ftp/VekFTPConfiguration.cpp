/*
 * Holds the host, port, login and idle time-out of one FTP server beside the inherited connection
 * settings. Each getter returns the stored field and each setter overwrites it as given, so copy
 * and assignment come from the defaulted members.
 */
#include "ftp/VekFTPConfiguration.h"

// Only the two numeric fields need a start value here; the strings begin empty on their own.
CVekFTPConfiguration::CVekFTPConfiguration() : m_nFTPPort(0), m_lIdleTimeout(0) {}

CVekFTPConfiguration::CVekFTPConfiguration(const CVekFTPConfiguration& other) = default;

CVekFTPConfiguration& CVekFTPConfiguration::operator=(const CVekFTPConfiguration& other) = default;

CVekFTPConfiguration::~CVekFTPConfiguration() = default;

const std::string& CVekFTPConfiguration::GetFTPUsername() const { return m_strFTPUsername; }
void CVekFTPConfiguration::SetFTPUsername(const std::string& username) { m_strFTPUsername = username; }
const std::string& CVekFTPConfiguration::GetFTPPassword() const { return m_strFTPPassword; }
void CVekFTPConfiguration::SetFTPPassword(const std::string& password) { m_strFTPPassword = password; }
int CVekFTPConfiguration::GetFTPPort() const { return m_nFTPPort; }
void CVekFTPConfiguration::SetFTPPort(int port) { m_nFTPPort = port; }
const std::string& CVekFTPConfiguration::GetFTPHostname() const { return m_strFTPHostname; }
void CVekFTPConfiguration::SetFTPHostname(const std::string& hostname) { m_strFTPHostname = hostname; }
const long& CVekFTPConfiguration::GetIdleTimeout() const { return m_lIdleTimeout; }
void CVekFTPConfiguration::SetIdleTimeout(const long& idleTimeout) { m_lIdleTimeout = idleTimeout; }

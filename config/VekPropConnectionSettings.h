// The server and proxy-profile lists of one transfer kind; the settings
// root holds one for FTP and one for HTTP. The selections are indexes into
// the lists and are not checked here: whoever uses the selected entry
// checks the index.
#pragma once

#include <vector>

#include "config/VekConfiguration.h"
#include "config/VekServer.h"

using CVekServerArray = std::vector<CVekServer>;
using CVekConfigurationArray = std::vector<CVekConfiguration>;

class CVekPropConnectionSettings {
 public:
  CVekPropConnectionSettings() = default;
  CVekPropConnectionSettings(const CVekPropConnectionSettings&) = default;
  CVekPropConnectionSettings& operator=(const CVekPropConnectionSettings&) = default;
  virtual ~CVekPropConnectionSettings() = default;

  const short& GetServerSelection() const { return m_sServerSelection; }
  void SetServerSelection(const short& value) { m_sServerSelection = value; }
  const short& GetConfigurationSelection() const { return m_sConfigurationSelection; }
  void SetConfigurationSelection(const short& value) { m_sConfigurationSelection = value; }
  CVekServerArray& GetServer() { return m_arrServer; }
  const CVekServerArray& GetServer() const { return m_arrServer; }
  void SetServer(const CVekServerArray& servers) { m_arrServer = servers; }
  CVekConfigurationArray& GetConfigurations() { return m_arrConfigurations; }
  const CVekConfigurationArray& GetConfigurations() const { return m_arrConfigurations; }
  void SetConfigurations(const CVekConfigurationArray& configurations) {
    m_arrConfigurations = configurations;
  }

  // True when both selections are equal and both lists hold pairwise equal
  // entries in the same order (CVekServer::Compare, CVekConfiguration::Compare);
  // false for null.
  bool Compare(const CVekPropConnectionSettings* other) const;

 private:
  short m_sServerSelection = 0;
  CVekServerArray m_arrServer;
  short m_sConfigurationSelection = 0;
  CVekConfigurationArray m_arrConfigurations;
};

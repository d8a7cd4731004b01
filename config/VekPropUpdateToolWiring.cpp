// The transfer holders of the settings root: mapping the selected server and
// proxy profile onto the FTP and HTTP configurations, and the log header.
#include <memory>
#include <optional>

#include "config/VekFTP.h"
#include "config/VekHTTP.h"
#include "config/VekPropUpdateTool.h"
#include "ftp/VekFTPConfiguration.h"
#include "http/VekHTTPConfiguration.h"
#include "platform/strings.h"

namespace {

// The port a text names; 0 for anything but a whole number from 0 to 65535.
int PortFromText(const std::string& text) {
  const std::optional<int32_t> value = vek::platform::ParseInt32(text);
  if (!value || *value < 0 || *value > 65535) return 0;
  return *value;
}

int PortFromNumber(unsigned int value) { return value > 65535 ? 0 : static_cast<int>(value); }

// The selected server and proxy profile of a group. False when there is no
// server, or a selection lies outside its list; `profile` stays null for
// an empty profile list (no proxy).
bool SelectedEntries(const CVekPropConnectionSettings* group, const CVekServer*& server,
                     const CVekConfiguration*& profile) {
  server = nullptr;
  profile = nullptr;
  if (group == nullptr) return false;
  const short serverIndex = group->GetServerSelection();
  if (serverIndex < 0 || static_cast<size_t>(serverIndex) >= group->GetServer().size()) return false;
  const CVekConfigurationArray& profiles = group->GetConfigurations();
  if (!profiles.empty()) {
    const short profileIndex = group->GetConfigurationSelection();
    if (profileIndex < 0 || static_cast<size_t>(profileIndex) >= profiles.size()) return false;
    profile = &profiles[static_cast<size_t>(profileIndex)];
  }
  server = &group->GetServer()[static_cast<size_t>(serverIndex)];
  return true;
}

// The proxy and SOCKS settings every transfer kind takes from a profile.
void MapProxy(const CVekConfiguration& p, CVekConnectionConfiguration& c) {
  c.SetProxyHostname(p.GetProxyHost());
  c.SetProxyPassword(p.GetProxyPassword());
  c.SetProxyPort(PortFromText(p.GetProxyPort()));
  c.SetProxyUsername(p.GetProxyUsername());
  c.SetProxyMode(static_cast<long>(p.GetProxyType()));
  c.SetUseProxy(p.GetUseProxy());
  c.SetSocksHostname(p.GetSocksHost());
  c.SetSocksUsername(p.GetSocksUsername());
  c.SetSocksPort(PortFromNumber(p.GetSocksPort()));
  c.SetSocksPassword(p.GetSocksPassword());
  c.SetSocksVersion(p.GetSocksVersion());
}

// A host or port text as it may appear in the log: a login written before
// an "@" is left out, and control characters cannot start a forged line.
std::string LogSafe(const std::string& text) {
  const size_t at = text.rfind('@');
  std::string out = at == std::string::npos ? text : text.substr(at + 1);
  for (char& ch : out)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '?';
  return out;
}

}  // namespace

void CVekPropUpdateTool::CVekHolderDeleter::operator()(CVekFTP* holder) const { delete holder; }
void CVekPropUpdateTool::CVekHolderDeleter::operator()(CVekHTTP* holder) const { delete holder; }

CVekFTPConfiguration* CVekPropUpdateTool::GetFTPConfiguration() const {
  return m_pFTP ? m_pFTP->GetConfiguration() : nullptr;
}

CVekHTTPConfiguration* CVekPropUpdateTool::GetHTTPConfiguration() const {
  return m_pHTTP ? m_pHTTP->GetHTTPConfiguration() : nullptr;
}

bool CVekPropUpdateTool::MapFTPConfiguration(CVekFTPConfiguration& configuration) const {
  const CVekServer* server = nullptr;
  const CVekConfiguration* profile = nullptr;
  if (!SelectedEntries(m_pPropConnectionSettings, server, profile)) return false;
  configuration.SetFTPHostname(server->GetHostname());
  configuration.SetFTPPassword(server->GetPassword());
  configuration.SetFTPPort(PortFromText(server->GetPort()));
  configuration.SetFTPUsername(server->GetUsername());
  // The FTP wrapper has no use for the system proxy: UseIEProxy stays off.
  if (profile != nullptr) MapProxy(*profile, configuration);
  return true;
}

bool CVekPropUpdateTool::MapHTTPConfiguration(CVekHTTPConfiguration& configuration) const {
  const CVekServer* server = nullptr;
  const CVekConfiguration* profile = nullptr;
  if (!SelectedEntries(m_pPropConnectionSettingsHTTP, server, profile)) return false;
  configuration.SetAccessKeyID(server->GetAccessKeyID());
  configuration.SetSecretAccessKey(server->GetSecretAccessKey());
  configuration.SetBucket(server->GetBucket());
  configuration.SetFolder(server->GetFolder());
  configuration.SetHostPath(server->GetHostPath());
  configuration.SetDefaultNamespace(server->GetDefaultNamespace());
  configuration.SetIsAmazonS3(server->GetIsAmazonS3());
  configuration.SetDomain(server->GetHostname());
  configuration.SetPW(server->GetPassword());
  configuration.SetLogin(server->GetUsername());
  configuration.SetRootVz(server->GetRootVZ());
  configuration.SetPort(server->GetPort());
  if (profile != nullptr) {
    MapProxy(*profile, configuration);
    configuration.SetUseIEProxy(profile->GetUseIEProxy() != 0);
  }
  return true;
}

bool CVekPropUpdateTool::SetFTPConfiguration() {
  auto configuration = std::make_unique<CVekFTPConfiguration>();
  if (!MapFTPConfiguration(*configuration)) return false;
  std::unique_ptr<CVekFTP, CVekHolderDeleter> holder(new CVekFTP);
  holder->SetConfiguration(configuration.release());
  m_pFTP = std::move(holder);
  return true;
}

bool CVekPropUpdateTool::SetHTTPConfiguration() {
  auto configuration = std::make_unique<CVekHTTPConfiguration>();
  if (!MapHTTPConfiguration(*configuration)) return false;
  // A storage-service server gets the storage wrapper.
  std::unique_ptr<CVekHTTP, CVekHolderDeleter> holder(new CVekHTTP(configuration->GetIsAmazonS3()));
  holder->SetConfiguration(configuration.release());
  m_pHTTP = std::move(holder);
  return true;
}

std::string CVekPropUpdateTool::prepairLogger(const CVekPropConnectionSettings& group) const {
  std::string text = "Server-Selection " + std::to_string(group.GetServerSelection()) + "\n";
  const short index = group.GetConfigurationSelection();
  const CVekConfigurationArray& profiles = group.GetConfigurations();
  if (index < 0 || static_cast<size_t>(index) >= profiles.size()) return text;
  const CVekConfiguration& p = profiles[static_cast<size_t>(index)];
  const unsigned int socks = p.GetSocksVersion();
  text += "Socks-Version " + std::to_string(socks) + "\n";
  // Versions 4 and 5 log the proxy fields, not the SOCKS host.
  if (socks == 4 || socks == 5 || (socks == 0 && p.GetProxyType() != 0)) {
    text += "Proxy-Host: " + LogSafe(p.GetProxyHost()) + "\n";
    text += "Proxy-Port: " + LogSafe(p.GetProxyPort()) + "\n";
  }
  if (socks == 0 && p.GetProxyType() != 0)
    text += "Proxy-Method: " + std::to_string(static_cast<int>(p.GetProxyType())) + "\n";
  return text;
}

std::string CVekPropUpdateTool::BuildLogHeader() const {
  if (m_pPropInstallerSettings == nullptr) return {};
  const std::string& distribution = m_pPropInstallerSettings->GetDistribution();
  const CVekPropConnectionSettings* group = nullptr;
  if (distribution == "WEB")
    group = m_pPropConnectionSettings;
  else if (distribution == "HTTP")
    group = m_pPropConnectionSettingsHTTP;
  return group != nullptr ? prepairLogger(*group) : std::string();
}

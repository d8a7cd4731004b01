#include "config/VekConfigurationReader.h"

#include <cctype>
#include <climits>
#include <memory>
#include <optional>
#include <vector>

#include "config/VekPropUpdateTool.h"
#include "engine/VekFTPChecksum.h"
#include "engine/VekUpdateUtils.h"
#include "platform/paths.h"
#include "platform/files.h"
#include "platform/xml.h"

namespace {

using vek::platform::CVekXmlDocument;
using vek::platform::CVekXmlNode;

const char kManifestFolder[] = "/Manifestfiles/";

// Leading blanks, an optional sign and the leading digits; 0 for text that
// does not start with a number. Saturates instead of overflowing.
long long ParseDecimal(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > INT_MAX) {
      value = static_cast<long long>(INT_MAX) + 1;
      break;
    }
  }
  value = negative ? -value : value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return value;
}

// Text of the first element of that name anywhere in the document, "" when
// there is none.
std::string SingleValue(CVekXmlDocument& doc, const std::string& name) {
  CVekXmlNode node = doc.SelectSingleNode("//" + name);
  return node ? node.GetText() : std::string();
}

// The child of that name directly under `parent` (first match).
std::optional<std::string> Child(const CVekXmlNode& parent, const std::string& name) {
  CVekXmlNode node = parent.SelectSingleNode(name);
  if (!node) return std::nullopt;
  return node.GetText();
}

// A proxy profile; nullopt when a mandatory child is missing.
std::optional<CVekConfiguration> ReadProfile(const CVekXmlNode& element) {
  static const char* const kMandatory[] = {
      "Configurationname", "UseProxy",      "ProxyHost",    "ProxyUsername", "ProxyPassword",
      "ProxyPort",         "ProxyType",     "SocksVersion", "SocksHost",     "SocksUsername",
      "SocksPassword",     "SocksPort"};
  std::vector<std::string> v;
  for (const char* name : kMandatory) {
    std::optional<std::string> text = Child(element, name);
    if (!text) return std::nullopt;
    v.push_back(std::move(*text));
  }
  CVekConfiguration p;
  p.SetConfigurationname(v[0]);
  p.SetUseProxy(v[1] == "yes" ? 1 : 0);
  p.SetProxyHost(v[2]);
  p.SetProxyUsername(v[3]);
  p.SetProxyPassword(v[4]);
  p.SetProxyPort(v[5]);
  p.SetProxyType(static_cast<unsigned int>(ParseDecimal(v[6])));
  p.SetSocksVersion(static_cast<unsigned short>(ParseDecimal(v[7])));
  p.SetSocksHost(v[8]);
  p.SetSocksUsername(v[9]);
  p.SetSocksPassword(v[10]);
  p.SetSocksPort(static_cast<unsigned int>(ParseDecimal(v[11])));
  // The system proxy wins over a configured one.
  if (Child(element, "UseIEProxy").value_or("") == "yes") {
    p.SetUseIEProxy(1);
    p.SetUseProxy(0);
  } else {
    p.SetUseIEProxy(0);
  }
  return p;
}

// An FTP server; nullopt when a mandatory child is missing.
std::optional<CVekServer> ReadFtpServer(const CVekXmlNode& element) {
  static const char* const kMandatory[] = {"Servername", "FTPHost", "FTPUsername", "FTPPassword",
                                           "FTPPort"};
  std::vector<std::string> v;
  for (const char* name : kMandatory) {
    std::optional<std::string> text = Child(element, name);
    if (!text) return std::nullopt;
    v.push_back(std::move(*text));
  }
  CVekServer s;
  s.SetServername(v[0]);
  s.SetHostname(v[1]);
  s.SetUsername(v[2]);
  s.SetPassword(v[3]);
  s.SetPort(v[4]);
  return s;
}

// An HTTP server or storage service; every child is optional.
CVekServer ReadHttpServer(const CVekXmlNode& element) {
  auto text = [&](const char* name) { return Child(element, name).value_or(""); };
  CVekServer s;
  s.SetServername(text("Servername"));
  s.SetHostname(text("Domain"));
  s.SetUsername(text("Username"));
  s.SetPassword(text("Password"));
  s.SetPort(text("Port"));
  s.SetRootVz(text("RootVZ"));
  s.SetHostPath(text("HostPath"));
  s.SetFolder(text("Folder"));
  s.SetBucket(text("Bucket"));
  s.SetAccessKeyID(text("AccessKeyID"));
  s.SetSecretAccessKey(text("SecretAccessKey"));
  s.SetIsAmazonS3(text("isAmazonS3") == "yes");
  s.SetDefaultNamespace(text("DefaultNameSpace"));
  return s;
}

bool ReadProfiles(CVekXmlDocument& doc, const char* xpath, CVekConfigurationArray& out) {
  std::vector<CVekXmlNode> nodes;
  doc.SelectNodes(xpath, nodes);
  for (const CVekXmlNode& node : nodes) {
    std::optional<CVekConfiguration> profile = ReadProfile(node);
    if (!profile) return false;
    out.push_back(std::move(*profile));
  }
  return true;
}

CVekStringArray ReadLanguages(CVekXmlDocument& doc, const char* xpath) {
  std::vector<CVekXmlNode> nodes;
  doc.SelectNodes(xpath, nodes);
  CVekStringArray languages;
  for (const CVekXmlNode& node : nodes) languages.push_back(node.GetText());
  return languages;
}

// Placeholders that stand for no path at all.
bool IsNoPath(const std::string& text) { return text.empty() || text == " " || text == "<auto>"; }

void InstallInstallationOptions(CVekPropInstallerSettings& s, const std::string& text) {
  if (text.empty()) return;
  switch (ParseDecimal(text)) {
    case 0: s.SetDownloadOnly(0, 2); s.SetAUTOInstallation(0, 2); break;
    case 1: s.SetDownloadOnly(1, 2); s.SetAUTOInstallation(0, 2); break;
    case 2: s.SetDownloadOnly(0, 2); s.SetAUTOInstallation(1, 2); break;
    default: break;  // 3 is the overwrite file's; anything else changes nothing
  }
}

}  // namespace

int CVekXmlConfigurationReader::Read(CVekPropUpdateTool& root) {
  auto ftp = std::make_unique<CVekPropConnectionSettings>();
  auto http = std::make_unique<CVekPropConnectionSettings>();
  auto installer = std::make_unique<CVekPropInstallerSettings>();

  if (!vek::platform::FileExists(m_strFilename)) return kReadNoFile;
  CVekXmlDocument doc;
  if (!doc.LoadFile(m_strFilename)) {
    vek::platform::RemoveFile(m_strFilename);
    return kReadLoadFailed;
  }

  if (!ReadProfiles(doc, "//Configurations/Configuration", ftp->GetConfigurations()) ||
      !ReadProfiles(doc, "//Configurations/HTTP-Configuration", http->GetConfigurations()))
    return kReadIncomplete;

  ftp->SetServerSelection(static_cast<short>(ParseDecimal(SingleValue(doc, "SelectedServer"))));
  ftp->SetConfigurationSelection(
      static_cast<short>(ParseDecimal(SingleValue(doc, "SelectedConfiguration"))));
  http->SetServerSelection(static_cast<short>(ParseDecimal(SingleValue(doc, "SelectedHTTPServer"))));
  http->SetConfigurationSelection(
      static_cast<short>(ParseDecimal(SingleValue(doc, "SelectedHTTPConfiguration"))));

  installer->SetUpdateCheckIntervalManifestFolder(
      static_cast<unsigned int>(ParseDecimal(SingleValue(doc, "UpdateManifestInterval"))), 0);
  const std::string interval = SingleValue(doc, "UpdateInterval");
  installer->SetUpdateCheckInterval(
      interval.empty() ? 1u : static_cast<unsigned int>(ParseDecimal(interval)), 0);
  installer->SetSelectedLanguages(ReadLanguages(doc, "//SelectedLanguages/Language"), 0);
  installer->SetOptionalLanguages(ReadLanguages(doc, "//OptionalLanguages/Language"), 0);
  const std::string distribution = SingleValue(doc, "Distribution");
  installer->SetDistribution(distribution, 0);

  if (distribution == "REMOVABLE") {
    installer->SetDistributionPath(SingleValue(doc, "DistributionPath"), 2);
  } else {
    std::vector<CVekXmlNode> nodes;
    doc.SelectNodes("//DistributionPath", nodes);
    for (const CVekXmlNode& node : nodes) {
      const std::string text = node.GetText();
      if (IsNoPath(text)) continue;
      const std::optional<std::string> status = node.GetAttribute("status");
      installer->AddDistributionPathArrayObjects(
          CVekDistributionPath(text, !status || *status == "true", true), 2);
    }
    if (m_strOptionsFile.empty())
      installer->CheckInstallerSettings();
    else
      installer->CheckInstallerSettings(m_strOptionsFile);
    if (distribution == "WEB" || distribution == "HTTP") {
      bool present = false;
      for (const CVekDistributionPath& p : installer->GetDistributionPathArrayObjects())
        present = present || p.getDistributionPath() == kManifestFolder;
      if (!present)
        installer->AddDistributionPathArrayObjects(CVekDistributionPath(kManifestFolder, true, true), 2);
    }
  }

  installer->SetDefaultLanguage(SingleValue(doc, "DefaultLanguage"), 0);
  installer->SetDefaultDirectory(SingleValue(doc, "DefaultDirectory"), 0);
  installer->SetDownloadOnly(static_cast<int>(ParseDecimal(SingleValue(doc, "DownloadOnly"))), 0);
  installer->SetAUTOInstallation(0, 2);
  InstallInstallationOptions(*installer, SingleValue(doc, "InstallationOptions"));
  installer->SetSyncActive(static_cast<int>(ParseDecimal(SingleValue(doc, "SyncActive"))), 0);

  delete root.GetPropConnectionSettings();
  root.SetPropConnectionSettings(ftp.release());
  delete root.GetPropConnectionSettingsHTTP();
  root.SetPropConnectionSettingsHTTP(http.release());
  delete root.GetPropInstallerSettings();
  root.SetPropInstallerSettings(installer.release());
  root.SetToolname(SingleValue(doc, "Toolname"));
  return kReadOk;
}

int CVekXmlConfigurationReaderGlobal::Read(CVekPropUpdateTool& root) {
  // A root whose groups were taken away gets empty ones to append to.
  if (root.GetPropConnectionSettings() == nullptr)
    root.SetPropConnectionSettings(new CVekPropConnectionSettings);
  if (root.GetPropConnectionSettingsHTTP() == nullptr)
    root.SetPropConnectionSettingsHTTP(new CVekPropConnectionSettings);
  CVekPropConnectionSettings* ftp = root.GetPropConnectionSettings();
  CVekPropConnectionSettings* http = root.GetPropConnectionSettingsHTTP();
  if (!vek::platform::FileExists(m_strFilename)) return kReadNoFile;
  CVekXmlDocument doc;
  if (!doc.LoadFile(m_strFilename)) {
    vek::platform::RemoveFile(m_strFilename);
    return kReadLoadFailed;
  }
  CVekServerArray ftpServers = ftp->GetServer();
  CVekServerArray httpServers = http->GetServer();
  CVekConfigurationArray ftpProfiles = ftp->GetConfigurations();
  CVekConfigurationArray httpProfiles = http->GetConfigurations();

  std::vector<CVekXmlNode> nodes;
  doc.SelectNodes("//Servers/Server", nodes);
  for (const CVekXmlNode& node : nodes) {
    std::optional<CVekServer> server = ReadFtpServer(node);
    if (!server) return kReadIncomplete;
    ftpServers.push_back(std::move(*server));
  }
  nodes.clear();
  doc.SelectNodes("//Servers/HTTP-Server", nodes);
  for (const CVekXmlNode& node : nodes) httpServers.push_back(ReadHttpServer(node));
  CVekConfigurationArray global;
  if (!ReadProfiles(doc, "//Configurations/Configuration", global)) return kReadIncomplete;
  ftpProfiles.insert(ftpProfiles.end(), global.begin(), global.end());
  httpProfiles.insert(httpProfiles.end(), global.begin(), global.end());

  ftp->SetServer(ftpServers);
  http->SetServer(httpServers);
  ftp->SetConfigurations(ftpProfiles);
  http->SetConfigurations(httpProfiles);
  return kReadOk;
}

int VekReadEncryptedConfiguration(CVekPropUpdateTool& root, const std::string& filename,
                                  std::string& rememberedMD5,
                                  const std::function<int(const std::string&)>& parse) {
  if (!vek::platform::FileExists(filename)) return parse(filename);
  // A new file of our own in the private temporary folder: the decrypted
  // text holds passwords, and two tools reading at once must not share it.
  const std::string folder = vek::platform::GetTempFolder();
  if (folder.empty()) return CVekConfigurationReader::kReadDecryptFailed;
  const std::string temp =
      vek::platform::CreateUniqueFile(folder, vek::platform::FileNameOf(filename) + ".");
  if (temp.empty()) return CVekConfigurationReader::kReadDecryptFailed;
  int result = CVekConfigurationReader::kReadOk;
  if (CVekUpdateUtils::DecryptFileW(filename, temp) != 0) {
    result = CVekConfigurationReader::kReadDecryptFailed;
  } else {
    bool changed = true;
    if (!rememberedMD5.empty()) {
      changed = CVekUpdateUtils::CheckConsistency(temp, rememberedMD5) != 0;
    } else {
      CVekFTPChecksum().CalculateMD5(temp, rememberedMD5);
    }
    if (changed) {
      root.SetConfigFilesChangedSinceLastRead(1);
      result = parse(temp);
    }
  }
  if (vek::platform::PathExists(temp)) vek::platform::RemoveFile(temp);
  return result;
}

int CVekXmlConfigurationReader::ReadEnc(CVekPropUpdateTool& root) {
  std::string md5 = root.GetLocalConfigMD5();
  const std::string original = m_strFilename;
  const int result = VekReadEncryptedConfiguration(root, original, md5, [&](const std::string& file) {
    m_strFilename = file;
    return Read(root);
  });
  m_strFilename = original;
  root.SetLocalConfigMD5(md5);
  return result;
}

int CVekXmlConfigurationReaderGlobal::ReadEnc(CVekPropUpdateTool& root) {
  std::string md5 = root.GetGlobalConfigMD5();
  const std::string original = m_strFilename;
  const int result = VekReadEncryptedConfiguration(root, original, md5, [&](const std::string& file) {
    m_strFilename = file;
    return Read(root);
  });
  m_strFilename = original;
  root.SetGlobalConfigMD5(md5);
  return result;
}

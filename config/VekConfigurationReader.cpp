/*
 * Reads the tool's XML configuration files into a CVekPropUpdateTool root. The local reader builds
 * new FTP, HTTP and installer groups and swaps them into the root only after the whole file
 * parsed. The global reader appends servers and profiles to copies of the root's lists and stores
 * the copies at the end. ReadandCompare edits the root's HTTP and installer groups in place with
 * overwrite flag 1. Each Enc entry point goes through VekReadEncryptedConfiguration, which points
 * m_strFilename at the decrypted temporary file for the parse and restores it afterwards.
 */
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

// Compared as exact text with existing path entries, so a variant spelling such as
// "/manifestfiles/" does not count as present.
const char kManifestFolder[] = "/Manifestfiles/";

// Leading blanks, an optional sign and the leading digits; 0 for text that
// does not start with a number. Saturates instead of overflowing.
long long ParseDecimal(const std::string& text) {
  // Worked example: "  -12abc" skips the blanks, takes the minus, reads 12, stops at 'a' and
  // returns -12; "abc" and "" return 0.
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + (text[i] - '0');
    // Digits past INT_MAX stop at INT_MAX+1, so "99999999999" ends as INT_MAX and "-2147483648"
    // negates to exactly INT_MIN instead of overflowing.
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
  // The "//" prefix searches the whole document, so a name that occurs in several places yields
  // the first occurrence in document order.
  CVekXmlNode node = doc.SelectSingleNode("//" + name);
  return node ? node.GetText() : std::string();
}

// The child of that name directly under `parent` (first match).
std::optional<std::string> Child(const CVekXmlNode& parent, const std::string& name) {
  // Without a "//" prefix the name is matched relative to `parent`; a present but empty child
  // gives "", which differs from nullopt.
  CVekXmlNode node = parent.SelectSingleNode(name);
  if (!node) return std::nullopt;
  return node.GetText();
}

// A proxy profile; nullopt when a mandatory child is missing.
std::optional<CVekConfiguration> ReadProfile(const CVekXmlNode& element) {
  // The order here fixes the indexes v[0]..v[11] used below, so inserting a name means renumbering
  // every setter. UseIEProxy is deliberately absent: it is optional and read separately.
  static const char* const kMandatory[] = {
      "Configurationname", "UseProxy",      "ProxyHost",    "ProxyUsername", "ProxyPassword",
      "ProxyPort",         "ProxyType",     "SocksVersion", "SocksHost",     "SocksUsername",
      "SocksPassword",     "SocksPort"};
  std::vector<std::string> v;
  for (const char* name : kMandatory) {
    std::optional<std::string> text = Child(element, name);
    // One missing child rejects the whole profile, which makes ReadProfiles fail and the read end
    // with kReadIncomplete.
    if (!text) return std::nullopt;
    v.push_back(std::move(*text));
  }
  CVekConfiguration p;
  p.SetConfigurationname(v[0]);
  // Only the exact text "yes" enables the proxy; "Yes", "1" or "true" all give 0.
  p.SetUseProxy(v[1] == "yes" ? 1 : 0);
  p.SetProxyHost(v[2]);
  p.SetProxyUsername(v[3]);
  p.SetProxyPassword(v[4]);
  p.SetProxyPort(v[5]);
  // Non-numeric text parses to 0 here, as it does for SocksVersion and SocksPort.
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
  // All five are required; a server lacking any of them aborts the global read, unlike HTTP
  // servers, which never fail.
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
  // A missing child becomes "", so an HTTP server with no children is still appended with empty
  // fields.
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
  // Only the exact text "yes" marks the server as Amazon S3.
  s.SetIsAmazonS3(text("isAmazonS3") == "yes");
  s.SetDefaultNamespace(text("DefaultNameSpace"));
  return s;
}

// Profiles are appended in document order. On the first incomplete one it returns false, but the
// earlier profiles are already in `out`, so callers pass a list they discard on failure.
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

// An empty Language element still contributes "", keeping the list the same length as the nodes.
CVekStringArray ReadLanguages(CVekXmlDocument& doc, const char* xpath) {
  std::vector<CVekXmlNode> nodes;
  doc.SelectNodes(xpath, nodes);
  CVekStringArray languages;
  for (const CVekXmlNode& node : nodes) languages.push_back(node.GetText());
  return languages;
}

// Placeholders that stand for no path at all.
bool IsNoPath(const std::string& text) { return text.empty() || text == " " || text == "<auto>"; }

// InstallationOptions, applied after DownloadOnly. `overwrite`: read from
// the overwrite file, where 3 exists and the values lock (or, for 3, free)
// the installation mode.
void InstallInstallationOptions(CVekPropInstallerSettings& s, const std::string& text,
                                bool overwrite) {
  if (text.empty()) return;
  const unsigned int lock = overwrite ? 1 : 2;
  // Worked example: the local file's "2" gives DownloadOnly 0 and AUTO 1, both with lock 2.
  // Non-numeric text parses to 0 and so means download and no automatic installation. A local "3"
  // or any other number changes nothing.
  switch (ParseDecimal(text)) {
    case 0: s.SetDownloadOnly(0, lock); s.SetAUTOInstallation(0, lock); break;
    case 1: s.SetDownloadOnly(1, lock); s.SetAUTOInstallation(0, lock); break;
    case 2: s.SetDownloadOnly(0, lock); s.SetAUTOInstallation(1, lock); break;
    case 3:
      if (overwrite) {
        s.SetDownloadOnly(0, 0);
        s.SetAUTOInstallation(1, 0);
      }
      break;
    default: break;  // anything else changes nothing
  }
}

// Appends "/Manifestfiles/" to the paths of a server distribution that
// lacks it.
void AddManifestFolder(CVekPropInstallerSettings& s) {
  // Only WEB and HTTP distributions get the manifest folder. It is added enabled and editable with
  // flag 2 when no entry matches kManifestFolder exactly.
  const std::string& distribution = s.GetDistribution();
  if (distribution != "WEB" && distribution != "HTTP") return;
  for (const CVekDistributionPath& p : s.GetDistributionPathArrayObjects())
    if (p.getDistributionPath() == kManifestFolder) return;
  s.AddDistributionPathArrayObjects(CVekDistributionPath(kManifestFolder, true, true), 2);
}

}  // namespace

// Building into unique_ptr groups means every early return frees them and leaves the root's groups
// untouched.
int CVekXmlConfigurationReader::Read(CVekPropUpdateTool& root) {
  auto ftp = std::make_unique<CVekPropConnectionSettings>();
  auto http = std::make_unique<CVekPropConnectionSettings>();
  auto installer = std::make_unique<CVekPropInstallerSettings>();

  if (!vek::platform::FileExists(m_strFilename)) return kReadNoFile;
  CVekXmlDocument doc;
  // A file that exists but does not load is deleted before returning; for the encrypted path this
  // is the decrypted temporary file.
  if (!doc.LoadFile(m_strFilename)) {
    vek::platform::RemoveFile(m_strFilename);
    return kReadLoadFailed;
  }

  // Profiles go straight into the fresh groups' lists, so a partial list from a failed
  // ReadProfiles is dropped with the groups.
  if (!ReadProfiles(doc, "//Configurations/Configuration", ftp->GetConfigurations()) ||
      !ReadProfiles(doc, "//Configurations/HTTP-Configuration", http->GetConfigurations()))
    return kReadIncomplete;

  // A missing selection element reads as "" and so selects index 0.
  ftp->SetServerSelection(static_cast<short>(ParseDecimal(SingleValue(doc, "SelectedServer"))));
  ftp->SetConfigurationSelection(
      static_cast<short>(ParseDecimal(SingleValue(doc, "SelectedConfiguration"))));
  http->SetServerSelection(static_cast<short>(ParseDecimal(SingleValue(doc, "SelectedHTTPServer"))));
  http->SetConfigurationSelection(
      static_cast<short>(ParseDecimal(SingleValue(doc, "SelectedHTTPConfiguration"))));

  installer->SetUpdateCheckIntervalManifestFolder(
      static_cast<unsigned int>(ParseDecimal(SingleValue(doc, "UpdateManifestInterval"))), 0);
  // A missing UpdateInterval defaults to 1, whereas present but non-numeric text gives 0.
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
      // Empty, single-blank and "<auto>" entries are skipped rather than stored as paths.
      if (IsNoPath(text)) continue;
      const std::optional<std::string> status = node.GetAttribute("status");
      installer->AddDistributionPathArrayObjects(
          CVekDistributionPath(text, !status || *status == "true", true), 2);
    }
    if (m_strOptionsFile.empty())
      installer->CheckInstallerSettings();
    else
      installer->CheckInstallerSettings(m_strOptionsFile);
    // The file's paths are already added, so the manifest folder is only appended when the file
    // did not list it.
    AddManifestFolder(*installer);
  }

  installer->SetDefaultLanguage(SingleValue(doc, "DefaultLanguage"), 0);
  installer->SetDefaultDirectory(SingleValue(doc, "DefaultDirectory"), 0);
  // DownloadOnly is set first and AUTO reset to 0 with lock 2, then InstallationOptions may
  // override both. For example, DownloadOnly 1 with InstallationOptions 2 ends as DownloadOnly 0,
  // AUTO 1.
  installer->SetDownloadOnly(static_cast<int>(ParseDecimal(SingleValue(doc, "DownloadOnly"))), 0);
  installer->SetAUTOInstallation(0, 2);
  InstallInstallationOptions(*installer, SingleValue(doc, "InstallationOptions"), false);
  installer->SetSyncActive(static_cast<int>(ParseDecimal(SingleValue(doc, "SyncActive"))), 0);

  // The root owns its groups through raw pointers, so each old group is deleted before the new one
  // is handed over with release().
  delete root.GetPropConnectionSettings();
  root.SetPropConnectionSettings(ftp.release());
  delete root.GetPropConnectionSettingsHTTP();
  root.SetPropConnectionSettingsHTTP(http.release());
  delete root.GetPropInstallerSettings();
  root.SetPropInstallerSettings(installer.release());
  root.SetToolname(SingleValue(doc, "Toolname"));
  return kReadOk;
}

// Missing groups are created before the file check, so they stay in the root whatever this method
// returns.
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
  // Copies of the existing lists collect the appended entries, and they are stored only at the
  // end, so an incomplete server or profile returns with the root's lists unchanged.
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
  // The same global profiles go after the local ones in both lists, so local selection indexes
  // still point at local entries.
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
  // A missing file is still handed to `parse`, whose own existence check reports kReadNoFile.
  if (!vek::platform::FileExists(filename)) return parse(filename);
  // A new file of our own in the private temporary folder: the decrypted
  // text holds passwords, and two tools reading at once must not share it.
  const std::string folder = vek::platform::GetTempFolder();
  if (folder.empty()) return CVekConfigurationReader::kReadDecryptFailed;
  const std::string temp =
      vek::platform::CreateUniqueFile(folder, vek::platform::FileNameOf(filename) + ".");
  if (temp.empty()) return CVekConfigurationReader::kReadDecryptFailed;
  int result = CVekConfigurationReader::kReadOk;
  // A nonzero result from DecryptFileW means failure; the temporary file is still removed below.
  if (CVekUpdateUtils::DecryptFileW(filename, temp) != 0) {
    result = CVekConfigurationReader::kReadDecryptFailed;
  } else {
    bool changed = true;
    // With a remembered checksum, a nonzero CheckConsistency result counts as changed. With none,
    // the checksum is computed and stored, and the file counts as new.
    if (!rememberedMD5.empty()) {
      changed = CVekUpdateUtils::CheckConsistency(temp, rememberedMD5) != 0;
    } else {
      CVekFTPChecksum().CalculateMD5(temp, rememberedMD5);
    }
    // An unchanged file is not parsed at all and the result stays kReadOk, so the root keeps what
    // an earlier read put there.
    if (changed) {
      root.SetConfigFilesChangedSinceLastRead(1);
      result = parse(temp);
    }
  }
  // Reached on every path after the temporary file was created, including failed decryption and a
  // parse that already deleted it.
  if (vek::platform::PathExists(temp)) vek::platform::RemoveFile(temp);
  return result;
}

int CVekXmlConfigurationReader::ReadEnc(CVekPropUpdateTool& root) {
  std::string md5 = root.GetLocalConfigMD5();
  const std::string original = m_strFilename;
  // The lambda redirects m_strFilename so Read loads the decrypted file; the original name is
  // restored right after, whatever the result.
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

// Unlike Read, this edits the root in place and is not all or nothing. Elements that are missing
// or empty leave the user's value as it is.
int CVekXmlConfigurationReader::ReadandCompare(CVekPropUpdateTool& root) {
  if (!vek::platform::FileExists(m_strFilename)) return kReadNoFile;
  CVekXmlDocument doc;
  if (!doc.LoadFile(m_strFilename)) {
    vek::platform::RemoveFile(m_strFilename);
    return kReadLoadFailed;
  }
  // Missing groups are created only after the file loaded, so kReadNoFile and kReadLoadFailed
  // leave the root unchanged.
  if (root.GetPropConnectionSettingsHTTP() == nullptr)
    root.SetPropConnectionSettingsHTTP(new CVekPropConnectionSettings);
  if (root.GetPropInstallerSettings() == nullptr)
    root.SetPropInstallerSettings(new CVekPropInstallerSettings);
  CVekPropConnectionSettings& http = *root.GetPropConnectionSettingsHTTP();
  CVekPropInstallerSettings& s = *root.GetPropInstallerSettings();
  auto value = [&](const char* name) { return SingleValue(doc, name); };
  auto number = [](const std::string& text) { return ParseDecimal(text); };

  if (std::string v = value("SelectedHTTPConfiguration"); !v.empty())
    http.SetConfigurationSelection(static_cast<short>(number(v)));
  if (std::string v = value("UpdateManifestInterval"); !v.empty())
    s.SetUpdateCheckIntervalManifestFolder(static_cast<unsigned int>(number(v)), 1);
  if (std::string v = value("UpdateInterval"); !v.empty())
    s.SetUpdateCheckInterval(static_cast<unsigned int>(number(v)), 1);

  std::vector<CVekXmlNode> nodes;
  // A language list is replaced only when the file holds at least one Language element; an absent
  // list keeps the user's languages.
  if (doc.SelectNodes("//SelectedLanguages/Language", nodes) && !nodes.empty())
    s.SetSelectedLanguages(ReadLanguages(doc, "//SelectedLanguages/Language"), 1);
  nodes.clear();
  if (doc.SelectNodes("//OptionalLanguages/Language", nodes) && !nodes.empty())
    s.SetOptionalLanguages(ReadLanguages(doc, "//OptionalLanguages/Language"), 1);

  if (const std::string distribution = value("Distribution"); !distribution.empty()) {
    s.SetDistribution(distribution, 1);
    if (distribution == "REMOVABLE") {
      s.SetDistributionPath(value("DistributionPath"), 1);
    } else {
      // Flag 1 locks the imposed paths. usercontrol="true" stores them with flag 0 instead.
      unsigned int pathFlag = 1;
      CVekXmlNode paths = doc.SelectSingleNode("//DistributionPaths");
      if (paths) {
        // Without append="true" the user's paths are dropped first; a file with no
        // DistributionPaths element also clears them.
        if (paths.GetAttribute("append").value_or("") != "true") s.ClearDistributionPathArrayObjects();
        if (paths.GetAttribute("usercontrol").value_or("") == "true") pathFlag = 0;
      } else {
        s.ClearDistributionPathArrayObjects();
      }
      nodes.clear();
      doc.SelectNodes("//DistributionPath", nodes);
      for (const CVekXmlNode& node : nodes) {
        const std::string text = node.GetText();
        if (IsNoPath(text)) continue;
        const std::optional<std::string> status = node.GetAttribute("status");
        const std::optional<std::string> editable = node.GetAttribute("editable");
        // Missing status or editable attributes count as "true"; the NoDuplicate variant keeps
        // appended paths from repeating the user's.
        s.AddDistributionPathArrayObjectsNoDuplicate(
            CVekDistributionPath(text, !status || *status == "true", !editable || *editable == "true"),
            pathFlag);
      }
      if (m_strOptionsFile.empty())
        s.CheckInstallerSettings();
      else
        s.CheckInstallerSettings(m_strOptionsFile);
      AddManifestFolder(s);
    }
  }

  if (std::string v = value("DefaultLanguage"); !v.empty()) s.SetDefaultLanguage(v, 1);
  if (std::string v = value("DefaultDirectory"); !v.empty()) s.SetDefaultDirectory(v, 1);
  // Imposing DownloadOnly also resets AUTO to 0 with lock 2, before InstallationOptions below may
  // lock both or, for 3, free them.
  if (std::string v = value("DownloadOnly"); !v.empty()) {
    s.SetDownloadOnly(static_cast<int>(number(v)), 1);
    s.SetAUTOInstallation(0, 2);
  }
  InstallInstallationOptions(s, value("InstallationOptions"), true);
  if (std::string v = value("SyncActive"); !v.empty()) s.SetSyncActive(static_cast<int>(number(v)), 1);
  if (std::string v = value("Toolname"); !v.empty()) root.SetToolname(v);
  return kReadOk;
}

// Uses the overwrite file's own checksum, so an unchanged overwrite file is not applied again.
int CVekXmlConfigurationReader::ReadEncAndCompare(CVekPropUpdateTool& root) {
  std::string md5 = root.GetLocalOverwriteConfigMD5();
  const std::string original = m_strFilename;
  const int result = VekReadEncryptedConfiguration(root, original, md5, [&](const std::string& file) {
    m_strFilename = file;
    return ReadandCompare(root);
  });
  m_strFilename = original;
  root.SetLocalOverwriteMD5(md5);
  return result;
}

/*
 * Serializes the settings root into the XML layout the readers expect and stores it, either as
 * plain text or encrypted through a private temporary file. BuildXml resets the member builder
 * m_Builder on each call and emits elements with fixed indents; element names and the "yes"/"no"
 * and "true"/"false" texts mirror what the reader compares against. Only the first proxy profile
 * of each list is written, so profiles appended from the global file do not end up in the local
 * one. Both writes use mode 0600.
 */
#include "config/VekConfigurationWriter.h"

#include "config/VekPropUpdateTool.h"
#include "engine/VekUpdateUtils.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace {

// Emits a line break, the indent and then <name>value</name> on one line.
void Leaf(CVekXmlFileBuilder& b, int indent, const std::string& name, const std::string& value) {
  b.LineBreak();
  b.Indent(indent);
  b.OpenedTag(name);
  b.WriteText(value);
  b.ClosedTag(name);
}
void Leaf(CVekXmlFileBuilder& b, int indent, const std::string& name, int value) {
  Leaf(b, indent, name, std::to_string(value));
}
// Nonzero becomes "yes", which is the only text the reader treats as true.
void LeafBool(CVekXmlFileBuilder& b, int indent, const std::string& name, int value) {
  Leaf(b, indent, name, std::string(value != 0 ? "yes" : "no"));
}

// All thirteen profile fields are written, including UseIEProxy, which the reader treats as
// optional.
void Profile(CVekXmlFileBuilder& b, const std::string& element, const CVekConfiguration& p) {
  b.LineBreak();
  b.Indent(8);
  b.OpenedTag(element);
  Leaf(b, 12, "Configurationname", p.GetConfigurationname());
  LeafBool(b, 12, "UseProxy", p.GetUseProxy());
  LeafBool(b, 12, "UseIEProxy", p.GetUseIEProxy());
  Leaf(b, 12, "ProxyHost", p.GetProxyHost());
  Leaf(b, 12, "ProxyUsername", p.GetProxyUsername());
  Leaf(b, 12, "ProxyPassword", p.GetProxyPassword());
  Leaf(b, 12, "ProxyPort", p.GetProxyPort());
  Leaf(b, 12, "ProxyType", static_cast<int>(p.GetProxyType()));
  Leaf(b, 12, "SocksVersion", static_cast<int>(p.GetSocksVersion()));
  Leaf(b, 12, "SocksHost", p.GetSocksHost());
  Leaf(b, 12, "SocksUsername", p.GetSocksUsername());
  Leaf(b, 12, "SocksPassword", p.GetSocksPassword());
  Leaf(b, 12, "SocksPort", static_cast<int>(p.GetSocksPort()));
  b.LineBreak();
  b.Indent(8);
  b.ClosedTag(element);
}

// An empty list still writes the opening and closing tags around one indented blank line, which
// reads back as no languages.
void Languages(CVekXmlFileBuilder& b, const std::string& element, const CVekStringArray& list) {
  b.LineBreak();
  b.Indent(8);
  b.OpenedTag(element);
  b.LineBreak();
  b.Indent(12);
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) {
      b.LineBreak();
      b.Indent(12);
    }
    b.OpenedTag("Language");
    b.WriteText(list[i]);
    b.ClosedTag("Language");
  }
  b.LineBreak();
  b.Indent(8);
  b.ClosedTag(element);
}

}  // namespace

// The fallback groups are locals, so writing a root without groups never adds groups to it.
std::string CVekXmlConfigurationWriter::BuildXml(CVekPropUpdateTool& root) {
  // A root without groups writes empty ones.
  const CVekPropConnectionSettings empty;
  const CVekPropInstallerSettings emptyInstaller;
  const CVekPropConnectionSettings& ftp =
      root.GetPropConnectionSettings() ? *root.GetPropConnectionSettings() : empty;
  const CVekPropConnectionSettings& http =
      root.GetPropConnectionSettingsHTTP() ? *root.GetPropConnectionSettingsHTTP() : empty;
  const CVekPropInstallerSettings& s =
      root.GetPropInstallerSettings() ? *root.GetPropInstallerSettings() : emptyInstaller;

  CVekXmlFileBuilder& b = m_Builder;
  // Resets the builder, since m_Builder is reused across calls.
  b.CreateNewXmlFile();
  b.OpenedTag("UpdateConfiguration");
  Leaf(b, 4, "Toolname", root.GetToolname());
  b.LineBreak();
  b.Indent(4);
  b.OpenedTag("Configurations");
  // Only the first profile of each list is the user's own; an empty list
  // writes no profile, so it reads back empty.
  if (!ftp.GetConfigurations().empty()) Profile(b, "Configuration", ftp.GetConfigurations()[0]);
  if (!http.GetConfigurations().empty()) Profile(b, "HTTP-Configuration", http.GetConfigurations()[0]);
  b.LineBreak();
  b.Indent(4);
  b.ClosedTag("Configurations");
  Leaf(b, 4, "SelectedConfiguration", ftp.GetConfigurationSelection());
  Leaf(b, 4, "SelectedServer", ftp.GetServerSelection());
  Leaf(b, 4, "SelectedHTTPConfiguration", http.GetConfigurationSelection());
  Leaf(b, 4, "SelectedHTTPServer", http.GetServerSelection());
  b.LineBreak();
  b.Indent(4);
  b.OpenedTag("InstallerSettings");
  Leaf(b, 8, "UpdateInterval", static_cast<int>(s.GetUpdateCheckInterval()));
  Leaf(b, 8, "UpdateManifestInterval", static_cast<int>(s.GetUpdateCheckIntervalManifestFolder()));
  Leaf(b, 8, "DefaultLanguage", s.GetDefaultLanguage());
  Languages(b, "SelectedLanguages", s.GetSelectedLanguages());
  Languages(b, "OptionalLanguages", s.GetOptionalLanguages());
  Leaf(b, 8, "DefaultDirectory", s.GetDefaultDirectory());
  Leaf(b, 8, "Distribution", s.GetDistribution());
  b.LineBreak();
  b.Indent(8);
  b.OpenedTag("DistributionPaths");
  b.LineBreak();
  b.Indent(8);
  const std::string& distribution = s.GetDistribution();
  // The reader takes the path list for every distribution but a removable
  // drive, so every other one writes it (a network drive's paths would be
  // lost otherwise).
  if (distribution != "REMOVABLE") {
    for (const CVekDistributionPath& p : s.GetDistributionPathArrayObjects()) {
      b.OpenedTag(std::string("DistributionPath status=\"") + (p.getStatus() ? "true" : "false") +
                  "\" editable=\"" + (p.getEditable() ? "true" : "false") + "\"");
      b.WriteText(p.getDistributionPath());
      b.ClosedTag("DistributionPath");
    }
  } else {
    // A removable drive writes one path without attributes; the reader takes the text of the first
    // DistributionPath element for it.
    b.OpenedTag("DistributionPath");
    b.WriteText(s.GetDistributionPath());
    b.ClosedTag("DistributionPath");
  }
  b.ClosedTag("DistributionPaths");
  // Only the two exclusive combinations map to 1 or 2. Any other pair, such as DownloadOnly 1 with
  // AUTO 1, writes 0 and reads back as DownloadOnly 0, AUTO 0.
  int options = 0;
  if (s.GetDownloadOnly() == 1 && s.GetAUTOInstallation() == 0) options = 1;
  else if (s.GetDownloadOnly() == 0 && s.GetAUTOInstallation() == 1) options = 2;
  Leaf(b, 8, "InstallationOptions", options);
  b.OpenedTag("SyncActive");
  b.WriteText(s.GetSyncActive());
  b.ClosedTag("SyncActive");
  b.LineBreak();
  b.Indent(4);
  b.ClosedTag("InstallerSettings");
  b.LineBreak();
  b.ClosedTag("UpdateConfiguration");
  return b.GetXmlFile();
}

bool CVekXmlConfigurationWriter::Write(CVekPropUpdateTool& root) {
  // The plain text holds the passwords.
  return vek::platform::WriteFileAtomically(m_strFilename, BuildXml(root), 0600);
}

// Writing fails without touching m_strFilename when there is no temporary folder or the plain file
// cannot be created.
bool CVekXmlConfigurationWriter::WriteEnc(CVekPropUpdateTool& root) {
  // A new file of our own in the private temporary folder: the plain text
  // holds passwords.
  const std::string folder = vek::platform::GetTempFolder();
  if (folder.empty()) return false;
  const std::string temp =
      vek::platform::CreateUniqueFile(folder, vek::platform::FileNameOf(m_strFilename) + ".");
  if (temp.empty()) return false;
  const bool written = vek::platform::WriteFileAtomically(temp, BuildXml(root), 0600);
  // Kept to its owner whatever it holds today: every user of the machine
  // shares the key, and a password added later must not land in a file
  // others could read meanwhile.
  const bool encrypted = written && CVekUpdateUtils::EncryptFileW(temp, m_strFilename, 0600) == 0;
  // The plain temporary copy is removed whether or not encryption succeeded, and the result is
  // true only when both steps succeeded.
  if (vek::platform::PathExists(temp)) vek::platform::RemoveFile(temp);
  return encrypted;
}

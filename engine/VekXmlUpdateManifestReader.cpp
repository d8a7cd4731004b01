#include "engine/VekXmlUpdateManifestReader.h"

#include <memory>
#include <optional>
#include <vector>

#include "engine/VekComponent.h"
#include "engine/VekFTPCrypt.h"
#include "engine/VekInstaller.h"
#include "engine/VekPart.h"
#include "engine/VekUpdateManifest.h"
#include "engine/VekUpdateUtils.h"
#include "platform/debug.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "platform/xml.h"

using vek::platform::CVekXmlDocument;
using vek::platform::CVekXmlNode;
using vek::platform::DebugOutput;

namespace {

// Ends a read at the point of failure; never leaves Read.
struct StopReading {};

std::vector<CVekXmlNode> Select(const CVekXmlNode& context, const char* xpath) {
  std::vector<CVekXmlNode> nodes;
  if (!context.SelectNodes(xpath, nodes)) throw StopReading{};
  return nodes;
}

int32_t ToInt32(const std::string& text) {
  const auto value = vek::platform::ParseInt32(text);
  if (!value) throw StopReading{};
  return *value;
}

// Encrypted manifests up to this size are decrypted in memory.
constexpr uint64_t kInMemoryLimit = 4 * 1024 * 1024;

const char* const kUndecryptable =
    "not a manifest under the configured key: it cannot be decrypted (damaged or not in the encrypted layout)";

// Deletes the decrypted copy however Read ends.
struct TempCopy {
  std::string path;
  ~TempCopy() { if (!path.empty()) vek::platform::RemoveFile(path); }
};

}  // namespace

CVekXmlUpdateManifestReader::CVekXmlUpdateManifestReader() = default;
CVekXmlUpdateManifestReader::~CVekXmlUpdateManifestReader() = default;

void CVekXmlUpdateManifestReader::Read(const std::string& path, CVekUpdateManifest& manifest, bool plain) {
  DebugOutput("ManifestReader: Filename " + path + "\n");
  m_strLastError.clear();
  if (!vek::platform::FileExists(path)) {
    m_strLastError = "the file does not exist";
    return;
  }

  TempCopy copy;
  std::string load_path = path;
  std::string text;  // the decrypted manifest, when decrypted in memory
  bool in_memory = false;
  if (!plain) {
    CVekFTPCrypt crypt;
    if (!crypt.GetKeyError().empty()) {
      DebugOutput("ManifestReader: not decrypting " + path + ": " + crypt.GetKeyError() + "\n");
      m_strLastError = "the key file cannot be used: " + crypt.GetKeyError();
      return;
    }
    // Every real manifest is small: it is decrypted in memory, with no file
    // to create, write and read back. A larger file is decrypted through a
    // private temporary copy, in constant memory up to the parser.
    const auto size = vek::platform::FileSize(path);
    if (size && *size <= kInMemoryLimit) {
      if (crypt.DeCryptToMemory(path, text, kInMemoryLimit) != CVekFTPCrypt::kOk) {
        DebugOutput("ManifestReader: cannot decrypt " + path + "\n");
        m_strLastError = kUndecryptable;
        return;
      }
      in_memory = true;
    } else {
      const std::string temp = vek::platform::GetTempFolder();
      if (temp.empty()) {
        DebugOutput("ManifestReader: no private temporary folder\n");
        m_strLastError = "no private temporary folder to decrypt it in (see TEMP)";
        return;
      }
      // The copy is made exclusively (0600, never through a link) and written
      // through its own handle. A unique name keeps two readers of equally
      // named manifests apart; a short prefix of the manifest's name keeps it
      // within the file-name limit.
      vek::platform::CVekFile file;
      if (!file.CreateUnique(temp, vek::platform::FileNameOf(path).substr(0, 32) + ".", copy.path)) {
        DebugOutput("ManifestReader: cannot create a temporary copy in " + temp + "\n");
        m_strLastError = "cannot create a file in the temporary folder " + temp;
        return;
      }
      DebugOutput("ManifestReader: Path " + copy.path + "\n");
      const int decrypted = crypt.DeCryptFile(path, file);
      if (!file.Close() || decrypted != CVekFTPCrypt::kOk) {
        DebugOutput("ManifestReader: cannot decrypt " + path + " (" + std::to_string(decrypted) + ")\n");
        m_strLastError = kUndecryptable;
        return;
      }
      load_path = copy.path;
    }
  }

  m_InstallersByGuid.clear();
  m_bInstallerIndexBuilt = false;
  try {
    m_pDocument = std::make_unique<CVekXmlDocument>();
  } catch (...) {
    DebugOutput("ManifestReader: Load XML failed \n");
    m_strLastError = "no XML parser";
    return;
  }

  try {
    DebugOutput("ManifestReader: Load XML " + path + "\n");
    if (!(in_memory ? m_pDocument->LoadMemory(text) : m_pDocument->LoadFile(load_path))) {
      m_strLastError = plain ? "not well-formed XML (or nested too deeply)"
                             : "not a manifest under the configured key: it does not decrypt to well-formed "
                               "XML (wrong key, damaged file, or nested too deeply)";
      return;
    }
    std::vector<CVekXmlNode> components;
    if (!m_pDocument->SelectNodes("//Components/Component", components)) {
      m_strLastError = "the components cannot be selected";
      return;
    }
    const CVekXmlNode name = m_pDocument->SelectSingleNode("//Product/@Name");
    if (name) {
      CVekProduct product;
      product.SetName(name.GetText());
      DebugOutput("ManifestReader: Product Name " + product.GetName() + "\n");
      manifest.SetProduct(product);
    }
    DebugOutput("ManifestReader: Update Manifest " + path + "\n");
    manifest.SetFilename(path);

    ReadComponents(components, manifest.GetProduct().GetComponents(), nullptr);
  } catch (const StopReading&) {
    DebugOutput("ManifestReader: reading stopped at an invalid value in " + path + "\n");
    m_strLastError = "reading stopped at an invalid value";
  } catch (...) {
    DebugOutput("ManifestReader: reading failed for " + path + "\n");
    m_strLastError = "reading failed (nested too deeply or out of memory)";
  }
}

// Appends one component per node to `target`, each followed by its
// installers and, recursively, its additional components.
void CVekXmlUpdateManifestReader::ReadComponents(const std::vector<CVekXmlNode>& nodes, CVekComponentArray& target,
                                                 CVekComponent* parent) {
  for (const CVekXmlNode& node : nodes) {
    auto* component = new CVekComponent();
    component->SetParentComponent(parent);
    target.push_back(component);
    if (auto v = node.GetAttribute("Name")) component->SetName(*v);
    if (auto v = node.GetAttribute("Version")) component->SetVersion(*v);
    ReadInstallers(node, *component);
    ReadComponents(Select(node, "AdditionalComponents/Component"), component->GetAdditionalComponents(), component);
  }
}

void CVekXmlUpdateManifestReader::ReadInstallers(const CVekXmlNode& component_node, CVekComponent& component) {
  for (const CVekXmlNode& node : Select(component_node, "Installers/Installer")) {
    // Owned here until appended: a failed conversion frees it.
    auto installer = std::make_unique<CVekInstaller>();
    const auto checksum = node.GetAttribute("Checksum");
    const auto installer_size = node.GetAttribute("InstallerSize");
    const auto installation_size = node.GetAttribute("InstallationSize");
    const auto filename = node.GetAttribute("Filename");
    const auto guid = node.GetAttribute("Guid");
    const auto execute = node.GetAttribute("Execute");
    const auto language = node.GetAttribute("Language");
    const auto flag = node.GetAttribute("InstallationFlag");
    if (checksum) installer->SetChecksum(*checksum);
    if (installer_size) installer->SetInstallerSize(ToInt32(*installer_size));
    if (installation_size) installer->SetInstallationSize(ToInt32(*installation_size));
    if (filename) installer->SetFilename(*filename);
    if (guid) installer->SetGuid(*guid);
    installer->SetExecute(execute && vek::platform::ToLower(*execute) == "yes");
    if (language) installer->SetLanguage(*language);
    if (flag) installer->SetInstallationOptions(*flag);

    installer->SetParentComponent(&component);
    CVekInstaller& current = *installer;
    component.GetInstallers().push_back(installer.release());

    for (const CVekXmlNode& part_node : Select(node, "Parts/Part")) {
      auto part = std::make_unique<CVekPart>();
      if (auto v = part_node.GetAttribute("Checksum")) part->SetChecksum(*v);
      if (auto v = part_node.GetAttribute("Size")) part->SetSize(ToInt32(*v));
      if (auto v = part_node.GetAttribute("Filename")) part->SetFileName(*v);
      current.GetParts().push_back(part.release());
    }
    ReadPrerequisites(node, current);
  }
}

CVekXmlNode CVekXmlUpdateManifestReader::FindInstallerByGuid(const std::string& guid) {
  // A double quote cannot stand in the quoted XPath literal the lookup is
  // defined by: that expression is invalid, which ends the read.
  if (guid.find('"') != std::string::npos) throw StopReading{};
  if (!m_bInstallerIndexBuilt) {
    std::vector<CVekXmlNode> installers;
    if (!m_pDocument->SelectNodes("//Installer", installers)) throw StopReading{};
    for (const CVekXmlNode& node : installers) {
      if (auto value = node.GetAttribute("Guid")) m_InstallersByGuid.emplace(*value, node);  // first one wins
    }
    m_bInstallerIndexBuilt = true;
  }
  const auto it = m_InstallersByGuid.find(guid);
  return it == m_InstallersByGuid.end() ? CVekXmlNode() : it->second;
}

void CVekXmlUpdateManifestReader::ReadPrerequisites(const CVekXmlNode& installer_node, CVekInstaller& installer) {
  // Prerequisites are appended as they are read, so a read that stops midway
  // leaves the ones before it owned by the installer.
  CVekInstallerArray& list = installer.GetPrerequirements().GetComponents();
  for (const CVekXmlNode& ref : Select(installer_node, "PreRequirements/InstallerReference")) {
    const auto ref_guid = ref.GetAttribute("Guid");
    if (!ref_guid) continue;
    const CVekXmlNode node = FindInstallerByGuid(*ref_guid);
    if (!node) continue;
    auto pre = std::make_unique<CVekInstaller>();
    if (auto v = node.GetAttribute("Guid")) pre->SetGuid(*v);
    if (auto v = node.GetAttribute("Checksum")) pre->SetChecksum(*v);
    if (auto v = node.GetAttribute("InstallerSize")) pre->SetInstallerSize(ToInt32(*v));
    if (auto v = node.GetAttribute("InstallationSize")) pre->SetInstallationSize(ToInt32(*v));
    if (auto v = node.GetAttribute("Filename")) pre->SetFilename(*v);
    // Only the exact lower-case "yes" makes a prerequisite executable.
    const auto execute = node.GetAttribute("Execute");
    pre->SetExecute(execute && *execute == "yes");
    if (auto v = node.GetAttribute("Language")) pre->SetLanguage(*v);
    list.push_back(pre.release());
  }
}

#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/VekModelFwd.h"
#include "engine/VekUpdateManifestReader.h"

#include "platform/xml.h"

// The XML manifest reader. Read never throws: a file that cannot be
// decrypted, parsed or converted leaves what was read before the failure in
// the manifest, and GetLastError says why the read was not whole. An encrypted
// manifest is decrypted in memory; one of more than 4 MiB is decrypted into a
// uniquely named file of the user's private temporary folder, which is
// deleted before Read returns. One reader is used by one thread at a time.
class CVekXmlUpdateManifestReader : public CVekUpdateManifestReader {
 public:
  CVekXmlUpdateManifestReader();
  ~CVekXmlUpdateManifestReader() override;

  void Read(const std::string& path, CVekUpdateManifest& manifest, bool plain) override;
  // Why the last Read did not read the whole manifest (a missing file, no
  // temporary folder for a large one, a file that is not a manifest under the configured key,
  // an invalid value); empty when it did.
  const std::string& GetLastError() const { return m_strLastError; }

 private:
  using Node = vek::platform::CVekXmlNode;
  void ReadComponents(const std::vector<Node>& nodes, CVekComponentArray& target, CVekComponent* parent);
  void ReadInstallers(const Node& component_node, CVekComponent& component);
  void ReadPrerequisites(const Node& installer_node, CVekInstaller& installer);
  // The first Installer element anywhere in the document whose Guid is
  // `guid` (what //Installer[@Guid="guid"] selects), or a null node.
  Node FindInstallerByGuid(const std::string& guid);

  // The document of the last Read (null before the first).
  std::unique_ptr<vek::platform::CVekXmlDocument> m_pDocument;
  // Guid -> first Installer element of the current document, built on the
  // first prerequisite lookup so that resolving references stays linear.
  std::unordered_map<std::string, Node> m_InstallersByGuid;
  bool m_bInstallerIndexBuilt = false;
  std::string m_strLastError;
};

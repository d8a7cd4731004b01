#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/VekModelFwd.h"
#include "engine/VekUpdateManifestReader.h"

namespace vek::platform {
class CVekXmlDocument;
class CVekXmlNode;
}  // namespace vek::platform

// The XML manifest reader. Read never throws and never reports failure: a
// file that cannot be decrypted, parsed or converted leaves what was read
// before the failure in the manifest. An encrypted manifest is decrypted into
// a uniquely named file of the user's private temporary folder, which is
// deleted before Read returns. One reader is used by one thread at a time.
class CVekXmlUpdateManifestReader : public CVekUpdateManifestReader {
 public:
  CVekXmlUpdateManifestReader();
  ~CVekXmlUpdateManifestReader() override;

  void Read(const std::string& path, CVekUpdateManifest& manifest, bool plain) override;

 private:
  using Node = vek::platform::CVekXmlNode;
  void ReadComponents(const std::vector<Node>& nodes, CVekComponentArray& target, CVekComponent* parent);
  void ReadInstallers(const Node& component_node, CVekComponent& component);
  void ReadPrerequisites(const Node& installer_node, CVekInstaller& installer);

  // The document of the last Read (null before the first).
  std::unique_ptr<vek::platform::CVekXmlDocument> m_pDocument;
};

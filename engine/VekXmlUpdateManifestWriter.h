#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/VekModelFwd.h"
#include "engine/VekUpdateManifestWriter.h"

#include "platform/xml.h"

// The XML manifest writer. StartUpdateChecksum loads the plain manifest
// `path`, writes the model's checksums into it and saves the result as
// `path` + "_checksum" beside it; the input stays as it was.
//
// Model and document are matched by position: the i-th top-level component
// of the model is the i-th node of //Components/Component, the j-th
// installer of a component the j-th Installers/Installer node under the
// component's node, the k-th part the k-th Parts/Part node under the
// installer's node, the j-th additional component the j-th
// AdditionalComponents/Component node. A prerequisite's checksum goes to
// the first Installer element of the document whose Guid equals the
// prerequisite's key.
//
// Any mismatch (a node or a Checksum/Guid attribute the model expects and
// the document lacks, a prerequisite key no Installer carries, a document
// that cannot be loaded or saved) stops the run: nothing is saved. The
// caller learns why from GetLastError. The output replaces whatever lies
// under its name through a new file renamed over it, so a link there is
// replaced, never followed.
//
// One writer is used by one thread at a time. Copies share the document of
// the last run; the model is not owned.
class CVekXmlUpdateManifestWriter : public CVekUpdateManifestWriter {
 public:
  CVekXmlUpdateManifestWriter();
  CVekXmlUpdateManifestWriter(const CVekXmlUpdateManifestWriter&) = default;
  CVekXmlUpdateManifestWriter& operator=(const CVekXmlUpdateManifestWriter&) = default;
  ~CVekXmlUpdateManifestWriter() override;

  void StartUpdateChecksum(const std::string& path, CVekUpdateManifest& manifest, std::string installerKey) override;

  // The name of the output for the manifest `path`.
  static std::string OutputPath(const std::string& path) { return path + "_checksum"; }
  // Why the last run saved nothing; empty when it saved the output.
  const std::string& GetLastError() const { return m_strLastError; }

 private:
  using Node = vek::platform::CVekXmlNode;
  void UpdateChecksumInstaller(const Node& componentNode, CVekComponent& component);
  void UpdateChecksumParts(CVekInstaller& installer, const std::vector<Node>& partNodes);
  void UpdateChecksumRequirements(CVekInstaller& installer);
  void UpdateGUID(const Node& componentNode, CVekComponent& component, const std::string& installerKey);

  // The document of the last run (null before the first).
  std::shared_ptr<vek::platform::CVekXmlDocument> m_pDocument;
  // The model of the last run; not owned.
  CVekUpdateManifest* m_pManifest = nullptr;
  // Guid -> first Installer element of the current document, so resolving
  // a prerequisite matches an exact Guid text whatever quotes it holds.
  std::unordered_map<std::string, Node> m_InstallersByGuid;
  std::string m_strLastError;
};

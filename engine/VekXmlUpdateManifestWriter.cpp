/*
 * Loads a plain manifest, writes the model's checksums into it and saves the result under
 * OutputPath. StartUpdateChecksum first indexes every Installer element by Guid. It then walks the
 * model's components alongside the document's nodes by position, through UpdateChecksumInstaller,
 * UpdateChecksumParts, UpdateChecksumRequirements and UpdateGUID. The helpers Select, At and
 * Replace report any mismatch by throwing StopWriting, and only StartUpdateChecksum catches it. A
 * failed run therefore leaves the output unwritten and the reason in m_strLastError.
 */
#include "engine/VekXmlUpdateManifestWriter.h"

#include <utility>

#include "engine/VekComponent.h"
#include "engine/VekInstaller.h"
#include "engine/VekPart.h"
#include "engine/VekUpdateManifest.h"
#include "platform/debug.h"
#include "platform/files.h"

using vek::platform::CVekXmlDocument;
using vek::platform::CVekXmlNode;
using vek::platform::DebugOutput;

namespace {

// Ends a run at the point of failure, with the reason; never leaves
// StartUpdateChecksum.
struct StopWriting {
  std::string reason;
};

// A selection that fails throws, while one that matches nothing returns an empty vector; At then
// throws only if the model expects an element there.
std::vector<CVekXmlNode> Select(const CVekXmlNode& context, const char* xpath) {
  std::vector<CVekXmlNode> nodes;
  if (!context.SelectNodes(xpath, nodes)) throw StopWriting{std::string("cannot select ") + xpath};
  return nodes;
}

// The model's i-th element needs the document's i-th node.
const CVekXmlNode& At(const std::vector<CVekXmlNode>& nodes, size_t index, const std::string& what) {
  // Extra document nodes are left untouched. For example, with 3 model installers and 2 nodes,
  // index 2 throws with "(2)"; with 2 model installers and 3 nodes, the third node keeps its old
  // values.
  if (index >= nodes.size()) {
    throw StopWriting{"the model has more " + what + " than the document (" + std::to_string(nodes.size()) + ")"};
  }
  return nodes[index];
}

// Replaces the value of an attribute the element already carries: a
// missing attribute means model and document do not match.
void Replace(CVekXmlNode node, const char* attribute, const std::string& value, const std::string& where) {
  // The attribute is checked first, so SetAttribute only ever changes an existing attribute and
  // never adds one.
  if (!node.GetAttribute(attribute)) throw StopWriting{where + " has no " + attribute + " attribute"};
  if (!node.SetAttribute(attribute, value)) throw StopWriting{"cannot set " + std::string(attribute) + " of " + where};
}

std::string Describe(const CVekComponent& component) { return "component \"" + component.GetName() + "\""; }

}  // namespace

CVekXmlUpdateManifestWriter::CVekXmlUpdateManifestWriter() = default;
CVekXmlUpdateManifestWriter::~CVekXmlUpdateManifestWriter() = default;

void CVekXmlUpdateManifestWriter::StartUpdateChecksum(const std::string& path, CVekUpdateManifest& manifest,
                                                      std::string installerKey) {
  DebugOutput("ManifestWriter: Filename " + path + "\n");
  // Each run starts fresh: the previous reason and the Guid index of the previous document are
  // dropped. A copy of the writer keeps the old document, because make_shared gives this writer a
  // new one.
  m_pManifest = &manifest;
  m_strLastError.clear();
  m_InstallersByGuid.clear();
  try {
    m_pDocument = std::make_shared<CVekXmlDocument>();
    // Only a regular file is loaded: a FIFO or device is never waited on.
    if (!vek::platform::FileExists(path)) {
      throw StopWriting{"the manifest is not a readable file"};
    }
    if (!m_pDocument->LoadFile(path)) throw StopWriting{"the manifest is not well-formed XML"};
    std::vector<CVekXmlNode> installers;
    if (!m_pDocument->SelectNodes("//Installer", installers)) throw StopWriting{"cannot select //Installer"};
    for (const CVekXmlNode& node : installers) {
      // emplace does not overwrite, so for a duplicated Guid the first selected node stays in the
      // index; an Installer without a Guid is skipped.
      if (auto guid = node.GetAttribute("Guid")) m_InstallersByGuid.emplace(*guid, node);
    }

    // The index must be complete before the component walk, because UpdateChecksumRequirements
    // looks up prerequisites anywhere in the document.
    std::vector<CVekXmlNode> nodes;
    if (!m_pDocument->SelectNodes("//Components/Component", nodes)) throw StopWriting{"cannot select components"};
    CVekComponentArray& components = manifest.GetProduct().GetComponents();
    // The loop runs over the model's count; an empty model changes nothing, yet the document is
    // still saved.
    for (size_t i = 0; i < components.size(); ++i) {
      const CVekXmlNode& node = At(nodes, i, "components");
      UpdateChecksumInstaller(node, *components[i]);
      // The Guids are replaced after this component's checksums. The index keeps the keys as they
      // were loaded, so later prerequisite lookups still match the original Guid text.
      if (!installerKey.empty()) UpdateGUID(node, *components[i], installerKey);
    }

    // Nothing is serialised or written unless every component above went through without a throw.
    const auto text = m_pDocument->Serialize("UTF-8");
    if (!text) throw StopWriting{"cannot serialise the document"};
    const std::string output = OutputPath(path);
    if (!vek::platform::WriteFileAtomically(output, *text, 0644)) throw StopWriting{"cannot write " + output};
    DebugOutput("ManifestWriter: saved " + output + "\n");
  } catch (const StopWriting& stop) {
    m_strLastError = stop.reason;
    DebugOutput("ManifestWriter: stopped: " + stop.reason + "\n");
  }
}

void CVekXmlUpdateManifestWriter::UpdateChecksumInstaller(const CVekXmlNode& componentNode, CVekComponent& component) {
  // Installers are matched by position among the child Installers elements of this component's
  // node, and parts among those of each installer's node.
  const std::vector<CVekXmlNode> installerNodes = Select(componentNode, "Installers/Installer");
  CVekInstallerArray& installers = component.GetInstallers();
  for (size_t j = 0; j < installers.size(); ++j) {
    CVekInstaller& installer = *installers[j];
    const CVekXmlNode& node = At(installerNodes, j, "installers in " + Describe(component));
    Replace(node, "Checksum", installer.GetChecksum(), "installer \"" + installer.GetFilename() + "\"");
    UpdateChecksumParts(installer, Select(node, "Parts/Part"));
    // Prerequisites are resolved against the whole-document index, not within this component.
    UpdateChecksumRequirements(installer);
  }
  const std::vector<CVekXmlNode> additionalNodes = Select(componentNode, "AdditionalComponents/Component");
  CVekComponentArray& additional = component.GetAdditionalComponents();
  for (size_t j = 0; j < additional.size(); ++j) {
    // Additional components go through this same function, so nesting is followed as deep as the
    // model goes.
    UpdateChecksumInstaller(At(additionalNodes, j, "additional components in " + Describe(component)), *additional[j]);
  }
}

void CVekXmlUpdateManifestWriter::UpdateChecksumParts(CVekInstaller& installer, const std::vector<CVekXmlNode>& partNodes) {
  CVekPartArray& parts = installer.GetParts();
  for (size_t k = 0; k < parts.size(); ++k) {
    const CVekXmlNode& node = At(partNodes, k, "parts in installer \"" + installer.GetFilename() + "\"");
    Replace(node, "Checksum", parts[k]->GetChecksum(), "part \"" + parts[k]->GetFileName() + "\"");
  }
}

void CVekXmlUpdateManifestWriter::UpdateChecksumRequirements(CVekInstaller& installer) {
  // A prerequisite shared by several installers is written once for each of them, each time with
  // the same checksum.
  for (CVekInstaller* prerequisite : installer.GetPrerequirements().GetComponents()) {
    // The element //Installer[@Guid="<key>"] selects, found without building
    // an expression from the key's text.
    const auto it = m_InstallersByGuid.find(prerequisite->GetGuid());
    if (it == m_InstallersByGuid.end()) {
      throw StopWriting{"no installer carries the prerequisite key \"" + prerequisite->GetGuid() + "\""};
    }
    Replace(it->second, "Checksum", prerequisite->GetChecksum(),
            "prerequisite \"" + prerequisite->GetFilename() + "\"");
  }
}

void CVekXmlUpdateManifestWriter::UpdateGUID(const CVekXmlNode& componentNode, CVekComponent& component,
                                             const std::string& installerKey) {
  // Unlike the checksum path, this rewrites the Guid of every direct installer node, including any
  // beyond the model's count. Installers of additional components are not touched.
  for (const CVekXmlNode& node : Select(componentNode, "Installers/Installer")) {
    Replace(node, "Guid", installerKey, "an installer of " + Describe(component));
  }
}

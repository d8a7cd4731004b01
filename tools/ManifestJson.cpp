/*
 * Turns a parsed update manifest into ordered JSON for printing. ManifestToJson walks product,
 * components, installers, parts and prerequisites, recursing through additional components and
 * prerequisite installers. ordered_json keeps keys in the order written, so the output shows them
 * in that order and not sorted.
 */
#include "tools/ManifestJson.h"

#include "engine/VekComponent.h"
#include "engine/VekInstaller.h"
#include "engine/VekPart.h"
#include "engine/VekUpdateManifest.h"

using nlohmann::ordered_json;

nlohmann::ordered_json InstallerToJson(const CVekInstaller& installer) {
  // Built as an explicit array, so an installer with no parts prints [] rather than null.
  ordered_json parts = ordered_json::array();
  for (const CVekPart* part : installer.GetParts()) {
    parts.push_back({{"fileName", part->GetFileName()}, {"checksum", part->GetChecksum()}, {"size", part->GetSize()}});
  }
  ordered_json pre = ordered_json::array();
  // Recursion: each prerequisite is serialised with all of its own fields, parts and nested
  // prerequisites.
  for (const CVekInstaller* p : installer.GetPrerequirements().GetComponents()) pre.push_back(InstallerToJson(*p));
  return ordered_json{{"filename", installer.GetFilename()},
                      {"guid", installer.GetGuid()},
                      {"language", installer.GetLanguage()},
                      {"checksum", installer.GetChecksum()},
                      {"installerSize", installer.GetInstallerSize()},
                      {"installationSize", installer.GetInstallationSize()},
                      {"execute", installer.GetExecute()},
                      {"installationOptions", installer.GetInstallationOptions()},
                      {"path", installer.GetPath()},
                      {"parts", parts},
                      {"prerequirements", pre}};
}

// Internal to this translation unit. Additional components nest to any depth, each one rendered by
// this same function.
static ordered_json ComponentToJson(const CVekComponent& component) {
  ordered_json installers = ordered_json::array();
  for (const CVekInstaller* i : component.GetInstallers()) installers.push_back(InstallerToJson(*i));
  ordered_json children = ordered_json::array();
  for (const CVekComponent* c : component.GetAdditionalComponents()) children.push_back(ComponentToJson(*c));
  return ordered_json{{"name", component.GetName()},
                      {"version", component.GetVersion()},
                      {"installers", installers},
                      {"additionalComponents", children}};
}

// Only the manifest's file name and its product appear at the top level; each component comes from
// ComponentToJson.
nlohmann::ordered_json ManifestToJson(const CVekUpdateManifest& manifest) {
  ordered_json components = ordered_json::array();
  for (const CVekComponent* c : manifest.GetProduct().GetComponents()) components.push_back(ComponentToJson(*c));
  return ordered_json{{"filename", manifest.GetFilename()},
                      {"product", {{"name", manifest.GetProduct().GetName()}, {"components", components}}}};
}

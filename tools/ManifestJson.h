#pragma once

#include <nlohmann/json.hpp>

class CVekUpdateManifest;
class CVekInstaller;

// JSON view of a manifest tree, as printed by "vekupdate manifest show".
nlohmann::ordered_json ManifestToJson(const CVekUpdateManifest& manifest);
nlohmann::ordered_json InstallerToJson(const CVekInstaller& installer);

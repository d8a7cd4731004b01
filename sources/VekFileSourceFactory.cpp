#include "sources/VekFileSourceFactory.h"

#include "platform/strings.h"
#include "sources/VekFileSourceFolder.h"
#include "sources/VekFileSourceRemovable.h"

namespace {

constexpr CVekDistributionKind kKinds[] = {CVekDistributionKind::kFolder, CVekDistributionKind::kNetworkDrive,
                                           CVekDistributionKind::kRemovable};

}  // namespace

std::optional<CVekDistributionKind> ParseDistributionKind(std::string_view text) {
  for (CVekDistributionKind kind : kKinds) {
    if (vek::platform::EqualsNoCase(text, DistributionKindName(kind))) return kind;
  }
  return std::nullopt;
}

const char* DistributionKindName(CVekDistributionKind kind) {
  switch (kind) {
    case CVekDistributionKind::kFolder: return "FOLDER";
    case CVekDistributionKind::kNetworkDrive: return "NETWORKDRIVE";
    case CVekDistributionKind::kRemovable: return "REMOVABLE";
  }
  return "";
}

std::vector<std::string> DistributionKindNames() {
  std::vector<std::string> names;
  for (CVekDistributionKind kind : kKinds) names.emplace_back(DistributionKindName(kind));
  return names;
}

std::unique_ptr<CVekFileSource> CVekFileSourceFactory::Create(const CVekFileSourceSettings& settings) {
  std::unique_ptr<CVekFileSourceFolder> source;
  switch (settings.eKind) {
    case CVekDistributionKind::kRemovable:
      source = std::make_unique<CVekFileSourceRemovable>(settings.strDrive.empty() ? std::string(CVekFileSourceRemovable::kAutoDrive)
                                                                                   : settings.strDrive);
      break;
    case CVekDistributionKind::kFolder:
    case CVekDistributionKind::kNetworkDrive:
      // A share is mounted: read like a folder.
      source = std::make_unique<CVekFileSourceFolder>(std::string());
      break;
  }
  if (!source) return nullptr;
  CVekDistributionPathArray paths;
  for (const std::string& path : settings.arrPaths) paths.emplace_back(path, true);
  source->SetDistributionPath_ArrayObjects(paths);
  source->SetSourceManifest("/manifests/");
  source->SetTargetManifest("/manifests/");
  source->SetTargetLog("/logs/");
  source->SetDestination(settings.strDownloadDir);
  return source;
}

#include "sources/VekFileSourceFactory.h"

#include "http/VekHTTPS3Wrapper.h"
#include "http/VekHTTPWrapper.h"
#include "platform/strings.h"
#include "sources/VekFileSourceFolder.h"
#include "sources/VekFileSourceHTTP.h"
#include "sources/VekFileSourceRemovable.h"

namespace {

constexpr CVekDistributionKind kKinds[] = {CVekDistributionKind::kFolder, CVekDistributionKind::kNetworkDrive,
                                           CVekDistributionKind::kRemovable, CVekDistributionKind::kHttp};

// The wrapper is constructed before the source that borrows it and
// destroyed after it. The storage service takes the place of the server
// scripts when the configuration says so.
struct CWrapperHolder {
  explicit CWrapperHolder(bool storageService)
      : pWrapper(storageService ? std::make_unique<CVekHTTPS3Wrapper>() : std::make_unique<CVekHTTPWrapper>()) {}
  std::unique_ptr<CVekHTTPWrapper> pWrapper;
};

class COwningHTTPSource : private CWrapperHolder, public CVekFileSourceHTTP {
 public:
  explicit COwningHTTPSource(bool storageService)
      : CWrapperHolder(storageService), CVekFileSourceHTTP(pWrapper.get()) {}
  CVekHTTPWrapper& Wrapper() { return *pWrapper; }
};

std::unique_ptr<CVekFileSource> CreateHttp(const CVekFileSourceSettings& settings) {
  auto source = std::make_unique<COwningHTTPSource>(settings.httpConfig.GetIsAmazonS3());
  CVekHTTPWrapper& wrapper = source->Wrapper();
  wrapper.SetConnectTo(settings.arrConnectTo);
  if (!settings.strCAFile.empty()) wrapper.SetCAFile(settings.strCAFile);
  wrapper.SetTimeoutLimits(settings.nTimeoutLimit, settings.nTimeoutLimit);
  wrapper.SetConfig(settings.httpConfig);
  CVekDistributionPathArray paths;
  bool has_repository = false;
  for (const std::string& path : settings.arrPaths) {
    paths.emplace_back(path, true);
    has_repository = has_repository || path == CVekFileSourceHTTP::kManifestFolder;
  }
  // The monthly manifest-folder check lists this folder whatever the list
  // says; an ordinary check lists it only when it is in the list.
  if (!has_repository) paths.emplace_back(CVekFileSourceHTTP::kManifestFolder, true);
  source->SetDistributionPath_ArrayObjects(paths);
  source->SetSourceManifest(settings.strManifestRepository);
  source->SetSourceInstaller(settings.strProductsRepository);
  return source;
}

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
    case CVekDistributionKind::kHttp: return "HTTP";
  }
  return "";
}

std::vector<std::string> DistributionKindNames() {
  std::vector<std::string> names;
  for (CVekDistributionKind kind : kKinds) names.emplace_back(DistributionKindName(kind));
  return names;
}

std::unique_ptr<CVekFileSource> CVekFileSourceFactory::Create(const CVekFileSourceSettings& settings) {
  std::unique_ptr<CVekFileSource> source;
  switch (settings.eKind) {
    case CVekDistributionKind::kHttp:
      source = CreateHttp(settings);
      break;
    case CVekDistributionKind::kRemovable:
    case CVekDistributionKind::kFolder:
    case CVekDistributionKind::kNetworkDrive: {
      std::unique_ptr<CVekFileSourceFolder> folder;
      if (settings.eKind == CVekDistributionKind::kRemovable) {
        folder = std::make_unique<CVekFileSourceRemovable>(
            settings.strDrive.empty() ? std::string(CVekFileSourceRemovable::kAutoDrive) : settings.strDrive);
      } else {
        // A share is mounted: read like a folder.
        folder = std::make_unique<CVekFileSourceFolder>(std::string());
      }
      CVekDistributionPathArray paths;
      for (const std::string& path : settings.arrPaths) paths.emplace_back(path, true);
      folder->SetDistributionPath_ArrayObjects(paths);
      folder->SetSourceManifest("/manifests/");
      source = std::move(folder);
      break;
    }
  }
  if (!source) return nullptr;
  source->SetTargetManifest("/manifests/");
  source->SetTargetLog("/logs/");
  source->SetDestination(settings.strDownloadDir);
  return source;
}

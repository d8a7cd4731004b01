#include "sources/VekFileSourceFactory.h"

#include "ftp/VekFTPWrapper.h"
#include "http/VekHTTPS3Wrapper.h"
#include "http/VekHTTPWrapper.h"
#include "sources/VekFileSourceFolder.h"
#include "sources/VekFileSourceFtp.h"
#include "sources/VekFileSourceHTTP.h"
#include "sources/VekFileSourceRemovable.h"

namespace {


// The wrapper is constructed before the source that borrows it and
// destroyed after it.
template <typename Wrapper>
struct CWrapperHolder {
  explicit CWrapperHolder(std::unique_ptr<Wrapper> wrapper) : pWrapper(std::move(wrapper)) {}
  std::unique_ptr<Wrapper> pWrapper;
};

template <typename Source, typename Wrapper>
class COwningSource : private CWrapperHolder<Wrapper>, public Source {
 public:
  explicit COwningSource(std::unique_ptr<Wrapper> wrapper)
      : CWrapperHolder<Wrapper>(std::move(wrapper)), Source(this->pWrapper.get()) {}
  Wrapper& GetWrapper() { return *this->pWrapper; }
};

// The server folders whose manifests are listed: the configured ones, and
// the manifest repository, which the monthly manifest-folder check lists
// whatever the list says and an ordinary check only when it is listed.
CVekDistributionPathArray ServerFolders(const CVekFileSourceSettings& settings, const char* repository) {
  CVekDistributionPathArray paths;
  bool has_repository = false;
  for (const std::string& path : settings.arrPaths) {
    paths.emplace_back(path, true);
    has_repository = has_repository || path == repository;
  }
  if (!has_repository) paths.emplace_back(repository, true);
  return paths;
}

std::unique_ptr<CVekFileSource> CreateWeb(const CVekFileSourceSettings& settings, CVekFTPWrapper* borrowed) {
  std::unique_ptr<CVekFileSourceFtp> source;
  if (borrowed) {
    // The lender keeps its wrapper configured; only the session's own
    // redirections are added.
    source = std::make_unique<CVekFileSourceFtp>(borrowed);
    if (!settings.arrConnectTo.empty()) borrowed->SetConnectTo(settings.arrConnectTo);
  } else {
    auto owning =
        std::make_unique<COwningSource<CVekFileSourceFtp, CVekFTPWrapper>>(std::make_unique<CVekFTPWrapper>());
    CVekFTPWrapper& wrapper = owning->GetWrapper();
    wrapper.SetConnectTo(settings.arrConnectTo);
    wrapper.SetUseMlsd(settings.bFtpUseMlsd);
    wrapper.SetTimeoutLimit(settings.nTimeoutLimit);
    wrapper.SetConfig(settings.ftpConfig);
    source = std::move(owning);
  }
  source->SetDistributionPath_ArrayObjects(ServerFolders(settings, CVekFileSourceFtp::kManifestFolder));
  source->SetSourceManifest(settings.strManifestRepository);
  source->SetSourceInstaller(settings.strProductsRepository);
  return source;
}

std::unique_ptr<CVekFileSource> CreateHttp(const CVekFileSourceSettings& settings, CVekHTTPWrapper* borrowed) {
  std::unique_ptr<CVekFileSourceHTTP> source;
  if (borrowed) {
    // The lender keeps its wrapper (the storage service's when so
    // configured) and its configuration; only the session's own options
    // are added.
    source = std::make_unique<CVekFileSourceHTTP>(borrowed);
    if (!settings.arrConnectTo.empty()) borrowed->SetConnectTo(settings.arrConnectTo);
    if (!settings.strCAFile.empty()) borrowed->SetCAFile(settings.strCAFile);
    if (settings.nTimeoutLimit > 0) {
      borrowed->SetTimeoutLimits(settings.nTimeoutLimit, settings.nTimeoutLimit);
      borrowed->SetDownloadDeadline(settings.nTimeoutLimit);
    }
  } else {
    // The storage service takes the place of the server scripts when the
    // configuration says so.
    std::unique_ptr<CVekHTTPWrapper> owned;
    if (settings.httpConfig.GetIsAmazonS3()) owned = std::make_unique<CVekHTTPS3Wrapper>();
    else owned = std::make_unique<CVekHTTPWrapper>();
    auto owning = std::make_unique<COwningSource<CVekFileSourceHTTP, CVekHTTPWrapper>>(std::move(owned));
    CVekHTTPWrapper& wrapper = owning->GetWrapper();
    wrapper.SetConnectTo(settings.arrConnectTo);
    if (!settings.strCAFile.empty()) wrapper.SetCAFile(settings.strCAFile);
    wrapper.SetTimeoutLimits(settings.nTimeoutLimit, settings.nTimeoutLimit);
    if (settings.nTimeoutLimit > 0) wrapper.SetDownloadDeadline(settings.nTimeoutLimit);
    wrapper.SetConfig(settings.httpConfig);
    source = std::move(owning);
  }
  source->SetDistributionPath_ArrayObjects(ServerFolders(settings, CVekFileSourceHTTP::kManifestFolder));
  source->SetSourceManifest(settings.strManifestRepository);
  source->SetSourceInstaller(settings.strProductsRepository);
  return source;
}

}  // namespace

std::unique_ptr<CVekFileSource> CVekFileSourceFactory::Create(const CVekFileSourceSettings& settings,
                                                              CVekHTTPWrapper* http, CVekFTPWrapper* ftp) {
  std::unique_ptr<CVekFileSource> source;
  switch (settings.eKind) {
    case CVekDistributionKind::kHttp:
      source = CreateHttp(settings, http);
      break;
    case CVekDistributionKind::kWeb:
      source = CreateWeb(settings, ftp);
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

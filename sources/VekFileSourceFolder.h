#pragma once

#include <string>

#include "engine/VekFileSource.h"

// Manifests and installers from folders and network shares: the enabled
// distribution paths, in order. A distribution path that equals the download
// root (ignoring case) is the download area itself and is never copied from.
//
// Layout of a distribution folder P:
//   P + SourceManifest + *.xmc                   encrypted manifests
//   P + SourceInstaller + /<component>/<file>    installers (flat layout:
//                                                  P + SourceInstaller + /<file>)
class CVekFileSourceFolder : public CVekFileSource {
 public:
  explicit CVekFileSourceFolder(const std::string& source_path = std::string());
  ~CVekFileSourceFolder() override = default;

  bool DownloadUpdateManifest(CVekStringArray& manifests, CVekUpdateProgressHandler* handler,
                              CVekUpdateProgress* progress, CVekFileProgress* file_progress) override;
  bool CompleteUpdateManifest(const CVekStringArray& manifests) override;
  bool DownloadInstaller(const CVekInstallerArray& installers, CVekInstallerArray& failed,
                         CVekUpdateManifest* product, CVekUpdateProgressHandler* handler,
                         CVekUpdateProgress* progress, CVekFileProgress* file_progress) override;
  bool UploadLog(const CVekStringArray& logs, CVekStringArray& uploaded, CVekUpdateProgressHandler* handler,
                 CVekUpdateProgress* progress, CVekFileProgress* file_progress) override;

  const std::string& GetSourcePath() const { return m_strSourcePath; }
  bool GetFlatLayout() const { return m_bFlatLayout; }
  void SetFlatLayout(bool flat) { m_bFlatLayout = flat; }

 protected:
  bool IsDestination(const std::string& path) const;

  std::string m_strSourcePath;
  bool m_bFlatLayout = false;
};

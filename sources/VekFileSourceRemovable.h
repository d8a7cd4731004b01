#pragma once

#include <string>

#include "sources/VekFileSourceFolder.h"

// A removable drive: the source path is the drive's mount point, or
// kAutoDrive to take the first removable drive that carries manifests. A
// drive with manifests at its root has the flat layout (installers at the
// root too). Manifests and installers are then read through the enabled
// distribution paths like the folder source does.
class CVekFileSourceRemovable : public CVekFileSourceFolder {
 public:
  static constexpr const char* kAutoDrive = "<auto>";

  explicit CVekFileSourceRemovable(const std::string& source_path = kAutoDrive);
  ~CVekFileSourceRemovable() override = default;

  bool DownloadUpdateManifest(CVekStringArray& manifests, CVekUpdateProgressHandler* handler,
                              CVekUpdateProgress* progress, CVekFileProgress* file_progress) override;
  // Names the drive (or the lack of one) when no drive carries manifests;
  // otherwise what the folder source says about the distribution paths.
  CVekProgressText DescribeMissingManifests() const override;

 private:
  bool CarriesManifests(const std::string& root) const;
};

/*
 * Builds the file source for a distribution: a removable-drive source or a plain folder source.
 * Each given path is enabled in the given order, manifests are read and stored under
 * "/manifests/", logs go to "/logs/", and downloads go to download_dir. The caller gets the result
 * as the folder base type.
 */
#include "tools/FileSourceOptions.h"

#include "sources/VekFileSourceRemovable.h"

std::unique_ptr<CVekFileSourceFolder> MakeFileSource(bool removable, const std::optional<std::string>& drive,
                                                     const std::vector<std::string>& paths,
                                                     const std::string& download_dir) {
  std::unique_ptr<CVekFileSourceFolder> source;
  if (removable) source = std::make_unique<CVekFileSourceRemovable>(drive.value_or(CVekFileSourceRemovable::kAutoDrive));
  else source = std::make_unique<CVekFileSourceFolder>(std::string());
  CVekDistributionPathArray objects;
  // The second argument enables each path, so every given path is used in the order given.
  for (const std::string& path : paths) objects.emplace_back(path, true);
  source->SetDistributionPath_ArrayObjects(objects);
  source->SetSourceManifest("/manifests/");
  source->SetTargetManifest("/manifests/");
  source->SetTargetLog("/logs/");
  source->SetDestination(download_dir);
  return source;
}

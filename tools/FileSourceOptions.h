// The file source of a distribution, configured as the tray application
// configures it: manifests under "/manifests/" of every distribution path and
// of the download folder, logs to "/logs/", the given paths enabled in order.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sources/VekFileSourceFolder.h"

// `removable`: a CVekFileSourceRemovable on `drive` (default "<auto>");
// otherwise a CVekFileSourceFolder. Options are validated by the caller.
std::unique_ptr<CVekFileSourceFolder> MakeFileSource(bool removable, const std::optional<std::string>& drive,
                                                     const std::vector<std::string>& paths,
                                                     const std::string& download_dir);

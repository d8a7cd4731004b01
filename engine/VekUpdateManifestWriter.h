#pragma once

#include <string>

class CVekUpdateManifest;

// Writes the checksums of a manifest model back into the manifest file the
// model was read from, for the vendor who authors manifests.
class CVekUpdateManifestWriter {
 public:
  virtual ~CVekUpdateManifestWriter() = default;
  // `path`: the plain (not encrypted) manifest; `manifest`: the model read
  // from it, with its checksums brought up to date; `installerKey`: when not
  // empty, the Guid given to every installer of the top-level components.
  virtual void StartUpdateChecksum(const std::string& path, CVekUpdateManifest& manifest, std::string installerKey) = 0;
};

#pragma once

#include <string>

class CVekUpdateManifest;

// Reads one manifest file into a CVekUpdateManifest tree. The caller owns the
// tree it receives (see CVekUpdateManifest).
class CVekUpdateManifestReader {
 public:
  virtual ~CVekUpdateManifestReader() = default;
  // `plain` false: the file is stored encrypted and is decrypted first.
  virtual void Read(const std::string& path, CVekUpdateManifest& manifest, bool plain) = 0;
};

#pragma once

#include <string>

#include "engine/VekProduct.h"

// One manifest file read into a tree. Whoever asks for the read owns the
// tree: free it with CVekUpdater::FreeMemComponents on every top-level
// component (or hold it in a CVekUpdateManifestOwner); this class's own
// destructor releases only its strings and array storage.
class CVekUpdateManifest {
 public:
  CVekUpdateManifest() = default;
  CVekUpdateManifest(const CVekUpdateManifest&) = default;
  CVekUpdateManifest& operator=(const CVekUpdateManifest&) = default;
  virtual ~CVekUpdateManifest() = default;

  // A const member that hands out a modifiable product: callers fill and walk
  // the tree through const manifests.
  CVekProduct& GetProduct() const { return m_Product; }
  void SetProduct(const CVekProduct& value) { m_Product = value; }
  const std::string& GetFilename() const { return m_strFilename; }
  void SetFilename(const std::string& value) { m_strFilename = value; }

 private:
  mutable CVekProduct m_Product;
  std::string m_strFilename;
};

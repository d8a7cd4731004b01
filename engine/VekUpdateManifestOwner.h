#pragma once

#include <utility>

#include "engine/VekUpdateManifest.h"

// Owns one manifest tree: frees every top-level component (and with it the
// whole tree) when it goes out of scope. Move-only.
class CVekUpdateManifestOwner {
 public:
  CVekUpdateManifestOwner() = default;
  ~CVekUpdateManifestOwner() { Free(); }
  CVekUpdateManifestOwner(const CVekUpdateManifestOwner&) = delete;
  CVekUpdateManifestOwner& operator=(const CVekUpdateManifestOwner&) = delete;
  CVekUpdateManifestOwner(CVekUpdateManifestOwner&& other) noexcept
      : m_Manifest(std::exchange(other.m_Manifest, CVekUpdateManifest())) {}
  CVekUpdateManifestOwner& operator=(CVekUpdateManifestOwner&& other) noexcept {
    if (this != &other) {
      Free();
      m_Manifest = std::exchange(other.m_Manifest, CVekUpdateManifest());
    }
    return *this;
  }

  CVekUpdateManifest& Get() { return m_Manifest; }
  const CVekUpdateManifest& Get() const { return m_Manifest; }

  // Frees the tree and leaves an empty manifest.
  void Free();

 private:
  CVekUpdateManifest m_Manifest;
};

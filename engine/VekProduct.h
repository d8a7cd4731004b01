/*
 * Holds the product a manifest names: its name and its top-level components, reached through
 * CVekUpdateManifest::GetProduct.
 */
#pragma once

#include <string>

#include "engine/VekModelFwd.h"

// The product a manifest describes. Copies share the component objects.
class CVekProduct {
 public:
  CVekProduct() = default;
  CVekProduct(const CVekProduct&) = default;
  CVekProduct& operator=(const CVekProduct&) = default;
  virtual ~CVekProduct() = default;

  const std::string& GetName() const { return m_strName; }
  void SetName(const std::string& value) { m_strName = value; }

  const CVekComponentArray& GetComponents() const { return m_arrComponents; }
  // This non-const access lets a reader fill the list in place and lets
  // CVekUpdateManifestOwner::Free walk it.
  CVekComponentArray& GetComponents() { return m_arrComponents; }
  void SetComponents(const CVekComponentArray& value) { m_arrComponents = value; }

 private:
  CVekComponentArray m_arrComponents;
  std::string m_strName;
};

#pragma once

#include "engine/VekModelFwd.h"

// The prerequisite installers of an installer, in document order. The
// installers are separate objects owned by the installer holding this list
// (CVekUpdater::FreeMemInstallers frees them); copies share them.
class CVekPreRequirements {
 public:
  CVekPreRequirements() = default;
  CVekPreRequirements(const CVekPreRequirements&) = default;
  CVekPreRequirements& operator=(const CVekPreRequirements&) = default;
  virtual ~CVekPreRequirements() = default;

  const CVekInstallerArray& GetComponents() const { return m_arrComponents; }
  CVekInstallerArray& GetComponents() { return m_arrComponents; }
  void SetComponents(const CVekInstallerArray& value) { m_arrComponents = value; }

 private:
  CVekInstallerArray m_arrComponents;
};

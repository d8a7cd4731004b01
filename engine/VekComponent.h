#pragma once

#include <string>

#include "engine/VekModelFwd.h"

// A component of a product: name, version, installers and additional
// (child) components. Copies share the pointed-to objects.
class CVekComponent {
 public:
  CVekComponent() = default;
  CVekComponent(const CVekComponent&) = default;
  CVekComponent& operator=(const CVekComponent&) = default;
  virtual ~CVekComponent() = default;

  // Also the name of the component's sub-folder of the download directory.
  const std::string& GetName() const { return m_strName; }
  void SetName(const std::string& value) { m_strName = value; }
  // Four dot-separated decimal numbers.
  const std::string& GetVersion() const { return m_strVersion; }
  void SetVersion(const std::string& value) { m_strVersion = value; }

  const CVekInstallerArray& GetInstallers() const { return m_arrInstallers; }
  CVekInstallerArray& GetInstallers() { return m_arrInstallers; }
  void SetInstallers(const CVekInstallerArray& value) { m_arrInstallers = value; }

  const CVekComponentArray& GetAdditionalComponents() const { return m_arrAdditionalComponents; }
  CVekComponentArray& GetAdditionalComponents() { return m_arrAdditionalComponents; }
  void SetAdditionalComponents(const CVekComponentArray& value) { m_arrAdditionalComponents = value; }

  // Null for a top-level component.
  CVekComponent* GetParentComponent() const { return m_pParentComponent; }
  void SetParentComponent(CVekComponent* value) { m_pParentComponent = value; }

 private:
  CVekComponentArray m_arrAdditionalComponents;
  CVekInstallerArray m_arrInstallers;
  std::string m_strName;
  std::string m_strVersion;
  CVekComponent* m_pParentComponent = nullptr;
};

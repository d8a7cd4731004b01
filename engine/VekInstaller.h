#pragma once

#include <cstdint>
#include <string>

#include "engine/VekModelFwd.h"
#include "engine/VekPreRequirements.h"

// One installer file of a component. Plain value class: copies share the
// parts, prerequisites and parent they point to; nothing is deleted by the
// destructor.
class CVekInstaller {
 public:
  CVekInstaller() = default;
  CVekInstaller(const CVekInstaller&) = default;
  CVekInstaller& operator=(const CVekInstaller&) = default;
  virtual ~CVekInstaller() = default;

  // Installer key: uninstall key name, "\", version (or a bare key name).
  const std::string& GetGuid() const { return m_strGuid; }
  void SetGuid(const std::string& value) { m_strGuid = value; }
  const std::string& GetFilename() const { return m_strFilename; }
  void SetFilename(const std::string& value) { m_strFilename = value; }
  // Local download folder; empty until a strategy fills it.
  const std::string& GetPath() const { return m_strPath; }
  void SetPath(const std::string& value) { m_strPath = value; }
  // Empty: fits every language.
  const std::string& GetLanguage() const { return m_strLanguage; }
  void SetLanguage(const std::string& value) { m_strLanguage = value; }
  std::string GetInstallationOptions() const { return m_strInstallationOptions; }
  void SetInstallationOptions(const std::string& value) { m_strInstallationOptions = value; }
  // Upper-case hex MD5, or "NO" (no verification).
  std::string GetChecksum() const { return m_strChecksum; }
  void SetChecksum(std::string value) { m_strChecksum = std::move(value); }
  int32_t GetInstallerSize() const { return m_nInstallerSize; }  // megabytes
  void SetInstallerSize(int32_t value) { m_nInstallerSize = value; }
  int32_t GetInstallationSize() const { return m_nInstallationSize; }
  void SetInstallationSize(int32_t value) { m_nInstallationSize = value; }
  bool GetExecute() const { return m_bExecute; }
  void SetExecute(bool value) { m_bExecute = value; }

  const CVekPartArray& GetParts() const { return m_arrParts; }
  CVekPartArray& GetParts() { return m_arrParts; }
  void SetArrParts(const CVekPartArray& value) { m_arrParts = value; }

  const CVekPreRequirements& GetPrerequirements() const { return m_Prerequirements; }
  CVekPreRequirements& GetPrerequirements() { return m_Prerequirements; }
  void SetPrerequirements(const CVekPreRequirements& value) { m_Prerequirements = value; }

  // Null for a prerequisite installer and for a new one.
  CVekComponent* GetParentComponent() const { return m_pParentComponent; }
  void SetParentComponent(CVekComponent* value) { m_pParentComponent = value; }

  // Path + native separator + file name; the separator is left out when the
  // path is empty or already ends with one.
  std::string GetFullPath() const;

 private:
  CVekComponent* m_pParentComponent = nullptr;
  CVekPartArray m_arrParts;
  std::string m_strFilename;
  std::string m_strGuid;
  std::string m_strLanguage;
  std::string m_strPath;
  std::string m_strInstallationOptions;
  std::string m_strChecksum;
  int32_t m_nInstallerSize = 0;
  int32_t m_nInstallationSize = 0;
  bool m_bExecute = false;
  CVekPreRequirements m_Prerequirements;
};

// Everything the installer settings page shows: check intervals, download
// directory, languages, distribution kind and paths, installation mode and
// folder synchronisation, each with its overwrite flag.
//
// Overwrite flags: 1 means the overwrite configuration file imposed the
// setting and the user may not change it, 0 means the user may. Every
// flagged setter stores the value and then the flag, except that a flag
// argument of kKeepOverwriteFlag (2) keeps the current flag. When
// InstallerSettingsEdit is 0 every flag getter reads 1 (all locked).
//
// The page-level switches InstallerSettingsEdit, ManifestfilesVisible and
// DistributionEnabled come only from the tool options file "config.ini"
// beside the program (CheckInstallerSettings). Used on one thread at a time.
#pragma once

#include <string>
#include <vector>

#include "engine/VekDistributionPath.h"

using CVekStringArray = std::vector<std::string>;
using CVekDistributionPathArray = std::vector<CVekDistributionPath>;

class CVekPropInstallerSettings {
 public:
  // The flag argument that leaves the stored overwrite flag as it is.
  static constexpr unsigned int kKeepOverwriteFlag = 2;

  CVekPropInstallerSettings() = default;
  CVekPropInstallerSettings(const CVekPropInstallerSettings&) = default;
  CVekPropInstallerSettings& operator=(const CVekPropInstallerSettings&) = default;
  virtual ~CVekPropInstallerSettings() = default;

  void SetUpdateCheckInterval(unsigned int value, unsigned int flag);
  void SetUpdateCheckIntervalManifestFolder(unsigned int value, unsigned int flag);
  void SetDefaultDirectory(const std::string& value, unsigned int flag);
  void SetDefaultLanguage(const std::string& value, unsigned int flag);
  void SetSelectedLanguages(const CVekStringArray& value, unsigned int flag);
  void SetOptionalLanguages(const CVekStringArray& value, unsigned int flag);
  void SetDistribution(const std::string& value, unsigned int flag);
  void SetDistributionPath(const std::string& value, unsigned int flag);
  void SetDistributionPathArray(const CVekStringArray& value, unsigned int flag);
  // DownloadOnly and AUTOInstallation share one flag.
  void SetDownloadOnly(int value, unsigned int flag);
  void SetAUTOInstallation(int value, unsigned int flag);
  void SetSyncActive(int value, unsigned int flag);
  // The three list operations set the distribution paths' flag, which also
  // covers DistributionPath and DistributionPathArray.
  void SetDistributionPathArrayObjects(const CVekDistributionPathArray& value, unsigned int flag);
  void AddDistributionPathArrayObjects(CVekDistributionPath path, unsigned int flag);
  // Appends only when no entry has the same path text (isEqualPath); the
  // flag is applied either way.
  void AddDistributionPathArrayObjectsNoDuplicate(CVekDistributionPath path, unsigned int flag);
  // Removes one entry and closes the gap; an index outside the list is
  // ignored.
  void RemoveDistributionPathArrayObjectsByIndex(int index);
  // Empties the list and leaves its flag alone.
  void ClearDistributionPathArrayObjects() { m_arrDistributionPathArrayObjects.clear(); }

  unsigned int GetUpdateCheckInterval() const { return m_uUpdateCheckInterval; }
  unsigned int GetUpdateCheckIntervalManifestFolder() const {
    return m_uUpdateCheckIntervalManifestFolder;
  }
  const std::string& GetDefaultDirectory() const { return m_strDefaultDirectory; }
  const std::string& GetDefaultLanguage() const { return m_strDefaultLanguage; }
  const CVekStringArray& GetSelectedLanguages() const { return m_arrSelectedLanguages; }
  const CVekStringArray& GetOptionalLanguages() const { return m_arrOptionalLanguages; }
  // "WEB" (FTP server), "HTTP", "REMOVABLE", "FOLDER" or "NETWORKDRIVE".
  const std::string& GetDistribution() const { return m_strDistribution; }
  // The drive or folder of a "REMOVABLE" distribution.
  const std::string& GetDistributionPath() const { return m_strDistributionPath; }
  const CVekStringArray& GetDistributionPathArray() const { return m_arrDistributionPathArray; }
  const CVekDistributionPathArray& GetDistributionPathArrayObjects() const {
    return m_arrDistributionPathArrayObjects;
  }
  int GetDownloadOnly() const { return m_iDownloadOnly; }
  int GetAUTOInstallation() const { return m_iAUTOInstallation; }
  int GetSyncActive() const { return m_iSyncActive; }
  int GetInstallerSettingsEdit() const { return m_iInstallerSettingsEdit; }
  int GetManifestfilesVisible() const { return m_iManifestfilesVisible; }
  int GetDistributionEnabled() const { return m_iDistributionEnabled; }

  unsigned int GetUpdateCheckInterval_OverwriteFlag() const;
  unsigned int GetUpdateCheckIntervalManifestFolder_OverwriteFlag() const;
  unsigned int GetDefaultDirectory_OverwriteFlag() const;
  unsigned int GetDefaultLanguage_OverwriteFlag() const;
  unsigned int GetDistributionPaths_OverwriteFlag() const;
  unsigned int GetSelectedLangs_OverwriteFlag() const;
  unsigned int GetOptimalLangs_OverwriteFlag() const;
  unsigned int GetDistribution_OverwriteFlag() const;
  unsigned int GetInstallerStettings_OverwriteFlag() const;
  unsigned int GetSyncActive_OverwriteFlag() const;

  // Reads "config.ini" in the running program's folder.
  void CheckInstallerSettings();
  // Reads the given tool options file: in every line, the text after
  // "ConfigurationEnabled=", "ManifestfilesVisible=" or
  // "DistributionEnabled=" (found anywhere in the line, case-sensitive) is
  // that key's value, a later line overriding an earlier one. Only a final
  // value of exactly "0" or "1" changes InstallerSettingsEdit,
  // ManifestfilesVisible or DistributionEnabled; a missing or unreadable
  // file changes nothing.
  void CheckInstallerSettings(const std::string& optionsFile);

  // True when the settings a user edits are equal: intervals, directory,
  // default language, distribution and its path, DownloadOnly, SyncActive,
  // AUTOInstallation, the path objects (CompareLists) and both language
  // lists. DistributionPathArray, the page switches and the overwrite flags
  // take no part. False for null.
  bool Compare(const CVekPropInstallerSettings* other) const;
  // Same count, and at every index equal path text and enabled flag; the
  // editable flag takes no part.
  bool CompareLists(const CVekDistributionPathArray& other) const;

 private:
  unsigned int Flag(unsigned int stored) const { return m_iInstallerSettingsEdit == 0 ? 1 : stored; }

  // The intervals start at 0 rather than undefined; every reader sets them.
  unsigned int m_uUpdateCheckInterval = 0;
  unsigned int m_uUpdateCheckIntervalManifestFolder = 0;
  std::string m_strDefaultDirectory;
  std::string m_strDefaultLanguage;
  CVekStringArray m_arrDistributionPathArray;
  CVekStringArray m_arrSelectedLanguages;
  CVekStringArray m_arrOptionalLanguages;
  std::string m_strDistribution;
  std::string m_strDistributionPath;
  int m_iDownloadOnly = 0;
  int m_iSyncActive = 0;
  int m_iInstallerSettingsEdit = 1;
  int m_iManifestfilesVisible = 1;
  int m_iDistributionEnabled = 1;
  int m_iAUTOInstallation = 0;
  unsigned int m_uUpdateCheckInterval_OverwriteFlag = 0;
  unsigned int m_uUpdateCheckIntervalManifestFolder_OverwriteFlag = 0;
  unsigned int m_uDefaultDirectory_OverwriteFlag = 0;
  unsigned int m_uDefaultLanguage_OverwriteFlag = 0;
  unsigned int m_uDistributionPaths_OverwriteFlag = 0;
  unsigned int m_uSelectedLangs_OverwriteFlag = 0;
  unsigned int m_uOptimalLangs_OverwriteFlag = 0;
  unsigned int m_uDistribution_OverwriteFlag = 0;
  unsigned int m_uInstallerStettings_OverwriteFlag = 0;
  unsigned int m_uSyncActive_OverwriteFlag = 0;
  CVekDistributionPathArray m_arrDistributionPathArrayObjects;
};

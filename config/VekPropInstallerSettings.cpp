/*
 * Stores the installer settings, each with an overwrite flag. Every setter writes its value and
 * routes its flag through ApplyFlag, and every flag getter routes the stored flag through Flag.
 * The ConfigurationEnabled switch can therefore lock all flags when they are read without changing
 * what is stored. CheckInstallerSettings reads the tool options file line by line, keeps the last
 * value of each of three keys, and applies them only after the whole file is read. Compare and
 * CompareLists give order-sensitive equality of the settings a user edits.
 */
#include "config/VekPropInstallerSettings.h"

#include <sstream>
#include <optional>
#include <string_view>

#include "platform/files.h"
#include "platform/paths.h"

namespace {

void ApplyFlag(unsigned int& stored, unsigned int flag) {
  // Any value other than 2 is stored as it is, not only 0 or 1: a flag of 3 would be stored and
  // later returned by the getter while the settings are editable.
  if (flag != CVekPropInstallerSettings::kKeepOverwriteFlag) stored = flag;
}

// Only the exact texts "0" and "1" count; anything else leaves the switch.
void ApplySwitch(int& field, const std::optional<std::string>& value) {
  if (!value) return;
  if (*value == "0") field = 0;
  else if (*value == "1") field = 1;
}

}  // namespace

// Each setter assigns the value even when the flag is kept. SetUpdateCheckInterval(30, 2) stores
// 30 and leaves the interval's flag as it was.
void CVekPropInstallerSettings::SetUpdateCheckInterval(unsigned int value, unsigned int flag) {
  m_uUpdateCheckInterval = value;
  ApplyFlag(m_uUpdateCheckInterval_OverwriteFlag, flag);
}

void CVekPropInstallerSettings::SetUpdateCheckIntervalManifestFolder(unsigned int value,
                                                                     unsigned int flag) {
  m_uUpdateCheckIntervalManifestFolder = value;
  ApplyFlag(m_uUpdateCheckIntervalManifestFolder_OverwriteFlag, flag);
}

void CVekPropInstallerSettings::SetDefaultDirectory(const std::string& value, unsigned int flag) {
  m_strDefaultDirectory = value;
  ApplyFlag(m_uDefaultDirectory_OverwriteFlag, flag);
}

void CVekPropInstallerSettings::SetDefaultLanguage(const std::string& value, unsigned int flag) {
  m_strDefaultLanguage = value;
  ApplyFlag(m_uDefaultLanguage_OverwriteFlag, flag);
}

void CVekPropInstallerSettings::SetSelectedLanguages(const CVekStringArray& value,
                                                     unsigned int flag) {
  m_arrSelectedLanguages = value;
  ApplyFlag(m_uSelectedLangs_OverwriteFlag, flag);
}

void CVekPropInstallerSettings::SetOptionalLanguages(const CVekStringArray& value,
                                                     unsigned int flag) {
  m_arrOptionalLanguages = value;
  ApplyFlag(m_uOptimalLangs_OverwriteFlag, flag);
}

void CVekPropInstallerSettings::SetDistribution(const std::string& value, unsigned int flag) {
  m_strDistribution = value;
  ApplyFlag(m_uDistribution_OverwriteFlag, flag);
}

void CVekPropInstallerSettings::SetDistributionPath(const std::string& value, unsigned int flag) {
  m_strDistributionPath = value;
  ApplyFlag(m_uDistributionPaths_OverwriteFlag, flag);
}

void CVekPropInstallerSettings::SetDistributionPathArray(const CVekStringArray& value,
                                                         unsigned int flag) {
  m_arrDistributionPathArray = value;
  ApplyFlag(m_uDistributionPaths_OverwriteFlag, flag);
}

void CVekPropInstallerSettings::SetDownloadOnly(int value, unsigned int flag) {
  m_iDownloadOnly = value;
  ApplyFlag(m_uInstallerStettings_OverwriteFlag, flag);
}

void CVekPropInstallerSettings::SetAUTOInstallation(int value, unsigned int flag) {
  m_iAUTOInstallation = value;
  ApplyFlag(m_uInstallerStettings_OverwriteFlag, flag);
}

void CVekPropInstallerSettings::SetSyncActive(int value, unsigned int flag) {
  m_iSyncActive = value;
  ApplyFlag(m_uSyncActive_OverwriteFlag, flag);
}

void CVekPropInstallerSettings::SetDistributionPathArrayObjects(
    const CVekDistributionPathArray& value, unsigned int flag) {
  m_arrDistributionPathArrayObjects = value;
  ApplyFlag(m_uDistributionPaths_OverwriteFlag, flag);
}

void CVekPropInstallerSettings::AddDistributionPathArrayObjects(CVekDistributionPath path,
                                                                unsigned int flag) {
  m_arrDistributionPathArrayObjects.push_back(std::move(path));
  ApplyFlag(m_uDistributionPaths_OverwriteFlag, flag);
}

void CVekPropInstallerSettings::AddDistributionPathArrayObjectsNoDuplicate(
    CVekDistributionPath path, unsigned int flag) {
  // Linear scan over the list with isEqualPath; the path is moved into the list only when no match
  // was found.
  bool present = false;
  for (const CVekDistributionPath& existing : m_arrDistributionPathArrayObjects) {
    if (existing.isEqualPath(path)) {
      present = true;
      break;
    }
  }
  if (!present) m_arrDistributionPathArrayObjects.push_back(std::move(path));
  ApplyFlag(m_uDistributionPaths_OverwriteFlag, flag);
}

void CVekPropInstallerSettings::RemoveDistributionPathArrayObjectsByIndex(int index) {
  // The negative test runs first, so the cast to size_t never sees a negative index. For a list of
  // 3, index 3 is ignored, and index 1 removes the second entry, moving the third to index 1.
  if (index < 0 || static_cast<size_t>(index) >= m_arrDistributionPathArrayObjects.size()) return;
  m_arrDistributionPathArrayObjects.erase(m_arrDistributionPathArrayObjects.begin() + index);
}

// Each flag getter goes through Flag. With InstallerSettingsEdit at 0, a stored flag of 0 reads as
// 1, and it reads as 0 again once the switch is 1, because the stored flag is never overwritten.
unsigned int CVekPropInstallerSettings::GetUpdateCheckInterval_OverwriteFlag() const {
  return Flag(m_uUpdateCheckInterval_OverwriteFlag);
}
unsigned int CVekPropInstallerSettings::GetUpdateCheckIntervalManifestFolder_OverwriteFlag() const {
  return Flag(m_uUpdateCheckIntervalManifestFolder_OverwriteFlag);
}
unsigned int CVekPropInstallerSettings::GetDefaultDirectory_OverwriteFlag() const {
  return Flag(m_uDefaultDirectory_OverwriteFlag);
}
unsigned int CVekPropInstallerSettings::GetDefaultLanguage_OverwriteFlag() const {
  return Flag(m_uDefaultLanguage_OverwriteFlag);
}
unsigned int CVekPropInstallerSettings::GetDistributionPaths_OverwriteFlag() const {
  return Flag(m_uDistributionPaths_OverwriteFlag);
}
unsigned int CVekPropInstallerSettings::GetSelectedLangs_OverwriteFlag() const {
  return Flag(m_uSelectedLangs_OverwriteFlag);
}
unsigned int CVekPropInstallerSettings::GetOptimalLangs_OverwriteFlag() const {
  return Flag(m_uOptimalLangs_OverwriteFlag);
}
unsigned int CVekPropInstallerSettings::GetDistribution_OverwriteFlag() const {
  return Flag(m_uDistribution_OverwriteFlag);
}
unsigned int CVekPropInstallerSettings::GetInstallerStettings_OverwriteFlag() const {
  return Flag(m_uInstallerStettings_OverwriteFlag);
}
unsigned int CVekPropInstallerSettings::GetSyncActive_OverwriteFlag() const {
  return Flag(m_uSyncActive_OverwriteFlag);
}

void CVekPropInstallerSettings::CheckInstallerSettings() {
  // Beside the program, or in the installation's private folder.
  const std::string folder = vek::platform::FindBesideProgram("config.ini");
  // No folder found means no file is read, and the three switches keep their current values (1
  // unless set before).
  if (folder.empty()) return;
  CheckInstallerSettings(vek::platform::JoinPath(folder, "config.ini"));
}

void CVekPropInstallerSettings::CheckInstallerSettings(const std::string& optionsFile) {
  // A read that yields no text ends the call before any switch is touched.
  const std::optional<std::string> text = vek::platform::ReadWholeFile(optionsFile);
  if (!text) return;
  std::istringstream in(*text);
  static constexpr std::string_view kConfigurationEnabled = "ConfigurationEnabled=";
  static constexpr std::string_view kManifestfilesVisible = "ManifestfilesVisible=";
  static constexpr std::string_view kDistributionEnabled = "DistributionEnabled=";
  // Each value stays empty (nullopt) until its key is seen, so a key missing from the whole file
  // leaves its switch alone in ApplySwitch.
  std::optional<std::string> configurationEnabled, manifestfilesVisible, distributionEnabled;
  // The value is everything after the key up to the end of the line, trailing blanks included:
  // "ConfigurationEnabled=0 " gives "0 ", which is not exactly "0" and so changes nothing.
  auto take = [](const std::string& line, std::string_view key, std::optional<std::string>& value) {
    const size_t at = line.find(key);
    if (at != std::string::npos) value = line.substr(at + key.size());
  };
  std::string line;
  while (std::getline(in, line)) {
    // A file written on Windows ends its lines with "\r\n"; the "\r" is not
    // part of the value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Every key is searched in every line, so one line may feed two keys. "ManifestfilesVisible=1
    // DistributionEnabled=0" gives ManifestfilesVisible "1 DistributionEnabled=0" (ignored) and
    // DistributionEnabled "0".
    take(line, kConfigurationEnabled, configurationEnabled);
    take(line, kManifestfilesVisible, manifestfilesVisible);
    take(line, kDistributionEnabled, distributionEnabled);
  }
  // Applied only after the loop, so only each key's last value counts. ConfigurationEnabled drives
  // m_iInstallerSettingsEdit, which Flag reads to lock every overwrite flag.
  ApplySwitch(m_iInstallerSettingsEdit, configurationEnabled);
  ApplySwitch(m_iManifestfilesVisible, manifestfilesVisible);
  ApplySwitch(m_iDistributionEnabled, distributionEnabled);
}

bool CVekPropInstallerSettings::CompareLists(const CVekDistributionPathArray& other) const {
  // A size mismatch returns false before any entry is read, which also keeps other[i] in range.
  if (m_arrDistributionPathArrayObjects.size() != other.size()) return false;
  // Compared index by index: the same entries in a different order compare unequal.
  for (size_t i = 0; i < other.size(); ++i) {
    const CVekDistributionPath& mine = m_arrDistributionPathArrayObjects[i];
    if (mine.getDistributionPath() != other[i].getDistributionPath() ||
        mine.getStatus() != other[i].getStatus())
      return false;
  }
  return true;
}

bool CVekPropInstallerSettings::Compare(const CVekPropInstallerSettings* other) const {
  if (other == nullptr) return false;
  // The && chain stops at the first difference. The two language lists use vector equality, which
  // also depends on order, so {"de","en"} and {"en","de"} differ.
  return m_uUpdateCheckInterval == other->m_uUpdateCheckInterval &&
         m_uUpdateCheckIntervalManifestFolder == other->m_uUpdateCheckIntervalManifestFolder &&
         m_strDefaultDirectory == other->m_strDefaultDirectory &&
         m_strDefaultLanguage == other->m_strDefaultLanguage &&
         m_strDistribution == other->m_strDistribution &&
         m_strDistributionPath == other->m_strDistributionPath &&
         m_iDownloadOnly == other->m_iDownloadOnly && m_iSyncActive == other->m_iSyncActive &&
         m_iAUTOInstallation == other->m_iAUTOInstallation &&
         CompareLists(other->m_arrDistributionPathArrayObjects) &&
         m_arrSelectedLanguages == other->m_arrSelectedLanguages &&
         m_arrOptionalLanguages == other->m_arrOptionalLanguages;
}

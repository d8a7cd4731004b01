// The pending request of the installations page: which manifest, and
// whether to upgrade, downgrade or reinstall it. It is an update observer
// only so that it can be handed where one is expected; it overrides no
// callback. The observer list owns nothing. Used on the user-interface
// thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/VekUpdateObserver.h"

class CVekPropInstallations : public CVekUpdateObserver {
 public:
  CVekPropInstallations() = default;
  CVekPropInstallations(const CVekPropInstallations&) = default;
  CVekPropInstallations& operator=(const CVekPropInstallations&) = default;
  virtual ~CVekPropInstallations() = default;

  const std::string& GetManifestPath() const { return m_strManifestPath; }
  void SetManifestPath(const std::string& path) { m_strManifestPath = path; }

  // The three options exclude each other: setting one to v sets the other
  // two to 1 when v is 0, else to 0.
  void SetUpgradeOption(const int& value);
  void SetDowngradeOption(const int& value);
  void SetReinstallOption(const int& value);
  // 1 = upgrade, 0 = downgrade, 2 = reinstall (the first non-zero option in
  // that order; 2 when neither upgrade nor downgrade is set).
  int16_t GetInstallOption() const;

  // Appends; the caller keeps ownership and keeps the observer alive while
  // it is listed.
  void AddUpdateObserver(CVekUpdateObserver* observer) { m_arrUpdateObserver.push_back(observer); }
  const std::vector<CVekUpdateObserver*>& GetUpdateObserver() const { return m_arrUpdateObserver; }

 private:
  std::string m_strManifestPath;
  int m_iUpgradeOption = 0;
  int m_iDowngradeOption = 0;
  int m_iReinstallOption = 0;
  std::vector<CVekUpdateObserver*> m_arrUpdateObserver;
};

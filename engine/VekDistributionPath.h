#pragma once

#include <string>

// A folder, share or URL prefix where installers and manifests are
// published, with its enabled and editable flags. Value type.
class CVekDistributionPath {
 public:
  CVekDistributionPath() = default;
  CVekDistributionPath(const std::string& path, bool status) : m_strPath(path), m_bStatus(status) {}
  CVekDistributionPath(const std::string& path, bool status, bool editable)
      : m_strPath(path), m_bStatus(status), m_bEditable(editable) {}

  const std::string& getDistributionPath() const { return m_strPath; }
  void setDistributionPath(const std::string& path) { m_strPath = path; }
  // True when the path is enabled.
  bool getStatus() const { return m_bStatus; }
  void setStatus(bool status) { m_bStatus = status; }
  bool getEditable() const { return m_bEditable; }
  // Exact, case-sensitive comparison of the paths.
  bool isEqualPath(const CVekDistributionPath& other) const { return m_strPath == other.m_strPath; }

 private:
  std::string m_strPath;
  bool m_bStatus = false;
  bool m_bEditable = true;
};

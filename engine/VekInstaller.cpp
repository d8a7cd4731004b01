/*
 * Joins the installer's folder and file name, inserting a separator only when one is missing.
 */
#include "engine/VekInstaller.h"

#include "platform/paths.h"

std::string CVekInstaller::GetFullPath() const {
  if (m_strPath.empty() || m_strPath.back() == vek::platform::kPathSeparator) return m_strPath + m_strFilename;
  return m_strPath + vek::platform::kPathSeparator + m_strFilename;
}

/*
 * Gives value equality of two connection settings, checked cheapest first: the selection indexes,
 * then the list sizes, then each server and profile pair by index.
 */
#include "config/VekPropConnectionSettings.h"

bool CVekPropConnectionSettings::Compare(const CVekPropConnectionSettings* other) const {
  if (other == nullptr) return false;
  if (m_sServerSelection != other->m_sServerSelection ||
      m_sConfigurationSelection != other->m_sConfigurationSelection)
    return false;
  if (m_arrServer.size() != other->m_arrServer.size() ||
      m_arrConfigurations.size() != other->m_arrConfigurations.size())
    return false;
  // The sizes were matched above, so indexing the other object's lists with i stays in range.
  for (size_t i = 0; i < m_arrServer.size(); ++i)
    if (!m_arrServer[i].Compare(&other->m_arrServer[i])) return false;
  for (size_t i = 0; i < m_arrConfigurations.size(); ++i)
    if (!m_arrConfigurations[i].Compare(&other->m_arrConfigurations[i])) return false;
  return true;
}

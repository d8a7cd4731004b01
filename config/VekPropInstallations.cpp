/*
 * Keeps the three install options exclusive through Others and turns them into one install code.
 */
#include "config/VekPropInstallations.h"

namespace {
// Others(0) is 1 and any non-zero value gives 0. SetUpgradeOption(0) therefore sets downgrade and
// reinstall both to 1, and GetInstallOption then returns 0, because downgrade is checked before
// reinstall.
int Others(int value) { return value == 0 ? 1 : 0; }
}  // namespace

void CVekPropInstallations::SetUpgradeOption(const int& value) {
  m_iUpgradeOption = value;
  m_iDowngradeOption = Others(value);
  m_iReinstallOption = Others(value);
}

void CVekPropInstallations::SetDowngradeOption(const int& value) {
  m_iDowngradeOption = value;
  m_iUpgradeOption = Others(value);
  m_iReinstallOption = Others(value);
}

void CVekPropInstallations::SetReinstallOption(const int& value) {
  m_iReinstallOption = value;
  m_iUpgradeOption = Others(value);
  m_iDowngradeOption = Others(value);
}

int16_t CVekPropInstallations::GetInstallOption() const {
  if (m_iUpgradeOption != 0) return 1;
  if (m_iDowngradeOption != 0) return 0;
  return 2;
}

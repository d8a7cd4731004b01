#include "app/VekInstallerSettingsDlg.h"

CVekInstallerSettingsDlg::CVekInstallerSettingsDlg(QWidget* parent) : CVekConfigDialog(parent) {}
void CVekInstallerSettingsDlg::LoadSettings(CVekPropUpdateTool* model) { m_pModel = model; }
CVekPropUpdateTool* CVekInstallerSettingsDlg::SaveSettings() { return m_pModel; }
bool CVekInstallerSettingsDlg::IsChanged() { return false; }


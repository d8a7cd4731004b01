#include "app/VekInstallationsDlg.h"

CVekInstallationsDlg::CVekInstallationsDlg(QWidget* parent) : CVekConfigDialog(parent) {}
void CVekInstallationsDlg::LoadSettings(CVekPropUpdateTool* model) { m_pModel = model; }
CVekPropUpdateTool* CVekInstallationsDlg::SaveSettings() { return m_pModel; }
bool CVekInstallationsDlg::IsChanged() { return false; }


#include "app/VekConnectionSettingsDlg.h"

CVekConnectionSettingsDlg::CVekConnectionSettingsDlg(QWidget* parent) : CVekConfigDialog(parent) {}
void CVekConnectionSettingsDlg::LoadSettings(CVekPropUpdateTool* model) { m_pModel = model; }
CVekPropUpdateTool* CVekConnectionSettingsDlg::SaveSettings() { return m_pModel; }
bool CVekConnectionSettingsDlg::IsChanged() { return false; }
void CVekConnectionSettingsDlg::NoConnectionPrompt() {}

// The Installer settings page. (being built)
#pragma once

#include "app/VekConfigDialog.h"

class CVekInstallerSettingsDlg : public CVekConfigDialog {
  Q_OBJECT

 public:
  explicit CVekInstallerSettingsDlg(QWidget* parent = nullptr);
  void LoadSettings(CVekPropUpdateTool* model) override;
  CVekPropUpdateTool* SaveSettings() override;
  bool IsChanged() override;


 private:
  CVekPropUpdateTool* m_pModel = nullptr;
};

// The Installations page. (being built)
#pragma once

#include "app/VekConfigDialog.h"

class CVekInstallationsDlg : public CVekConfigDialog {
  Q_OBJECT

 public:
  explicit CVekInstallationsDlg(QWidget* parent = nullptr);
  void LoadSettings(CVekPropUpdateTool* model) override;
  CVekPropUpdateTool* SaveSettings() override;
  bool IsChanged() override;


 private:
  CVekPropUpdateTool* m_pModel = nullptr;
};

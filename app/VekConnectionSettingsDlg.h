// The Connection settings page. (being built)
#pragma once

#include "app/VekConfigDialog.h"

class CVekConnectionSettingsDlg : public CVekConfigDialog {
  Q_OBJECT

 public:
  explicit CVekConnectionSettingsDlg(QWidget* parent = nullptr);
  void LoadSettings(CVekPropUpdateTool* model) override;
  CVekPropUpdateTool* SaveSettings() override;
  bool IsChanged() override;
  // The connection was lost during a run: offer to try again through the
  // system proxy.
  void NoConnectionPrompt();

 private:
  CVekPropUpdateTool* m_pModel = nullptr;
};

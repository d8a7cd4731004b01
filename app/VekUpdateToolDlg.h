// The main dialog: the banner (when the tool's branding image exists), the
// version label and the tab control. It is created once, shown and hidden,
// never destroyed while the tool runs; closing it asks to save an edited
// page, returns to the Status page and hides it (the tool stays in the
// notification area).
#pragma once

#include <QDialog>

#include <memory>
#include <string>

class CVekPropUpdateTool;
class CVekUpdateToolTabCtrl;
class QIcon;
class QLabel;

// The folder of the tool's branding image: the tool name with the German
// umlauts and "ß" spelt out and every blank removed ("Prüf Tool Ä" ->
// "PruefToolAE").
std::string VekBannerFolderName(const std::string& tool_name);
// The tool name shown in titles, the tray tip and the About box: the
// configured one, else the launcher's.
std::string VekDisplayToolName(const CVekPropUpdateTool& model);
// "V1.2.3.4": the product version of the tool.
QString VekVersionText();
// The tool's icon (tray, windows, About box), drawn at the sizes asked for.
QIcon VekToolIcon();

class CVekUpdateToolDlg : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kBannerWidth = 480;
  static constexpr int kBannerHeight = 75;

  // Takes the model; creates the tab control and its pages. Nothing is
  // loaded before InitDialog.
  explicit CVekUpdateToolDlg(std::unique_ptr<CVekPropUpdateTool> model, QWidget* parent = nullptr);
  ~CVekUpdateToolDlg() override;

  // The dialog's start: banner, icon, language module of the configured
  // default language, tabs and the first page switch (which wires the
  // engine), title and version, and the "show after installation" value.
  void InitDialog();

  CVekUpdateToolTabCtrl* GetTabs() const { return m_pTabs; }
  QLabel* GetBanner() const { return m_pBanner; }
  QLabel* GetVersionLabel() const { return m_pVersion; }
  // Whether the dialog is shown at start (set from "ShowWindowAfterInstall").
  bool GetShowAtStart() const { return m_bShowAtStart; }
  void SetSilent(int silent) { m_nSilent = silent; }
  // The banner image's path for the model's tool name.
  std::string BannerPath() const;

 signals:
  void AboutRequested();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void LoadBanner();
  void ChooseLanguage();
  void ReadShowAfterInstall();

  CVekUpdateToolTabCtrl* m_pTabs = nullptr;
  QLabel* m_pBanner = nullptr;
  QLabel* m_pVersion = nullptr;
  bool m_bShowAtStart = false;
  int m_nSilent = 0;
};

// The About box: the tool name, the version and the icon.
class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  CAboutDlg(const std::string& tool_name, QWidget* parent = nullptr);
};

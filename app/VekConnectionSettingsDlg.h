// The Connection settings page: the servers and proxy profiles of the
// transfer in use (the FTP connection settings for the distribution "WEB",
// the HTTP connection settings otherwise). The user picks a server and a
// profile and sets how the server is reached: directly, through a SOCKS4 or
// SOCKS5 proxy, through a proxy server (for FTP with one of six proxy login
// methods) or through the system proxy. Edits always go into the first
// profile: any edit while another profile is shown selects the first one.
// The page can test the connection with what is on screen, take the system
// proxy (the https_proxy/http_proxy environment), and, when a run lost its
// connection, offer to try again through the system proxy.
//
// Threads: a widget of the user-interface thread; the connection tests run
// there too (under the wait cursor).
#pragma once

#include <string>

#include "app/VekConfigDialog.h"
#include "config/VekPropConnectionSettings.h"

class CVekLogger;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

class CVekConnectionSettingsDlg : public CVekConfigDialog {
  Q_OBJECT

 public:
  // The entries of the connection type combo box.
  enum ConnectionType { kDirect = 0, kSocks4 = 1, kSocks5 = 2, kProxyServer = 3, kSystemProxy = 4 };
  // The source of the page's log lines.
  static constexpr char kLogSource[] = "CVekConnectionSettingsDlg";
  // Written in the log instead of a password that is set.
  static constexpr char kMaskedPassword[] = "***";

  explicit CVekConnectionSettingsDlg(QWidget* parent = nullptr);
  // Stops watching the fields before they go.
  ~CVekConnectionSettingsDlg() override;

  void LoadSettings(CVekPropUpdateTool* model) override;
  CVekPropUpdateTool* SaveSettings() override;
  bool IsChanged() override;

  // Tests the connection with the values on screen through a wrapper of
  // its own; `messages` tells the result in a message box. True when the
  // server answered.
  bool TestConnection(bool messages);
  // Takes the system proxy into the host and port fields (the button).
  void TakeSystemProxy();
  // The connection was lost during a run: offer to try again through the
  // system proxy.
  void NoConnectionPrompt();

  // The connection type on show (ConnectionType).
  int GetConnectionType() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The reading of the page into `settings` (SaveSettings, IsChanged).
  void ReadPage(CVekPropConnectionSettings& settings) const;
  // The settings of the transfer in use; null without a model.
  CVekPropConnectionSettings* ModelSettings() const;
  bool IsWeb() const;
  void TakeServer(int index);
  void TakeConfiguration(int index);
  // Shows a type: enables the fields it uses and fills them.
  void ShowType(int type);
  // The user chose a connection type, a login method, a configuration.
  void OnTypeChanged(int type);
  void OnLoginMethodChanged(int index);
  void OnConfigurationChanged(int index);
  // An edit while another configuration than the first is on show selects
  // the first one.
  void EditFirstConfiguration();
  // A field lost the focus: its text is kept in the page's values.
  void StoreField(QObject* field);
  void SetPortText(const QString& text);
  void Log(const std::string& message) const;
  CVekLogger* Logger() const;

  CVekPropUpdateTool* m_pModel = nullptr;
  CVekServerArray m_arrServer;
  CVekConfigurationArray m_arrConfigurations;
  short m_sServerSelection = 0;
  short m_sConfigurationSelection = 0;

  // The selected server.
  std::string m_strServerHost;
  std::string m_strServerUsername;
  std::string m_strServerPassword;
  std::string m_strServerPort;
  // The proxy server of the profile.
  std::string m_strProxyHost;
  std::string m_strProxyUsername;
  std::string m_strProxyPassword;
  std::string m_strProxyPort;
  unsigned int m_uProxyType = 0;
  // The SOCKS proxy of the profile.
  std::string m_strSocksHost;
  std::string m_strSocksUsername;
  std::string m_strSocksPassword;
  unsigned int m_uSocksPort = 0;
  unsigned short m_usSocksVersion = 0;  // 0, 4 or 5
  int m_nUseProxy = 0;
  int m_nUseSystemProxy = 0;

  QGroupBox* m_pTitle = nullptr;
  QComboBox* m_pServer = nullptr;
  QComboBox* m_pConfiguration = nullptr;
  QComboBox* m_pType = nullptr;
  QLabel* m_pProxyLabel = nullptr;
  QLabel* m_pHostLabel = nullptr;
  QLineEdit* m_pHost = nullptr;
  QLabel* m_pPortLabel = nullptr;
  QLineEdit* m_pPort = nullptr;
  QSpinBox* m_pPortSpin = nullptr;
  QLabel* m_pUserLabel = nullptr;
  QLineEdit* m_pUser = nullptr;
  QLabel* m_pPasswordLabel = nullptr;
  QLineEdit* m_pPassword = nullptr;
  QLabel* m_pLoginMethodLabel = nullptr;
  QComboBox* m_pLoginMethod = nullptr;
  QPushButton* m_pTakeSystemProxy = nullptr;
  QPushButton* m_pTest = nullptr;
};

/*
 * Edits the connection settings of the model's distribution: the FTP set when the installer
 * distribution is WEB, the HTTP set otherwise. LoadSettings copies the server and configuration
 * lists into the page and pulls the selected entries into member strings; the type combo then
 * decides which fields are enabled and which members they show. Any edit switches the
 * configuration combo to the first profile, the only one ReadPage writes back, and edits are
 * copied into members when a field loses focus. SaveSettings and IsChanged both go through
 * ReadPage, while TestConnection and the system-proxy commands try the on-screen values with their
 * own wrappers.
 */
#include "app/VekConnectionSettingsDlg.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <climits>
#include <memory>

#include "app/VekAppMessages.h"
#include "app/VekAppText.h"
#include "app/VekUpdateToolTabCtrl.h"
#include "config/VekPropUpdateTool.h"
#include "engine/VekLogger.h"
#include "frontend/VekEngineHost.h"
#include "ftp/VekFTPConfiguration.h"
#include "ftp/VekFTPWrapper.h"
#include "http/VekHTTPConfiguration.h"
#include "http/VekHTTPS3Wrapper.h"
#include "http/VekHTTPWrapper.h"
#include "platform/context.h"
#include "resources/VekResourceIds.h"

namespace {

// The FTP proxy login methods; entry i is proxy type i + 1.
const char* const kLoginMethods[] = {"SITE site",    "USER user@site", "USER with login",
                                     "USER/PASS/ACCT", "OPEN site",    "firewallId@site"};

// The caption of the no-connection question.
constexpr char kNoConnectionCaption[] = "No Connection ";

// A port text as a number: its leading decimal digits (after blanks), 0
// when there are none; bounded to int.
long long Decimal(const std::string& text) {
  // Example: "  80a" skips two blanks, reads 8 and 0, and stops at the a, giving 80. "x" gives 0.
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Clamping after each digit stops value from overflowing however many digits follow; for
    // example, "99999999999" ends at INT_MAX.
    if (value > INT_MAX) value = INT_MAX;
  }
  return value;
}

// Decimal never returns more than INT_MAX, so the cast keeps the value.
int DecimalInt(const std::string& text) { return static_cast<int>(Decimal(text)); }

// What the log shows of a password: whether one is set, never the text.
std::string Masked(const std::string& password) {
  return password.empty() ? std::string() : std::string(CVekConnectionSettingsDlg::kMaskedPassword);
}

// Host and port of a system proxy value: the host is the text before the
// first ":" (empty without one), the port the text after it (the whole value
// without one).
void SplitProxy(const std::string& value, std::string& host, std::string& port) {
  // Example: "proxy:8080" gives host "proxy" and port "8080". "8080" alone gives an empty host and
  // port "8080".
  const size_t colon = value.find(':');
  host = colon == std::string::npos ? std::string() : value.substr(0, colon);
  port = colon == std::string::npos ? value : value.substr(colon + 1);
}

// Asks the current platform context. An empty result means no system proxy is set, and every
// caller then does nothing.
std::string SystemProxy() { return vek::platform::CVekContext::Current()->GetSystemProxy(); }

// The wait cursor for the lifetime of the object.
class CVekWaitCursor {
 public:
  // Qt stacks override cursors, so each object pushes one cursor and its destructor pops exactly
  // that one, on every way out of the scope.
  CVekWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~CVekWaitCursor() { QApplication::restoreOverrideCursor(); }
  CVekWaitCursor(const CVekWaitCursor&) = delete;
  CVekWaitCursor& operator=(const CVekWaitCursor&) = delete;
};

void SetComboSilently(QComboBox* combo, int index) {
  // Blocking signals keeps the page's handlers quiet, so a silent selection neither counts as an
  // edit nor loads a profile. An index past the end becomes -1, meaning no selection.
  const QSignalBlocker blocker(combo);
  combo->setCurrentIndex(index < combo->count() ? index : -1);
}

}  // namespace

CVekConnectionSettingsDlg::CVekConnectionSettingsDlg(QWidget* parent) : CVekConfigDialog(parent) {
  setObjectName("connectionSettingsPage");
  m_pTitle = new QGroupBox(this);
  m_pTitle->setObjectName("title");
  // Every field is created inside the group box, so the group's title frames them all.
  auto make_label = [this](int id, const char* name) {
    auto* label = new QLabel(VekText(id), m_pTitle);
    label->setObjectName(name);
    return label;
  };
  auto make_combo = [this](const char* name) {
    auto* combo = new QComboBox(m_pTitle);
    combo->setObjectName(name);
    return combo;
  };
  auto make_edit = [this](const char* name) {
    auto* edit = new QLineEdit(m_pTitle);
    edit->setObjectName(name);
    // The page filters the four edits so that it can copy their text into members when they lose
    // the focus.
    edit->installEventFilter(this);
    return edit;
  };

  m_pServer = make_combo("server");
  m_pConfiguration = make_combo("configuration");
  m_pType = make_combo("connectionType");
  // The order of these texts has to match kDirect through kSystemProxy, because the combo's index
  // is used directly as the connection type.
  for (int id : {kIdsConnTypeDirect, kIdsConnTypeSocks4, kIdsConnTypeSocks5, kIdsConnTypeProxyServer,
                 kIdsConnTypeSystemProxy}) {
    m_pType->addItem(VekText(id));
  }
  m_pProxyLabel = make_label(kIdsConnProxyLabel, "proxyLabel");
  m_pHostLabel = make_label(kIdsConnHostLabel, "hostLabel");
  m_pHost = make_edit("host");
  m_pPortLabel = make_label(kIdsConnPortLabel, "portLabel");
  m_pPort = make_edit("port");
  m_pPortSpin = new QSpinBox(m_pTitle);
  m_pPortSpin->setObjectName("portSpin");
  // The range of a TCP port; SetPortText clamps larger numbers to 65535.
  m_pPortSpin->setRange(0, 65535);
  m_pUserLabel = make_label(kIdsConnUserLabel, "userNameLabel");
  m_pUser = make_edit("userName");
  m_pPasswordLabel = make_label(kIdsConnPasswordLabel, "passwordLabel");
  m_pPassword = make_edit("password");
  m_pPassword->setEchoMode(QLineEdit::Password);
  m_pLoginMethodLabel = make_label(kIdsConnLoginMethodLabel, "loginMethodLabel");
  m_pLoginMethod = make_combo("loginMethod");
  for (const char* method : kLoginMethods) m_pLoginMethod->addItem(QString::fromLatin1(method));
  m_pTakeSystemProxy = new QPushButton(VekText(kIdsConnTakeSystemProxyButton), m_pTitle);
  m_pTakeSystemProxy->setObjectName("takeSystemProxy");
  // Hidden until ShowType makes it visible for the SOCKS and proxy-server types.
  m_pTakeSystemProxy->hide();
  m_pTest = new QPushButton(VekText(kIdsConnTestButton), m_pTitle);
  m_pTest->setObjectName("testConnection");

  auto* grid = new QGridLayout(m_pTitle);
  int row = 0;
  grid->addWidget(make_label(kIdsConnServerLabel, "serverLabel"), row, 0);
  grid->addWidget(m_pServer, row++, 1, 1, 2);
  grid->addWidget(make_label(kIdsConnConfigurationLabel, "configurationLabel"), row, 0);
  grid->addWidget(m_pConfiguration, row++, 1, 1, 2);
  grid->addWidget(make_label(kIdsConnTypeLabel, "connectionTypeLabel"), row, 0);
  grid->addWidget(m_pType, row++, 1, 1, 2);
  grid->addWidget(m_pProxyLabel, row++, 0, 1, 3);
  grid->addWidget(m_pHostLabel, row, 0);
  grid->addWidget(m_pHost, row++, 1, 1, 2);
  grid->addWidget(m_pPortLabel, row, 0);
  grid->addWidget(m_pPort, row, 1);
  grid->addWidget(m_pPortSpin, row++, 2);
  grid->addWidget(m_pUserLabel, row, 0);
  grid->addWidget(m_pUser, row++, 1, 1, 2);
  grid->addWidget(m_pPasswordLabel, row, 0);
  grid->addWidget(m_pPassword, row++, 1, 1, 2);
  grid->addWidget(m_pLoginMethodLabel, row, 0);
  grid->addWidget(m_pLoginMethod, row++, 1, 1, 2);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_pTakeSystemProxy);
  buttons->addStretch(1);
  buttons->addWidget(m_pTest);
  grid->addLayout(buttons, row++, 0, 1, 3);
  grid->setColumnStretch(1, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_pTitle);
  layout->addStretch(1);

  // A negative index means no selection and leaves the stored server as it is.
  connect(m_pServer, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (index < 0) return;
    m_sServerSelection = static_cast<short>(index);
    TakeServer(index);
  });
  connect(m_pConfiguration, &QComboBox::currentIndexChanged, this,
          [this](int index) { OnConfigurationChanged(index); });
  connect(m_pType, &QComboBox::currentIndexChanged, this, [this](int type) { OnTypeChanged(type); });
  connect(m_pLoginMethod, &QComboBox::currentIndexChanged, this,
          [this](int index) { OnLoginMethodChanged(index); });
  // Turning the spin counts as an edit of the first profile, and the port text follows the spin's
  // value.
  connect(m_pPortSpin, &QSpinBox::valueChanged, this, [this](int value) {
    EditFirstConfiguration();
    const QSignalBlocker blocker(m_pPort);
    m_pPort->setText(QString::number(value));
  });
  connect(m_pTest, &QPushButton::clicked, this, [this] { TestConnection(true); });
  connect(m_pTakeSystemProxy, &QPushButton::clicked, this, [this] { TakeSystemProxy(); });

  // Starts as a direct connection with every proxy field disabled, until LoadSettings shows the
  // stored type.
  ShowType(kDirect);
}

CVekConnectionSettingsDlg::~CVekConnectionSettingsDlg() {
  // A field that has the focus loses it while the widgets are deleted; the
  // page must not store it then.
  for (QLineEdit* edit : {m_pHost, m_pPort, m_pUser, m_pPassword}) edit->removeEventFilter(this);
}

bool CVekConnectionSettingsDlg::IsWeb() const {
  const CVekPropInstallerSettings* installer = m_pModel ? m_pModel->GetPropInstallerSettings() : nullptr;
  // WEB selects the FTP settings. Any other distribution, or no model at all, is not WEB.
  return installer && installer->GetDistribution() == "WEB";
}

CVekPropConnectionSettings* CVekConnectionSettingsDlg::ModelSettings() const {
  if (!m_pModel) return nullptr;
  return IsWeb() ? m_pModel->GetPropConnectionSettings() : m_pModel->GetPropConnectionSettingsHTTP();
}

// The combo's index is the connection type; it is -1 when nothing is selected.
int CVekConnectionSettingsDlg::GetConnectionType() const { return m_pType->currentIndex(); }

void CVekConnectionSettingsDlg::LoadSettings(CVekPropUpdateTool* model) {
  m_pModel = model;
  if (!model) return;
  const bool web = IsWeb();
  // The title and the login method follow the protocol, and ShowType later narrows the login
  // method to the proxy-server type.
  m_pTitle->setTitle(web ? QStringLiteral("FTP - Config") : QStringLiteral("HTTP - Config"));
  m_pLoginMethod->setEnabled(web);
  m_pLoginMethodLabel->setEnabled(web);
  const CVekPropConnectionSettings* settings = ModelSettings();
  if (!settings) return;

  m_sServerSelection = settings->GetServerSelection();
  // The page works on copies of the lists; the model changes only when SaveSettings calls
  // ReadPage.
  m_arrServer = settings->GetServer();
  {
    const QSignalBlocker blocker(m_pServer);
    m_pServer->clear();
    for (const CVekServer& server : m_arrServer) m_pServer->addItem(VekQ(server.GetServername()));
  }
  // The selections are set after the lists are filled and with signals blocked, so TakeServer and
  // TakeConfiguration run exactly once each below, not once per added item.
  SetComboSilently(m_pServer, m_sServerSelection);

  m_sConfigurationSelection = settings->GetConfigurationSelection();
  m_arrConfigurations = settings->GetConfigurations();
  {
    const QSignalBlocker blocker(m_pConfiguration);
    m_pConfiguration->clear();
    for (const CVekConfiguration& configuration : m_arrConfigurations) {
      m_pConfiguration->addItem(VekQ(configuration.GetConfigurationname()));
    }
  }
  SetComboSilently(m_pConfiguration, m_sConfigurationSelection);

  // Pulling the selected entries into members comes last, so that TakeConfiguration can pick the
  // type and fill the fields from them.
  TakeServer(m_sServerSelection);
  TakeConfiguration(m_sConfigurationSelection);
}

void CVekConnectionSettingsDlg::TakeServer(int index) {
  // A selection outside the list (a hand-edited file) shows no server.
  const CVekServer server =
      index >= 0 && index < static_cast<int>(m_arrServer.size()) ? m_arrServer[index] : CVekServer();
  // These members are used only by TestConnection; this page never writes the server list back.
  m_strServerHost = server.GetHostname();
  m_strServerPassword = server.GetPassword();
  m_strServerPort = server.GetPort();
  m_strServerUsername = server.GetUsername();
}

void CVekConnectionSettingsDlg::TakeConfiguration(int index) {
  const CVekConfiguration configuration = index >= 0 && index < static_cast<int>(m_arrConfigurations.size())
                                              ? m_arrConfigurations[index]
                                              : CVekConfiguration();
  m_strProxyHost = configuration.GetProxyHost();
  m_strProxyPassword = configuration.GetProxyPassword();
  m_strProxyPort = configuration.GetProxyPort();
  m_strProxyUsername = configuration.GetProxyUsername();
  m_nUseProxy = configuration.GetUseProxy();
  m_nUseSystemProxy = configuration.GetUseIEProxy();
  m_strSocksHost = configuration.GetSocksHost();
  m_strSocksPassword = configuration.GetSocksPassword();
  m_uSocksPort = configuration.GetSocksPort();
  m_strSocksUsername = configuration.GetSocksUsername();
  m_usSocksVersion = configuration.GetSocksVersion();
  m_uProxyType = configuration.GetProxyType();
  // Proxy type N maps to login method N - 1, so type 0 gives -1, meaning no login method is
  // selected.
  SetComboSilently(m_pLoginMethod, static_cast<int>(m_uProxyType) - 1);

  // The type follows a fixed order of precedence: a SOCKS version beats the proxy flag, which
  // beats the system proxy. For example, version 5 with UseProxy 1 shows SOCKS5, and version 0
  // with UseProxy 0 and UseIEProxy 1 shows the system proxy.
  int type = kDirect;
  if (m_usSocksVersion == 4) {
    type = kSocks4;
  } else if (m_usSocksVersion != 0) {
    type = kSocks5;
  } else if (m_nUseProxy) {
    type = kProxyServer;
  } else if (m_nUseSystemProxy) {
    // A profile that uses the system proxy shows so, not as a direct
    // connection.
    type = kSystemProxy;
  }
  ShowType(type);
}

void CVekConnectionSettingsDlg::ShowType(int type) {
  SetComboSilently(m_pType, type);
  const bool socks = type == kSocks4 || type == kSocks5;
  const bool proxy = type == kProxyServer;
  const bool any = socks || proxy;
  // SOCKS5 and the proxy server take a user name and password; SOCKS4 does not.
  const bool credentials = type == kSocks5 || proxy;
  for (QWidget* widget : {static_cast<QWidget*>(m_pPort), static_cast<QWidget*>(m_pHostLabel),
                          static_cast<QWidget*>(m_pPortLabel), static_cast<QWidget*>(m_pProxyLabel),
                          static_cast<QWidget*>(m_pHost), static_cast<QWidget*>(m_pPortSpin)}) {
    widget->setEnabled(any);
  }
  for (QWidget* widget : {static_cast<QWidget*>(m_pUserLabel), static_cast<QWidget*>(m_pPasswordLabel),
                          static_cast<QWidget*>(m_pUser), static_cast<QWidget*>(m_pPassword)}) {
    widget->setEnabled(credentials);
  }
  // Only FTP proxies have a login method, so an HTTP page keeps it disabled even for a proxy
  // server.
  const bool login = proxy && IsWeb();
  m_pLoginMethod->setEnabled(login);
  m_pLoginMethodLabel->setEnabled(login);
  m_pTakeSystemProxy->setVisible(any);

  // The fields are refilled only for the SOCKS and proxy-server types. For direct and system-proxy
  // connections, the disabled edits keep whatever text they last had.
  if (socks) {
    SetPortText(QString::number(m_uSocksPort));
    m_pHost->setText(VekQ(m_strSocksHost));
    // SOCKS4 leaves the user and password edits as they were, but disabled.
    if (type == kSocks5) {
      m_pUser->setText(VekQ(m_strSocksUsername));
      m_pPassword->setText(VekQ(m_strSocksPassword));
    }
  } else if (proxy) {
    SetPortText(VekQ(m_strProxyPort));
    m_pHost->setText(VekQ(m_strProxyHost));
    m_pUser->setText(VekQ(m_strProxyUsername));
    m_pPassword->setText(VekQ(m_strProxyPassword));
    SetComboSilently(m_pLoginMethod, static_cast<int>(m_uProxyType) - 1);
  }
}

void CVekConnectionSettingsDlg::SetPortText(const QString& text) {
  m_pPort->setText(text);
  const long long value = Decimal(VekStd(text));
  const QSignalBlocker blocker(m_pPortSpin);
  // The spin gets the clamped number with its signals blocked, so this does not count as an edit.
  // For example, the text "70000" shows 65535 in the spin but stays "70000" in the edit.
  m_pPortSpin->setValue(static_cast<int>(value > 65535 ? 65535 : value));
}

void CVekConnectionSettingsDlg::EditFirstConfiguration() {
  // Every edit lands in the first profile. The switch to it is silent, so that profile's stored
  // values are not loaded over what the page shows.
  if (m_pConfiguration->currentIndex() == 0) return;
  SetComboSilently(m_pConfiguration, 0);
  m_sConfigurationSelection = 0;
}

void CVekConnectionSettingsDlg::OnTypeChanged(int type) {
  if (type < 0) return;
  // Runs first, so that current below is the first profile whenever the list has one.
  EditFirstConfiguration();
  const CVekConfiguration current =
      m_sConfigurationSelection >= 0 && m_sConfigurationSelection < static_cast<int>(m_arrConfigurations.size())
          ? m_arrConfigurations[m_sConfigurationSelection]
          : CVekConfiguration();
  switch (type) {
    case kDirect:
      m_usSocksVersion = 0;
      m_nUseProxy = 0;
      m_nUseSystemProxy = 0;
      break;
    case kSocks4:
    case kSocks5:
      m_usSocksVersion = type == kSocks4 ? 4 : 5;
      m_nUseProxy = 0;
      m_nUseSystemProxy = 0;
      // Choosing SOCKS or a proxy server reloads that kind's values from the stored profile, which
      // replaces anything typed into those members before.
      m_uSocksPort = current.GetSocksPort();
      m_strSocksHost = current.GetSocksHost();
      if (type == kSocks5) {
        m_strSocksPassword = current.GetSocksPassword();
        m_strSocksUsername = current.GetSocksUsername();
      }
      break;
    case kProxyServer:
      m_usSocksVersion = 0;
      m_nUseProxy = 1;
      m_nUseSystemProxy = 0;
      m_strProxyPort = current.GetProxyPort();
      m_strProxyHost = current.GetProxyHost();
      m_strProxyPassword = current.GetProxyPassword();
      m_strProxyUsername = current.GetProxyUsername();
      m_uProxyType = current.GetProxyType();
      break;
    case kSystemProxy:
      m_usSocksVersion = 0;
      m_nUseProxy = 0;
      m_nUseSystemProxy = 1;
      break;
    // Any other index leaves the members and fields unchanged.
    default:
      return;
  }
  ShowType(type);
}

void CVekConnectionSettingsDlg::OnLoginMethodChanged(int index) {
  if (index < 0) return;
  EditFirstConfiguration();
  // Stores the proxy type as index + 1, the inverse of the mapping in TakeConfiguration.
  m_uProxyType = static_cast<unsigned int>(index + 1);
}

void CVekConnectionSettingsDlg::OnConfigurationChanged(int index) {
  if (index < 0) return;
  // Picking a profile loads its values over the page's members, which replaces edits made while
  // another profile was selected.
  m_sConfigurationSelection = static_cast<short>(index);
  TakeConfiguration(index);
}

bool CVekConnectionSettingsDlg::eventFilter(QObject* watched, QEvent* event) {
  // Values reach the members only when a field loses the focus. ReadPage reads the edits directly,
  // so text in a field that still has the focus is saved anyway.
  if (event->type() == QEvent::FocusOut &&
      (watched == m_pHost || watched == m_pUser || watched == m_pPassword || watched == m_pPort)) {
    StoreField(watched);
  }
  // Returns the base class's result, so the focus event still reaches the edit.
  return CVekConfigDialog::eventFilter(watched, event);
}

void CVekConnectionSettingsDlg::StoreField(QObject* field) {
  EditFirstConfiguration();
  if (field == m_pPort) {
    m_strProxyPort = VekStd(m_pPort->text());
    return;
  }
  const int type = GetConnectionType();
  const bool proxy = type == kProxyServer;
  // For direct and system-proxy connections the edits are disabled, and nothing is stored.
  if (!proxy && type != kSocks4 && type != kSocks5) return;
  const std::string text = VekStd(static_cast<QLineEdit*>(field)->text());
  if (field == m_pHost) {
    (proxy ? m_strProxyHost : m_strSocksHost) = text;
  } else if (field == m_pUser) {
    (proxy ? m_strProxyUsername : m_strSocksUsername) = text;
  } else if (field == m_pPassword) {
    (proxy ? m_strProxyPassword : m_strSocksPassword) = text;
  }
}

void CVekConnectionSettingsDlg::ReadPage(CVekPropConnectionSettings& settings) const {
  // The selections are written even when the profile list is empty.
  settings.SetServerSelection(m_sServerSelection);
  settings.SetConfigurationSelection(m_sConfigurationSelection);
  // Only the first profile is edited; the others keep what they hold.
  if (m_sConfigurationSelection != 0 || settings.GetConfigurations().empty()) return;
  CVekConfiguration& configuration = settings.GetConfigurations()[0];
  // The values come from the edits, not the members, so text in a field that still has the focus
  // is included.
  const std::string host = VekStd(m_pHost->text());
  const std::string port = VekStd(m_pPort->text());
  switch (GetConnectionType()) {
    case kDirect:
      // Proxy type 0 means no login method; the profile's stored host and port fields are kept.
      configuration.SetProxyType(0);
      configuration.SetUseIEProxy(m_nUseSystemProxy);
      break;
    case kSocks4:
    case kSocks5:
      configuration.SetSocksHost(host);
      configuration.SetSocksPort(static_cast<unsigned int>(DecimalInt(port)));
      configuration.SetUseIEProxy(m_nUseSystemProxy);
      if (GetConnectionType() == kSocks5) {
        configuration.SetSocksUsername(VekStd(m_pUser->text()));
        configuration.SetSocksPassword(VekStd(m_pPassword->text()));
      }
      break;
    case kProxyServer:
      configuration.SetProxyHost(host);
      configuration.SetProxyPassword(VekStd(m_pPassword->text()));
      configuration.SetProxyUsername(VekStd(m_pUser->text()));
      configuration.SetProxyPort(port);
      // Login method index i is written as proxy type i + 1, the same mapping TakeConfiguration
      // reads back.
      configuration.SetProxyType(static_cast<unsigned int>(m_pLoginMethod->currentIndex() + 1));
      configuration.SetUseIEProxy(m_nUseSystemProxy);
      break;
    case kSystemProxy:
      configuration.SetUseIEProxy(m_nUseSystemProxy);
      break;
    default:
      break;
  }
  // These flags come from members that are set together with the type, so the stored flags agree
  // with the type combo.
  configuration.SetUseProxy(m_nUseProxy);
  configuration.SetSocksVersion(m_usSocksVersion);
}

CVekPropUpdateTool* CVekConnectionSettingsDlg::SaveSettings() {
  if (!m_pModel) return nullptr;
  CVekPropConnectionSettings* settings = ModelSettings();
  // A model without settings for this protocol is returned unchanged.
  if (!settings) return m_pModel;
  ReadPage(*settings);
  // The settings object goes back through the setter of the same protocol it came from.
  if (IsWeb()) {
    m_pModel->SetPropConnectionSettings(settings);
  } else {
    m_pModel->SetPropConnectionSettingsHTTP(settings);
  }
  return m_pModel;
}

bool CVekConnectionSettingsDlg::IsChanged() {
  const CVekPropConnectionSettings* settings = ModelSettings();
  if (!settings) return false;
  // A scratch object gets the model's lists, and the page is written into it, so the comparison
  // sees exactly what SaveSettings would store.
  CVekPropConnectionSettings page;
  page.SetServer(settings->GetServer());
  page.SetConfigurations(settings->GetConfigurations());
  ReadPage(page);
  return !page.Compare(settings);
}

CVekLogger* CVekConnectionSettingsDlg::Logger() const {
  // The engine's log when the page sits in a tab control that built one,
  // else the model's own log (if any).
  for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
    // The nearest enclosing tab control decides. If it has no engine or no log, the search stops
    // there and the model's log is used.
    if (auto* tabs = qobject_cast<CVekUpdateToolTabCtrl*>(ancestor)) {
      if (CVekEngineHost* engine = tabs->GetEngine()) {
        if (CVekLogger* logger = engine->GetLogger()) return logger;
      }
      break;
    }
  }
  return m_pModel ? m_pModel->GetLogger() : nullptr;
}

void CVekConnectionSettingsDlg::Log(const std::string& message) const {
  if (CVekLogger* logger = Logger()) logger->PutMessage(kLogSource, message);
}

bool CVekConnectionSettingsDlg::TestConnection(bool messages) {
  // The wait cursor stays up while the test blocks and is restored on every return.
  const CVekWaitCursor wait;
  const int type = GetConnectionType();
  const std::string host = VekStd(m_pHost->text());
  const int port = DecimalInt(VekStd(m_pPort->text()));
  // Applies the on-screen proxy fields the same way to the FTP and the HTTP configuration; the
  // proxy and SOCKS flags come from the members.
  auto apply_proxy = [&](CVekConnectionConfiguration& configuration) {
    if (type == kSocks4 || type == kSocks5) {
      configuration.SetSocksHostname(host);
      configuration.SetSocksPort(port);
      if (type == kSocks5) {
        configuration.SetSocksUsername(VekStd(m_pUser->text()));
        configuration.SetSocksPassword(VekStd(m_pPassword->text()));
      }
    } else if (type == kProxyServer) {
      configuration.SetProxyHostname(host);
      configuration.SetProxyPort(port);
      configuration.SetProxyUsername(VekStd(m_pUser->text()));
      configuration.SetProxyPassword(VekStd(m_pPassword->text()));
      configuration.SetProxyMode(m_pLoginMethod->currentIndex() + 1);
    }
    configuration.SetUseProxy(m_nUseProxy);
    configuration.SetSocksVersion(m_usSocksVersion);
  };

  // The test's own wrappers: the model's transfers are not touched.
  CVekFTPWrapper ftp;
  long result = -1;
  if (IsWeb()) {
    CVekFTPConfiguration configuration;
    configuration.SetFTPUsername(m_strServerUsername);
    configuration.SetFTPPassword(m_strServerPassword);
    configuration.SetFTPHostname(m_strServerHost);
    configuration.SetFTPPort(DecimalInt(m_strServerPort));
    apply_proxy(configuration);
    result = ftp.ConnectFTP(configuration);
  } else {
    CVekHTTPConfiguration configuration;
    configuration.SetLogin(m_strServerUsername);
    configuration.SetPW(m_strServerPassword);
    configuration.SetDomain(m_strServerHost);
    configuration.SetPort(m_strServerPort);
    // The HTTP test copies the root, keys, namespace, bucket, folder, host path and S3 choice from
    // the model's HTTP configuration when there is one.
    const CVekHTTPConfiguration* model = m_pModel ? m_pModel->GetHTTPConfiguration() : nullptr;
    if (model) {
      configuration.SetRootVz(model->GetRootVz());
      configuration.SetAccessKeyID(model->GetAccessKeyID());
      configuration.SetSecretAccessKey(model->GetSecretAccessKey());
      configuration.SetDefaultNamespace(model->GetDefaultNamespace());
      configuration.SetBucket(model->GetBucket());
      configuration.SetFolder(model->GetFolder());
      configuration.SetHostPath(model->GetHostPath());
      configuration.SetIsAmazonS3(model->GetIsAmazonS3());
    }
    configuration.SetUseIEProxy(m_nUseSystemProxy != 0);
    apply_proxy(configuration);
    std::unique_ptr<CVekHTTPWrapper> http;
    // The wrapper is chosen by the model's S3 flag, the same way NoConnectionPrompt chooses it.
    if (model && model->GetIsAmazonS3()) {
      http = std::make_unique<CVekHTTPS3Wrapper>();
    } else {
      http = std::make_unique<CVekHTTPWrapper>();
    }
    result = http->CheckConnection(configuration, true);
  }

  // Any non-zero result counts as a failure.
  if (result != 0) {
    std::string error = ftp.GetLastFTPError();
    // Each CRLF in the error becomes a single %, so the log entry stays on one line; for example,
    // "a\r\nb" becomes "a%b".
    for (size_t at = error.find("\r\n"); at != std::string::npos; at = error.find("\r\n", at + 1)) {
      error.replace(at, 2, "%");
    }
    // Passwords appear in the log only as the mask, or as nothing when they are empty.
    Log("Cannot establish a connection with the current settings! Selection: " + std::to_string(m_sServerSelection) +
        "; Proxymode: " + std::to_string(m_uProxyType) + "; ProxyUsername: " + m_strProxyUsername +
        "; ProxyPassword: " + Masked(m_strProxyPassword) + "; ProxyPort: " + m_strProxyPort +
        "; ProxyHost: " + m_strProxyHost + "; SocksUsername: " + m_strSocksUsername +
        "; SocksPassword: " + Masked(m_strSocksPassword) + "; SocksPort: " + std::to_string(m_uSocksPort) +
        "; SocksHost: " + m_strSocksHost + "; SocksVersion: " + std::to_string(m_usSocksVersion) +
        "; ReturnValue: " + std::to_string(result) + ", ErrorCode: " + error);
    // With messages false, the result is only logged and returned; TakeSystemProxy uses this to
    // probe without dialogs.
    if (messages) {
      VekMessageBox(this, VekText(kIdsConnectionFailed), VekText(kIdsConnectionFailedCaption), CVekBoxButtons::kOk,
                    CVekBoxIcon::kError);
    }
    return false;
  }
  Log("Connection established!");
  if (messages) {
    VekMessageBox(this, VekText(kIdsConnectionSucceeded), VekText(kIdsConnectionEstablished), CVekBoxButtons::kOk,
                  CVekBoxIcon::kInformation);
  }
  return true;
}

void CVekConnectionSettingsDlg::TakeSystemProxy() {
  const std::string value = SystemProxy();
  // Nothing happens when the system has no proxy.
  if (value.empty()) return;
  std::string host;
  std::string port;
  SplitProxy(value, host, port);
  const int type = GetConnectionType();
  if (type == kSocks4 || type == kSocks5) {
    // The members and the edits both get the system proxy, so the test below and a later save use
    // the same values.
    EditFirstConfiguration();
    m_strSocksHost = host;
    m_uSocksPort = static_cast<unsigned int>(DecimalInt(port));
    m_pHost->setText(VekQ(host));
    SetPortText(VekQ(port));
    if (TestConnection(false)) return;
    // The proxy may speak the other SOCKS version: switch and try again,
    // with the system proxy's host and port still on show.
    const int other = type == kSocks4 ? kSocks5 : kSocks4;
    // The members are set by hand instead of through OnTypeChanged, which would reload the stored
    // profile's SOCKS values.
    m_usSocksVersion = other == kSocks4 ? 4 : 5;
    m_nUseProxy = 0;
    m_nUseSystemProxy = 0;
    ShowType(other);
    m_pHost->setText(VekQ(host));
    SetPortText(VekQ(port));
    // Only the second attempt tells the user its outcome; a first success returns without a
    // message.
    if (TestConnection(false)) {
      VekMessageBox(this, VekText(kIdsConnectionEstablished), VekText(kIdsSystemProxyCaption), CVekBoxButtons::kOk,
                    CVekBoxIcon::kInformation);
    } else {
      VekMessageBox(this, VekText(kIdsSystemProxyFailed), VekText(kIdsSystemProxyFailedCaption),
                    CVekBoxButtons::kOk, CVekBoxIcon::kError);
    }
  } else if (type == kProxyServer) {
    // For a proxy server the system proxy is taken without a test, and the user name and password
    // are cleared on screen and in the members.
    EditFirstConfiguration();
    m_pHost->setText(VekQ(host));
    SetPortText(VekQ(port));
    m_pUser->clear();
    m_pPassword->clear();
    m_strProxyHost = host;
    m_strProxyPort = port;
    m_strProxyUsername.clear();
    m_strProxyPassword.clear();
  }
}

void CVekConnectionSettingsDlg::NoConnectionPrompt() {
  // The page changes only after a Yes, and only for an HTTP distribution with a system proxy set;
  // otherwise it stays as it was.
  if (VekMessageBox(this, VekText(kIdsRetryWithSystemProxy), QString::fromLatin1(kNoConnectionCaption),
                    CVekBoxButtons::kYesNo, CVekBoxIcon::kQuestion) != CVekBoxAnswer::kYes) {
    return;
  }
  const CVekPropInstallerSettings* installer = m_pModel ? m_pModel->GetPropInstallerSettings() : nullptr;
  if (!installer || installer->GetDistribution() != "HTTP") return;
  const std::string value = SystemProxy();
  if (value.empty()) return;
  std::string host;
  std::string port;
  SplitProxy(value, host, port);

  // The page shows the first profile as a proxy server with the system
  // proxy; it is stored only when the user agrees on leaving the page.
  SetComboSilently(m_pConfiguration, 0);
  m_sConfigurationSelection = 0;
  m_usSocksVersion = 0;
  m_nUseProxy = 1;
  m_nUseSystemProxy = 0;
  m_strProxyHost = host;
  m_strProxyPort = port;
  m_strProxyUsername.clear();
  m_strProxyPassword.clear();
  // ShowType shows the members just set, with the login method disabled because the page is not
  // WEB.
  ShowType(kProxyServer);

  const CVekWaitCursor wait;
  const CVekHTTPConfiguration* model = m_pModel->GetHTTPConfiguration();
  // The test starts from a copy of the model's HTTP configuration with its proxy settings replaced
  // by the system proxy, so the model itself is not changed.
  CVekHTTPConfiguration configuration = model ? *model : CVekHTTPConfiguration();
  configuration.clearProxySettings();
  configuration.SetProxyHostname(host);
  configuration.SetProxyPort(DecimalInt(port));
  configuration.SetUseProxy(1);
  std::unique_ptr<CVekHTTPWrapper> http;
  if (model && model->GetIsAmazonS3()) {
    http = std::make_unique<CVekHTTPS3Wrapper>();
  } else {
    http = std::make_unique<CVekHTTPWrapper>();
  }
  // Unlike TestConnection, this result is shown but not logged.
  if (http->CheckConnection(configuration, true) != 0) {
    VekMessageBox(this, VekText(kIdsConnectionFailed), VekText(kIdsConnectionFailedCaption), CVekBoxButtons::kOk,
                  CVekBoxIcon::kError);
  } else {
    VekMessageBox(this, VekText(kIdsConnectionSucceeded), VekText(kIdsConnectionEstablished), CVekBoxButtons::kOk,
                  CVekBoxIcon::kInformation);
  }
}

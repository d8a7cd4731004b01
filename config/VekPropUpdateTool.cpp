#include "config/VekPropUpdateTool.h"

#include <algorithm>

#include "config/VekConfigurationReader.h"
#include "config/VekConfigurationWriter.h"
#include "config/VekHTTP.h"
#include "config/VekXmlEnhancerLocalConfig.h"
#include "engine/VekLogger.h"
#include "engine/VekUpdateStrategy.h"
#include "engine/VekUpdateUtils.h"
#include "engine/VekUpdater.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/registry.h"

CVekPropUpdateTool::CVekPropUpdateTool() : CVekPropUpdateTool(CVekPropStartup{}) {}

CVekPropUpdateTool::CVekPropUpdateTool(const CVekPropStartup& startup)
    : m_pPropConnectionSettings(new CVekPropConnectionSettings),
      m_pPropConnectionSettingsHTTP(new CVekPropConnectionSettings),
      m_pPropInstallations(new CVekPropInstallations),
      m_pPropInstallerSettings(new CVekPropInstallerSettings),
      m_pPropStatus(new CVekPropStatus),
      m_bWriteConfig(startup.bWriteFiles),
      m_bWriteFiles(startup.bWriteFiles) {
  if (startup.bReadConfiguration) ReadStartupSources();
  if (startup.bWireEngine) WireEngine();
}

CVekPropUpdateTool::~CVekPropUpdateTool() {
  if (m_bWriteConfig) StoreInformation();
  // The updater first: it may still use the strategy, the logger and the
  // HTTP holder's configuration and wrapper.
  delete m_pUpdater;
  delete m_pUpdateStrategy;
  delete m_pLogger;
  delete m_pPropConnectionSettings;
  delete m_pPropConnectionSettingsHTTP;
  delete m_pPropInstallations;
  delete m_pPropInstallerSettings;
  delete m_pPropStatus;
}

bool CVekPropUpdateTool::FindConfigurationFolder(std::string& folder) {
  std::string tool;
  CVekUpdateUtils::GetToolName(tool);
  if (tool.empty()) return false;
  folder = vek::platform::JoinPath(vek::platform::GetCommonAppDataFolder(), "Varnholt/" + tool);
  return true;
}

std::string CVekPropUpdateTool::DescribeReadFailure(const std::string& path, int result) {
  switch (result) {
    case CVekConfigurationReader::kReadLoadFailed:
      return CVekConfigurationReader::kLoadErrorMessage;
    case CVekConfigurationReader::kReadIncomplete:
      return "The configuration file " + path +
             " lacks a mandatory setting of a server or proxy profile; its settings were skipped.";
    case CVekConfigurationReader::kReadDecryptFailed:
      return "The configuration file " + path +
             " could not be decrypted (another key, a damaged file or no private temporary folder); its settings "
             "were skipped.";
    default:
      return "The configuration file " + path + " could not be read; its settings were skipped.";
  }
}

void CVekPropUpdateTool::ReadStartupSources() {
  std::string folder;
  bool imposedUnstored = false;
  if (FindConfigurationFolder(folder)) {
    // All levels: on a fresh machine nothing below the application data
    // folder exists yet.
    if (m_bWriteFiles) vek::platform::CreateDirectories(folder);
    m_strAppDataPath = folder;
    const std::string overwriteBefore = m_strLocalOverwriteConfigMD5;
    m_arrReadFailures = fn_ReadConfigFiles(folder);
    imposedUnstored =
        (!m_bWriteFiles || !m_strLocalStoreRefusal.empty()) && m_strLocalOverwriteConfigMD5 != overwriteBefore;
    for (const auto& [path, result] : m_arrReadFailures) {
      vek::platform::ShowMessage(DescribeReadFailure(path, result), "", nullptr);
    }
  }
  CVekPropInstallerSettings& installer = *m_pPropInstallerSettings;
  // A parsed overwrite file stores what it imposes, so the registry then
  // holds the model's own values. When nothing may be written, reading the
  // older registry values would undo what the file imposed: they are left
  // out, which gives the model the start would have stored.
  if (!imposedUnstored) {
    CVekStringArray selected = installer.GetSelectedLanguages();
    CVekStringArray optional = installer.GetOptionalLanguages();
    CVekUpdateUtils::GetLangFromRegistry(selected, optional);
    if (!selected.empty()) {
      installer.SetSelectedLanguages(selected, CVekPropInstallerSettings::kKeepOverwriteFlag);
      installer.SetOptionalLanguages(optional, CVekPropInstallerSettings::kKeepOverwriteFlag);
    }
  }
  installer.CheckInstallerSettings();
  if (!imposedUnstored) {
    std::string directory = installer.GetDefaultDirectory();
    CVekUpdateUtils::GetDownloadDirFromRegistry(directory);
    installer.SetDefaultDirectory(directory, CVekPropInstallerSettings::kKeepOverwriteFlag);
    std::string language;
    CVekUpdateUtils::GetDefaultLangFromRegistry(language);
    if (!language.empty()) installer.SetDefaultLanguage(language, CVekPropInstallerSettings::kKeepOverwriteFlag);
  }
}

void CVekPropUpdateTool::WireEngine() {
  const std::string& directory = m_pPropInstallerSettings->GetDefaultDirectory();
  m_pLogger = new CVekLogger(BuildLogHeader());
  for (const auto& [path, result] : m_arrReadFailures) {
    m_pLogger->PutMessage("Configuration", DescribeReadFailure(path, result) + " (" + path + ")");
  }
  m_pUpdateStrategy = new CVekFullUpdateStrategy(directory);
  // No server configured: no holder; the tool still starts, and whatever
  // needs a server says that none is configured.
  if (!SetFTPConfiguration()) m_pLogger->PutMessage("Configuration", "No FTP server is configured.");
  if (!SetHTTPConfiguration()) m_pLogger->PutMessage("Configuration", "No HTTP server is configured.");
  // The file source is set later, by whoever picks the distribution.
  m_pUpdater = new CVekUpdater(nullptr, directory, m_pUpdateStrategy, m_pLogger->GetFilename(),
                               GetHTTPConfiguration(), m_pHTTP ? m_pHTTP->GetHTTPWrapper() : nullptr);
  m_pUpdater->StartSyncCloud();
}

CVekPropUpdateTool::CVekReadFailures CVekPropUpdateTool::fn_ReadConfigFiles(std::string folder) {
  using vek::platform::JoinPath;
  const std::string enhance = JoinPath(folder, "local.config.enhance.xmc");
  const std::string local = JoinPath(folder, "local.config.xmc");
  const std::string overwrite = JoinPath(folder, "local.overwrite.config.xmc");
  const std::string global = JoinPath(folder, "global.config.xmc");
  CVekReadFailures failures;
  auto note = [&](const std::string& path, int result) {
    if (result != CVekConfigurationReader::kReadOk && result != CVekConfigurationReader::kReadNoFile)
      failures.emplace_back(path, result);
  };
  // The enhancement file patches the local file before it is read (not
  // when nothing may be written: it is left for the next start).
  if (m_bWriteFiles && m_strLocalStoreRefusal.empty()) {
    CVekXmlEnhancerLocalConfig enhancer;
    if (enhancer.readEnhanceConfig(enhance)) enhancer.addToXML(local);
  }
  const std::string localBefore = m_strLocalConfigMD5;
  const int localResult = CVekXmlConfigurationReader(local).ReadEnc(*this);
  note(local, localResult);
  if (localResult != CVekConfigurationReader::kReadOk && localResult != CVekConfigurationReader::kReadNoFile &&
      m_strLocalStoreRefusal.empty()) {
    std::string why = "unreadable";
    switch (localResult) {
      case CVekConfigurationReader::kReadLoadFailed: why = "not well-formed XML"; break;
      case CVekConfigurationReader::kReadIncomplete: why = "a server or proxy profile lacks a mandatory setting"; break;
      case CVekConfigurationReader::kReadDecryptFailed:
        why = "it cannot be decrypted: another key, a damaged file or no private temporary folder";
        break;
      default: break;
    }
    m_strLocalStoreRefusal = "the local configuration file " + local + " cannot be read (" + why +
                             "); nothing is stored into it in this run";
  }
  // A parsed local file replaced the groups, dropping what the global file
  // appended and the overwrite file locked: both are applied again even
  // when they did not change.
  if (m_strLocalConfigMD5 != localBefore) {
    m_strGlobalConfigMD5.clear();
    m_strLocalOverwriteConfigMD5.clear();
  }
  note(global, CVekXmlConfigurationReaderGlobal(global).ReadEnc(*this));
  const std::string overwriteBefore = m_strLocalOverwriteConfigMD5;
  const int result = CVekXmlConfigurationReader(overwrite).ReadEncAndCompare(*this);
  note(overwrite, result);
  // Parsed (new or changed): what it imposed is stored at once (refused
  // after a local file that could not be read).
  if (m_bWriteFiles && result == CVekConfigurationReader::kReadOk && m_strLocalOverwriteConfigMD5 != overwriteBefore)
    StoreInformation();
  return failures;
}

void CVekPropUpdateTool::ForgetUnlistedLanguages(const CVekStringArray& selected, const CVekStringArray& optional) {
  // The registry's languages replace the files' at every start, and writing
  // them only adds: a language the user took out of both lists would come
  // back. Its value goes; values with other data are someone else's.
  std::string key;
  CVekUpdateUtils::GetRegPathOfTool(key);
  if (key.empty()) return;
  key += "\\Lang";
  using vek::platform::CVekRegHive;
  using vek::platform::CVekRegistry;
  auto listed = [&](const std::string& tag) {
    return std::find(selected.begin(), selected.end(), tag) != selected.end() ||
           std::find(optional.begin(), optional.end(), tag) != optional.end();
  };
  for (const auto& value : CVekRegistry::EnumValues(CVekRegHive::kLocalMachine, key)) {
    if ((value.text == "SELECTED" || value.text == "OPTIONAL") && !listed(value.name))
      CVekRegistry::DeleteValue(CVekRegHive::kLocalMachine, key, value.name);
  }
}

bool CVekPropUpdateTool::StoreInformation() {
  // The registry values are left as well: the model lacks the languages
  // the unread file held, and storing them would drop the registry's.
  if (!m_strLocalStoreRefusal.empty()) return false;
  bool stored = true;
  if (!m_strAppDataPath.empty()) {
    // All levels: a start that might not write (a viewer, `config set`)
    // left a fresh machine's folder uncreated.
    stored = vek::platform::CreateDirectories(m_strAppDataPath) &&
             CVekXmlConfigurationWriter(vek::platform::JoinPath(m_strAppDataPath, "local.config.xmc"))
                 .WriteEnc(*this);
    CVekXmlConfigurationWriterGlobal(vek::platform::JoinPath(m_strAppDataPath, "global.config.xmc"))
        .WriteEnc(*this);
  }
  if (m_pPropInstallerSettings != nullptr) {
    const CVekStringArray& selected = m_pPropInstallerSettings->GetSelectedLanguages();
    const CVekStringArray& optional = m_pPropInstallerSettings->GetOptionalLanguages();
    ForgetUnlistedLanguages(selected, optional);
    CVekUpdateUtils::SetLangToRegistry(selected, optional);
    CVekUpdateUtils::SetDownloadDirToRegistry(m_pPropInstallerSettings->GetDefaultDirectory());
    CVekUpdateUtils::SetDefaultLangToRegistry(m_pPropInstallerSettings->GetDefaultLanguage());
  }
  return stored;
}

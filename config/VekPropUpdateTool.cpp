#include "config/VekPropUpdateTool.h"

#include "config/VekConfigurationReader.h"
#include "config/VekConfigurationWriter.h"
#include "config/VekXmlEnhancerLocalConfig.h"
#include "engine/VekLogger.h"
#include "engine/VekUpdateUtils.h"
#include "platform/paths.h"
#include "engine/VekUpdateStrategy.h"
#include "engine/VekUpdater.h"

CVekPropUpdateTool::CVekPropUpdateTool()
    : m_pPropConnectionSettings(new CVekPropConnectionSettings),
      m_pPropConnectionSettingsHTTP(new CVekPropConnectionSettings),
      m_pPropInstallations(new CVekPropInstallations),
      m_pPropInstallerSettings(new CVekPropInstallerSettings),
      m_pPropStatus(new CVekPropStatus) {}

CVekPropUpdateTool::~CVekPropUpdateTool() {
  // The updater first: it may still use the strategy and the logger.
  delete m_pUpdater;
  delete m_pUpdateStrategy;
  delete m_pLogger;
  delete m_pPropConnectionSettings;
  delete m_pPropConnectionSettingsHTTP;
  delete m_pPropInstallations;
  delete m_pPropInstallerSettings;
  delete m_pPropStatus;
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
  // The enhancement file patches the local file before it is read.
  CVekXmlEnhancerLocalConfig enhancer;
  if (enhancer.readEnhanceConfig(enhance)) enhancer.addToXML(local);
  const std::string localBefore = m_strLocalConfigMD5;
  note(local, CVekXmlConfigurationReader(local).ReadEnc(*this));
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
  // Parsed (new or changed): what it imposed is stored at once.
  if (result == CVekConfigurationReader::kReadOk && m_strLocalOverwriteConfigMD5 != overwriteBefore)
    StoreInformation();
  return failures;
}

bool CVekPropUpdateTool::StoreInformation() {
  bool stored = true;
  if (!m_strAppDataPath.empty()) {
    stored = CVekXmlConfigurationWriter(vek::platform::JoinPath(m_strAppDataPath, "local.config.xmc"))
                 .WriteEnc(*this);
    CVekXmlConfigurationWriterGlobal(vek::platform::JoinPath(m_strAppDataPath, "global.config.xmc"))
        .WriteEnc(*this);
  }
  if (m_pPropInstallerSettings != nullptr) {
    CVekUpdateUtils::SetLangToRegistry(m_pPropInstallerSettings->GetSelectedLanguages(),
                                       m_pPropInstallerSettings->GetOptionalLanguages());
    CVekUpdateUtils::SetDownloadDirToRegistry(m_pPropInstallerSettings->GetDefaultDirectory());
    CVekUpdateUtils::SetDefaultLangToRegistry(m_pPropInstallerSettings->GetDefaultLanguage());
  }
  return stored;
}

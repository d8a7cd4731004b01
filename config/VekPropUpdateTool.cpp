#include "config/VekPropUpdateTool.h"

#include "engine/VekLogger.h"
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

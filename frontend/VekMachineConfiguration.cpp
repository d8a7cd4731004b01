/*
 * Gathers the workstation configuration from a settings model and turns it into engine settings.
 * Load reads a model of its own, writing files only when asked to; FromModel copies the values a
 * front end needs. Kind and ConfiguredSource build the file-source settings. CompleteSettings
 * fills the rest, giving user overrides precedence over the configuration, and the configuration
 * precedence over the registry.
 */
#include "frontend/VekMachineConfiguration.h"

#include "config/VekPropUpdateTool.h"
#include "engine/VekUpdateUtils.h"

CVekMachineConfiguration CVekMachineConfiguration::Load(bool apply) {
  CVekPropStartup startup = CVekPropUpdateTool::ReadOnly();
  // The read-only startup is kept, except that files may be written when apply is true.
  startup.bWriteFiles = apply;
  CVekPropUpdateTool root(startup);
  // Nothing was edited: storing again at the end would only rewrite the
  // same settings.
  root.SetWriteConfig(false);
  CVekMachineConfiguration d = FromModel(root);
  // Only a run that may write stores anything; it says why it does not.
  if (apply && !root.GetLocalStoreRefusal().empty()) {
    d.arrProblems.push_back(root.GetLocalStoreRefusal() +
                            " (import a good one with vekupdate config import FILE --as local)");
  }
  return d;
}

CVekMachineConfiguration CVekMachineConfiguration::FromModel(const CVekPropUpdateTool& root) {
  CVekMachineConfiguration d;
  d.strFolder = root.GetAppDataPath();
  for (const auto& [path, result] : root.GetReadFailures()) {
    d.arrProblems.push_back(CVekPropUpdateTool::DescribeReadFailure(path, result) + " (" + path + ")");
  }
  const CVekPropInstallerSettings& s = *root.GetPropInstallerSettings();
  d.strDistribution = s.GetDistribution();
  for (const CVekDistributionPath& path : s.GetDistributionPathArrayObjects()) {
    // Only enabled paths are kept, in their configured order.
    if (path.getStatus()) d.arrPaths.push_back(path.getDistributionPath());
  }
  d.strDrive = s.GetDistributionPath();
  d.strManifestRepository = root.GetManifestRepositoryPath();
  d.strProductsRepository = root.GetProductsRepositoryPath();
  d.strDownloadDir = s.GetDefaultDirectory();
  for (const std::string& language : s.GetSelectedLanguages()) {
    // Empty language entries are dropped.
    if (!language.empty()) d.arrLanguages.push_back(language);
  }
  d.strDefaultLanguage = s.GetDefaultLanguage();
  d.strToolName = root.GetToolname();
  d.nInterval = s.GetUpdateCheckInterval();
  // Only the value 1 counts as set; for example, a stored 2 leaves the flag false.
  d.bDownloadOnly = s.GetDownloadOnly() == 1;
  d.bAutoInstallation = s.GetAUTOInstallation() == 1;
  d.bSyncActive = s.GetSyncActive() == 1;
  // Only the configurations: a front end builds its source over wrappers
  // of its own or borrows the model's holders (CVekEngineHost).
  d.bHttpServer = root.MapHTTPConfiguration(d.http);
  d.bFtpServer = root.MapFTPConfiguration(d.ftp);
  return d;
}

std::optional<CVekDistributionKind> CVekMachineConfiguration::Kind(std::string& error) const {
  // An empty name means FOLDER; any name the parser does not accept yields nullopt and an error
  // naming it.
  const std::string name = strDistribution.empty() ? std::string("FOLDER") : strDistribution;
  const std::optional<CVekDistributionKind> kind = ParseDistributionKind(name);
  if (!kind) {
    error = "the configured distribution '" + name +
            "' is not FOLDER, NETWORKDRIVE, REMOVABLE, HTTP or WEB (see vekupdate config)";
  }
  return kind;
}

bool CVekMachineConfiguration::ConfiguredSource(CVekFileSourceSettings& source, std::string& error) const {
  const std::optional<CVekDistributionKind> kind = Kind(error);
  if (!kind) return false;
  source.eKind = *kind;
  source.arrPaths = arrPaths;
  // The drive is passed only for a removable distribution; other kinds get an empty drive.
  source.strDrive = *kind == CVekDistributionKind::kRemovable ? strDrive : std::string();
  if (*kind == CVekDistributionKind::kHttp) {
    if (!bHttpServer) {
      error = "the configured distribution is HTTP but no HTTP server is configured";
      return false;
    }
    source.httpConfig = http;
  } else if (*kind == CVekDistributionKind::kWeb) {
    if (!bFtpServer) {
      error = "the configured distribution is WEB but no FTP server is configured";
      return false;
    }
    source.ftpConfig = ftp;
  }
  // Repository folders matter only for server distributions, and an empty configured value leaves
  // the source's own default in place.
  if (*kind == CVekDistributionKind::kHttp || *kind == CVekDistributionKind::kWeb) {
    if (!strManifestRepository.empty()) source.strManifestRepository = strManifestRepository;
    if (!strProductsRepository.empty()) source.strProductsRepository = strProductsRepository;
  }
  return true;
}

bool CVekMachineConfiguration::CompleteSettings(const CVekSettingsOverrides& given, bool registry_defaults,
                                                CVekUpdateSettings& settings, std::string& error) const {
  // For example, an empty given folder with a configured one of "D:\x" yields "D:\x".
  settings.source.strDownloadDir = given.strDownloadDir.empty() ? strDownloadDir : given.strDownloadDir;
  settings.arrLanguages = given.arrLanguages.empty() ? arrLanguages : given.arrLanguages;
  settings.strDefaultLanguage = given.strDefaultLanguage.empty() ? strDefaultLanguage : given.strDefaultLanguage;
  settings.strInstallSource = given.strInstallSource;
  settings.bPartial = given.bPartial;
  // Download-only holds if either side sets it. Automatic installation comes only from the
  // configuration; install source, partial, silent and unverified come only from the overrides.
  settings.bDownloadOnly = given.bDownloadOnly || bDownloadOnly;
  settings.bAutoInstallation = bAutoInstallation;
  settings.bSilent = given.bSilent;
  settings.bRunUnverified = given.bRunUnverified;
  // An empty configured name keeps the settings' default tool name.
  if (!strToolName.empty()) settings.strToolName = strToolName;
  if (registry_defaults) {
    // The tool key of older installations: what the configuration leaves
    // out.
    if (settings.source.strDownloadDir.empty()) CVekUpdateUtils::GetDownloadDirFromRegistry(settings.source.strDownloadDir);
    // Registry languages are used only when neither the user nor the configuration gave any; the
    // list of optional languages is discarded.
    if (given.arrLanguages.empty() && settings.arrLanguages.empty()) {
      CVekStringList optional;
      CVekUpdateUtils::GetLangFromRegistry(settings.arrLanguages, optional);
    }
    if (settings.strDefaultLanguage.empty()) CVekUpdateUtils::GetDefaultLangFromRegistry(settings.strDefaultLanguage);
    std::string tool;
    CVekUpdateUtils::GetToolName(tool);
    // A non-empty registry tool name replaces the one set from the configuration as well.
    if (!tool.empty()) settings.strToolName = tool;
  }
  // This check comes after the registry step, so the registry can still supply the folder.
  if (settings.source.strDownloadDir.empty()) {
    error = "no download folder: give --download-dir or set the tool key's DownloadDirectory";
    return false;
  }
  return true;
}

#include "tools/ConfiguredDefaults.h"

#include "config/VekPropUpdateTool.h"
#include "tools/Command.h"

CVekConfiguredDefaults CVekConfiguredDefaults::Load(bool apply) {
  CVekPropStartup startup = CVekPropUpdateTool::ReadOnly();
  startup.bWriteFiles = apply;
  CVekPropUpdateTool root(startup);
  // Nothing was edited: storing again at the end would only rewrite the
  // same settings.
  root.SetWriteConfig(false);

  CVekConfiguredDefaults d;
  d.strFolder = root.GetAppDataPath();
  for (const auto& [path, result] : root.GetReadFailures()) {
    d.arrProblems.push_back(CVekPropUpdateTool::DescribeReadFailure(path, result) + " (" + path + ")");
  }
  // Only a run that may write stores anything; it says why it does not.
  if (apply && !root.GetLocalStoreRefusal().empty()) {
    d.arrProblems.push_back(root.GetLocalStoreRefusal() +
                            " (import a good one with vekupdate config import FILE --as local)");
  }
  const CVekPropInstallerSettings& s = *root.GetPropInstallerSettings();
  d.strDistribution = s.GetDistribution();
  for (const CVekDistributionPath& path : s.GetDistributionPathArrayObjects()) {
    if (path.getStatus()) d.arrPaths.push_back(path.getDistributionPath());
  }
  d.strDrive = s.GetDistributionPath();
  d.strDownloadDir = s.GetDefaultDirectory();
  for (const std::string& language : s.GetSelectedLanguages()) {
    if (!language.empty()) d.arrLanguages.push_back(language);
  }
  d.strDefaultLanguage = s.GetDefaultLanguage();
  d.nInterval = s.GetUpdateCheckInterval();
  d.bDownloadOnly = s.GetDownloadOnly() == 1;
  d.bAutoInstallation = s.GetAUTOInstallation() == 1;
  // Only the configurations: the commands build their own source and
  // wrapper from them.
  d.bHttpServer = root.MapHTTPConfiguration(d.http);
  d.bFtpServer = root.MapFTPConfiguration(d.ftp);
  return d;
}

void CVekConfiguredDefaults::WarnProblems() const {
  for (const std::string& problem : arrProblems) PrintError("warning: " + problem);
}

// VekUpdateToolModel: the settings of the desktop tool.
//
// CVekPropUpdateTool is the root. It owns the settings groups: the FTP and
// HTTP connection settings (CVekPropConnectionSettings: servers and proxy
// profiles with their selections), the installer settings
// (CVekPropInstallerSettings, with the overwrite flags that lock settings
// imposed by the administrator), the installation request
// (CVekPropInstallations) and the status group; and the objects built from
// them: the transfer holders (CVekFTP, CVekHTTP), the update strategy, the
// updater and the logger. The desktop pages edit the groups in place on the
// user-interface thread; nothing here locks, so one thread at a time uses
// the model.
//
// A new root starts with empty groups, so a workstation without any
// configuration file gets a usable (if unconfigured) model rather than null
// groups. The pointer setters store the pointer and do not delete the
// previous object: whoever replaces a group deletes the old one.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/VekPropConnectionSettings.h"
#include "config/VekPropInstallations.h"
#include "config/VekPropInstallerSettings.h"
#include "config/VekPropStatus.h"

class CVekUpdateStrategy;
class CVekUpdater;
class CVekLogger;
class CVekFTP;
class CVekHTTP;
class CVekFTPConfiguration;
class CVekHTTPConfiguration;

// How much of the start a new root performs (see CVekPropUpdateTool()).
struct CVekPropStartup {
  // Find the tool's configuration folder and read its files, then the
  // registry values and the tool options file.
  bool bReadConfiguration = true;
  // Let the start change files and registry values: create the
  // configuration folder, apply the enhancement file, store what the
  // overwrite file imposes. Also the initial WriteConfig (store when the
  // root is destroyed).
  bool bWriteFiles = true;
  // Create the logger, the update strategy, the transfer holders and the
  // updater, and start the folder synchronisation.
  bool bWireEngine = true;
};

class CVekPropUpdateTool {
 public:
  // The whole start of the desktop tool: the configuration folder
  // (<common application data>/Varnholt/<tool name>, when a launcher
  // "*UpdateTool" lies beside the program), its files in the order
  // enhancement, local, global, overwrite; then the registry's languages,
  // the tool options file, the registry's download folder and default
  // language; then the engine objects. A file that cannot be read is
  // skipped: its message is shown through the message-box interface and
  // written to the log, and the start goes on with the other sources.
  CVekPropUpdateTool();
  explicit CVekPropUpdateTool(const CVekPropStartup& startup);
  // Empty groups and nothing read, written or created: a model to fill by
  // hand.
  static CVekPropStartup Bare() { return {false, false, false}; }
  // Everything read, nothing written and no engine: what a viewer of the
  // settings needs.
  static CVekPropStartup ReadOnly() { return {true, false, false}; }
  // Deletes every owned object (groups, strategy, updater, logger). Stores
  // the configuration first when WriteConfig is true.
  ~CVekPropUpdateTool();
  // Not copyable: a member-wise copy would share the owned objects, and the
  // second destructor would delete them again.
  CVekPropUpdateTool(const CVekPropUpdateTool&) = delete;
  CVekPropUpdateTool& operator=(const CVekPropUpdateTool&) = delete;

  CVekPropConnectionSettings* GetPropConnectionSettings() const { return m_pPropConnectionSettings; }
  void SetPropConnectionSettings(CVekPropConnectionSettings* p) { m_pPropConnectionSettings = p; }
  CVekPropConnectionSettings* GetPropConnectionSettingsHTTP() const {
    return m_pPropConnectionSettingsHTTP;
  }
  void SetPropConnectionSettingsHTTP(CVekPropConnectionSettings* p) {
    m_pPropConnectionSettingsHTTP = p;
  }
  CVekPropInstallations* GetPropInstallations() const { return m_pPropInstallations; }
  void SetPropInstallations(CVekPropInstallations* p) { m_pPropInstallations = p; }
  CVekPropInstallerSettings* GetPropInstallerSettings() const { return m_pPropInstallerSettings; }
  void SetPropInstallerSettings(CVekPropInstallerSettings* p) { m_pPropInstallerSettings = p; }
  CVekPropStatus* GetPropStatus() const { return m_pPropStatus; }
  void SetPropStatus(CVekPropStatus* p) { m_pPropStatus = p; }
  CVekUpdateStrategy* GetUpdateStrategy() const { return m_pUpdateStrategy; }
  void SetUpdateStrategy(CVekUpdateStrategy* p) { m_pUpdateStrategy = p; }
  CVekUpdater* GetUpdater() const { return m_pUpdater; }
  void SetUpdater(CVekUpdater* p) { m_pUpdater = p; }
  CVekLogger* GetLogger() const { return m_pLogger; }
  void SetLogger(CVekLogger* p) { m_pLogger = p; }

  // "/Manifestfiles/": the server folder of the manifests.
  std::string& GetManifestRepositoryPath() { return m_strManifestRepositoryPath; }
  const std::string& GetManifestRepositoryPath() const { return m_strManifestRepositoryPath; }
  // "/Downloadfiles/": the server folder of the installers.
  std::string& GetProductsRepositoryPath() { return m_strProductsRepositoryPath; }
  const std::string& GetProductsRepositoryPath() const { return m_strProductsRepositoryPath; }
  // The configuration folder.
  std::string& GetAppDataPath() { return m_strAppDataPath; }
  const std::string& GetAppDataPath() const { return m_strAppDataPath; }
  const std::string& GetToolname() const { return m_strToolname; }
  void SetToolname(const std::string& name) { m_strToolname = name; }
  bool GetWriteConfig() const { return m_bWriteConfig; }
  // false = do not store the configuration when the root is destroyed.
  void SetWriteConfig(const bool& write) { m_bWriteConfig = write; }

  // Checksums of the configuration files as last parsed; empty = never.
  const std::string& GetLocalConfigMD5() const { return m_strLocalConfigMD5; }
  void SetLocalConfigMD5(std::string md5) { m_strLocalConfigMD5 = std::move(md5); }
  const std::string& GetGlobalConfigMD5() const { return m_strGlobalConfigMD5; }
  void SetGlobalConfigMD5(std::string md5) { m_strGlobalConfigMD5 = std::move(md5); }
  const std::string& GetLocalOverwriteConfigMD5() const { return m_strLocalOverwriteConfigMD5; }
  void SetLocalOverwriteMD5(std::string md5) { m_strLocalOverwriteConfigMD5 = std::move(md5); }

  // Raised (to the given non-zero value) when a reader parsed a file
  // because it was new or changed; 0 leaves it as it is. Only the reset
  // lowers it.
  void SetConfigFilesChangedSinceLastRead(int changed) {
    if (changed != 0) m_iConfigFilesChangedSinceLastRead = changed;
  }
  void ResetConfigFilesChangedSinceLastRead() { m_iConfigFilesChangedSinceLastRead = 0; }
  int& GetConfigFilesChangedSinzeLastRead() { return m_iConfigFilesChangedSinceLastRead; }

  // A configuration file that could not be read: its path and the
  // CVekConfigurationReader result code.
  using CVekReadFailures = std::vector<std::pair<std::string, int>>;
  // Applies the enhancement file of `folder` to its local configuration
  // file, then reads the local, the global and the overwrite configuration
  // file of `folder`, in that order (each only when new or changed).
  // Settings the overwrite file imposed are stored at once, so they reach
  // the local file and the registry. A file that cannot be read is skipped and listed in
  // the result; showing and logging that is the caller's part.
  CVekReadFailures fn_ReadConfigFiles(std::string folder);
  // What the start could not read (path, reader result code).
  const CVekReadFailures& GetReadFailures() const { return m_arrReadFailures; }
  // The message shown and logged for a file that could not be read.
  static std::string DescribeReadFailure(const std::string& path, int result);
  // The configuration folder of this installation: <common application
  // data>/Varnholt/<tool name>; false (and `folder` untouched) when no
  // launcher names the tool.
  static bool FindConfigurationFolder(std::string& folder);
  // Writes the local configuration file into AppDataPath (nothing when it
  // is empty; the folder is created when missing; the global file is never
  // written; the file is kept to its owner, mode 0600) and the languages,
  // default language and download directory into the tool's registry key.
  // False when the local file could not be written, or when storing is
  // refused (GetLocalStoreRefusal): then nothing at all is written.
  bool StoreInformation();
  // Why nothing may be stored in this run ("" when storing is allowed).
  // Set once the local configuration file could not be read for another
  // reason than its absence (damaged, not XML, incomplete, another key),
  // and kept for the root's life: what little could be read would replace
  // the user's servers, profiles, passwords and registry languages. Every
  // store goes through StoreInformation, which refuses while this is set:
  // the overwrite file's store at the start, `config set`, the desktop
  // tool's saving and the destructor. Telling the user is the caller's
  // part.
  const std::string& GetLocalStoreRefusal() const { return m_strLocalStoreRefusal; }

  // Transfer holders. The root owns the FTP and the HTTP holder (null until
  // the matching Set...Configuration succeeded) and deletes them after the
  // updater, which may use the HTTP holder's wrapper. The configuration
  // getters give the configuration the holder currently owns (null without
  // a holder); it stays the holder's.
  CVekFTP* GetFTP() const { return m_pFTP.get(); }
  CVekHTTP* GetHTTP() const { return m_pHTTP.get(); }
  CVekFTPConfiguration* GetFTPConfiguration() const;
  CVekHTTPConfiguration* GetHTTPConfiguration() const;
  // Build a new holder from the selected server and proxy profile of the
  // FTP (HTTP) connection settings and replace the one held before, which
  // is deleted with its wrapper. Both selections are checked first: a
  // server list that is empty, or a selection outside its list, creates
  // nothing, leaves the held holder as it is and gives false (a workstation
  // without a configured server still starts; telling the user is the
  // caller's part). An empty proxy profile list means no proxy: the server
  // is used directly. Port texts that are not a number from 0 to 65535
  // give port 0.
  bool SetFTPConfiguration();
  bool SetHTTPConfiguration();
  // The mapping alone, into `configuration`, with no holder or wrapper
  // created: false (and `configuration` untouched) where the setters above
  // would create nothing.
  bool MapFTPConfiguration(CVekFTPConfiguration& configuration) const;
  bool MapHTTPConfiguration(CVekHTTPConfiguration& configuration) const;
  // The header of the log: the FTP group's server and proxy selection when
  // Distribution is "WEB", the HTTP group's when it is "HTTP", otherwise
  // empty. Never raises (a selection outside its list gives only what can
  // be said) and never holds a password.
  std::string BuildLogHeader() const;

 private:
  // Construction: the configuration folder, the registry values and the
  // tool options file; then the engine objects.
  void ReadStartupSources();
  void WireEngine();
  // Removes the tool key's Lang values that are in neither list.
  static void ForgetUnlistedLanguages(const CVekStringArray& selected, const CVekStringArray& optional);
  // The log header lines of one connection settings group.
  std::string prepairLogger(const CVekPropConnectionSettings& group) const;
  // Deletes a holder where its type is complete, so this header needs only
  // the declarations.
  struct CVekHolderDeleter {
    void operator()(CVekFTP* holder) const;
    void operator()(CVekHTTP* holder) const;
  };
  // Members are destroyed after the destructor's body, so the holders
  // outlive the updater that uses the HTTP wrapper.
  std::unique_ptr<CVekFTP, CVekHolderDeleter> m_pFTP;
  std::unique_ptr<CVekHTTP, CVekHolderDeleter> m_pHTTP;

  CVekPropConnectionSettings* m_pPropConnectionSettings = nullptr;
  CVekPropConnectionSettings* m_pPropConnectionSettingsHTTP = nullptr;
  CVekPropInstallations* m_pPropInstallations = nullptr;
  CVekPropInstallerSettings* m_pPropInstallerSettings = nullptr;
  CVekPropStatus* m_pPropStatus = nullptr;
  CVekUpdateStrategy* m_pUpdateStrategy = nullptr;
  CVekUpdater* m_pUpdater = nullptr;
  CVekLogger* m_pLogger = nullptr;
  std::string m_strManifestRepositoryPath = "/Manifestfiles/";
  std::string m_strProductsRepositoryPath = "/Downloadfiles/";
  std::string m_strToolname;
  bool m_bWriteConfig = true;
  std::string m_strAppDataPath;
  std::string m_strLocalConfigMD5;
  std::string m_strGlobalConfigMD5;
  std::string m_strLocalOverwriteConfigMD5;
  int m_iConfigFilesChangedSinceLastRead = 0;
  // May the start and fn_ReadConfigFiles change files (CVekPropStartup)?
  bool m_bWriteFiles = true;
  CVekReadFailures m_arrReadFailures;
  std::string m_strLocalStoreRefusal;
};

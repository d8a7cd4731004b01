// CVekUpdateUtils: static helpers shared by the engine and the other
// libraries. Versions, the installed-product lookup in the uninstall
// registry, running and uninstalling setups, the tool's own registry key
// (download directory, languages), disk space, drives, file access rights,
// file verification and the file encryption entry points. It is the one
// place that fixes the engine's registry layout. Holds no state; every
// function may be called from any thread. Nothing throws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CVekInstaller;

using CVekStringArray = std::vector<std::string>;

namespace vek::platform {
class CVekPinnedFile;
}

class CVekUpdateUtils {
 public:
  // Installation states (IsInstalled). Never renumbered.
  static constexpr int16_t kNotInstalled = 0;
  static constexpr int16_t kInstalledSame = 1;
  static constexpr int16_t kInstalledOlder = 2;
  static constexpr int16_t kInstalledNewer = 3;
  // The registry store cannot be read: the state is unknown, which is never
  // the same as not installed.
  static constexpr int16_t kStoreError = -1;

  // Registry locations (HKLM). Key paths keep "\".
  static constexpr const char* kUninstallRoot = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
  static constexpr const char* kToolKeyRoot = "Software\\Varnholt\\";

  // 1 equal, 2 a older than b, 3 a newer than b. Four dot-separated
  // numbers; numbers that cannot be read count as 0.
  static int16_t CompareVersion(const std::string& a, const std::string& b);
  // Installation state of an installer key ("<uninstall key>\<version>" or a
  // bare uninstall key name): kNotInstalled .. kInstalledNewer, or
  // kStoreError when the registry store cannot be read (the second form
  // gives the reason then).
  static int16_t IsInstalled(const std::string& installer_key);
  static int16_t IsInstalled(const std::string& installer_key, std::string& error);
  // The installed product's "DisplayName"; true when found and not empty.
  static bool GetInstalledVersion(const std::string& installer_key, std::string& display_name);

  // Runs an installer and waits: 0 success, 1 failure or not executable,
  // 2 cancelled by the user.
  static int32_t ExecuteSetup(const CVekInstaller& installer, const std::string& language,
                              const std::string& install_source);
  // The same, starting the file held open by `program` (the installer's
  // file as it was verified) instead of whatever its path names by now.
  static int32_t ExecuteSetup(const CVekInstaller& installer, const std::string& language,
                              const std::string& install_source, const vek::platform::CVekPinnedFile& program);
  // The parameter text ExecuteSetup passes to the installer.
  static std::string BuildSetupParameters(const CVekInstaller& installer, const std::string& language,
                                          const std::string& install_source);
  // Runs an uninstall command and waits: 0 success (or refused because it
  // names the tool itself), 1 failure.
  static int32_t UninstallProduct(const std::string& command);

  // Free megabytes of the volume holding `directory`, or -1.
  static int64_t GetFreeDiskSpace(const std::string& directory);
  // Six upper-case hex pairs joined by "-".
  static void GetMAC(std::string& mac);
  // Non-zero when the current user has administrative rights.
  static int IsUserAdmin();

  // The tool key path "Software\Varnholt\<tool name>" and the tool name;
  // outputs unchanged when no launcher "*UpdateTool" is found beside the
  // running program.
  static void GetRegPathOfTool(std::string& path);
  static void GetToolName(std::string& name);

  static void SetDownloadDirToRegistry(const std::string& directory);
  static void GetDownloadDirFromRegistry(std::string& directory);
  static void SetDefaultLangToRegistry(const std::string& language);
  static void GetDefaultLangFromRegistry(std::string& language);
  static void SetLangToRegistry(const CVekStringArray& selected, const CVekStringArray& optional);
  static void GetLangFromRegistry(CVekStringArray& selected, CVekStringArray& optional);

  // Mount points of removable (and optical) drives / of network file systems.
  static void GetRemovableDrive(CVekStringArray& drives);
  static void GetRemoteDrive(CVekStringArray& drives);

  // MD5 verification of a file: 0 verified (or `checksum` is "NO"), 2
  // mismatch, otherwise the CVekFTPChecksum::CalculateMD5 error code. The
  // second form stores the computed checksum in `checksum`.
  static int32_t CheckConsistency(const std::string& path, const std::string& checksum);
  static int32_t CheckConsistency(const std::string& path, std::string& checksum);

  // Decrypt/encrypt `source` into `target` (one path: in place) with
  // CVekFTPCrypt. Returns the CVekFTPCrypt result code (0..4). The new
  // target is readable by every local user (0644); a failed call changes
  // nothing at the target, and access never changes through a link or on a
  // folder. An unusable key file gives kCannotOpen (3).
  static int32_t DecryptFileW(const std::string& source, const std::string& target);
  static int32_t DecryptFileW(const std::string& path);
  static int32_t EncryptFileW(const std::string& source, const std::string& target);
  static int32_t EncryptFileW(const std::string& path);
  // As above; the new file has `mode` from its creation on (0600 for a
  // file of secrets: it is never readable by others, not even briefly).
  static int32_t EncryptFileW(const std::string& source, const std::string& target, uint32_t mode);

  // Everyone may read the file, only its owner may write it (0644, 0755 for
  // executables and folders). Failures are ignored.
  static void SetFileAccessEveryone(const std::string& path);

  // The checksum file "Checksum.md5" of a download folder (section
  // "INSTALLERS", key = file name, value = checksum text).
  static int ReadChecksumFile(const std::string& directory, const std::string& filename,
                              const std::string& checksum);
  static void WriteChecksumFile(const std::string& directory, const std::string& filename,
                                const std::string& checksum);
  // Forgets the entry of `filename` (its file is being replaced, so the
  // recorded checksum no longer vouches for it). Nothing is created when
  // there is no checksum file.
  static void RemoveChecksumFileEntry(const std::string& directory, const std::string& filename);

  // Non-zero when a file exists at `full_path`.
  static int IsInstallerDownloaded(const std::string& full_path);
};

// A string array with a case-insensitive bubble sort (stable).
class CSortStringArray : public CVekStringArray {
 public:
  using CVekStringArray::CVekStringArray;
  void Sort();
};

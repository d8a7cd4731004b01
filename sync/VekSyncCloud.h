// The folder synchronisation: keeps local folders and folders on the HTTP
// update server in step, as the synchronisation file "sync_config.txt" of
// the configuration folder lists them.
//
// Parts: the synchronisation file (entries and exclusions, readSyncConfig),
// the checks of the paths it names, the local scan that builds the same
// syncfolder listing the HTTP wrapper's GetContentOfDirectory builds for a
// server folder, the exclusion filter, the file checksum, and the
// synchronisation thread with its passes and six transfer policies.
//
// Ownership: the updater owns this object (through IVekSyncCloud) and
// outlives it; the updater's HTTP wrapper and configuration are borrowed.
//
// Threads: the constructor, readSyncConfig and startSynchronization run on
// the owner's thread; everything else runs on the synchronisation thread
// (one per object). The updater's flags (sync active, manual, stop, hard
// working) are atomics written by other threads. Every report goes to the
// updater's observers on the synchronisation thread; all waiting goes
// through the updater's clock.
//
// Everything a server listing names is hostile: a name that would leave the
// entry's local folder (or holds a control character) is refused and
// reported, never written, never deleted, and a listing with such a name
// deletes nothing locally in that pass. No local file is written or deleted
// through a link, and downloads land under a temporary name and are renamed
// into place when complete and of the MD5 the listing gave.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/VekSyncCloudHook.h"
#include "engine/VekUpdateProgress.h"
#include "http/VekHTTPTypes.h"

class CVekHTTPWrapper;
class CVekUpdater;

// One entry line of the synchronisation file.
struct syncentry {
  std::string serverPath;       // "/"-separated, starts with "/"; last part may be a pattern
  std::string localPath;        // absolute local folder; last part may be a pattern
  int16_t direction = 0;        // 0 download, 1 upload, 2 both; -1 not a number
  int16_t policy = 0;           // 0 server wins, 1 client wins, 2 keep both; -1 not a number
  int16_t fieldCount = 0;       // fields on the line
  int16_t lowerCaseServer = 0;  // 1: server names in lower case; 0 absent; -1 not a number
  int16_t ignoreCase = 0;       // 1: downloads pair folders without case; 0 absent; -1 not a number
  int16_t deleteLocal = 0;      // 1: server-wins download deletes what the server lacks
};

// One exclusion line: "!" ; parent ; name ; side.
struct syncexclusion {
  std::string parent;
  std::string name;
  int32_t side = 0;  // 0 filters the server listing, 1 the local listing
};

using CVekSyncListing = std::vector<syncfolder>;

class CVekSyncCloud : public IVekSyncCloud {
 public:
  static constexpr const char* kSyncFileName = "sync_config.txt";
  static constexpr int32_t kWaitPeriod = 1800;  // seconds between two passes

  explicit CVekSyncCloud(CVekUpdater* updater);
  ~CVekSyncCloud() override;
  CVekSyncCloud(const CVekSyncCloud&) = delete;
  CVekSyncCloud& operator=(const CVekSyncCloud&) = delete;

  // Installs the creator through which every updater built with an HTTP
  // wrapper gets its synchronisation (composition root, once).
  static void InstallCreator();

  // The synchronisation file is a handful of lines; a file larger than this
  // (bytes) is not one and is not read.
  static constexpr size_t kMaxSyncFileBytes = 4 * 1024 * 1024;

  // Reloads entries and exclusions from `folder` + "sync_config.txt" (the
  // running program's folder when `folder` is empty); false when the file
  // does not exist or is larger than kMaxSyncFileBytes (no entries then).
  bool readSyncConfig(std::string folder);
  // Starts the thread when none exists yet.
  void startSynchronization() override;
  // One pass over every entry, on the calling thread (the thread's pass;
  // the command-line tool's "--once"). The updater's hard-working flag is
  // held for its duration.
  void RunPass();

  // Prepares the pass's own wrapper of the connection test (connect-to
  // mappings, a CA file) as the shared wrapper was prepared. Set before the
  // thread starts.
  void SetPassWrapperSetup(std::function<void(CVekHTTPWrapper&)> setup) { m_PassWrapperSetup = std::move(setup); }
  // The configuration folder with a closing separator ("" without a launcher).
  const std::string& GetConfigurationFolder() const { return m_strConfigFolder; }
  // Replaces the configuration folder (tests).
  void SetConfigurationFolder(const std::string& folder) { m_strConfigFolder = folder; }
  // Called on the pass's thread after the transfers of a server-wins
  // download and right before its deletion of local items (tests: a change
  // made between the scan and the deletion). Set before a pass runs.
  void SetBeforeDeletionHook(std::function<void()> hook) { m_BeforeDeletion = std::move(hook); }
  // Reads this file instead of the configuration folder's "sync_config.txt"
  // (the tool's --file option); "" goes back to that one.
  void SetSyncFile(const std::string& path) { m_strSyncFile = path; }
  // The synchronisation file that passes read and the thread watches.
  std::string GetSyncFilePath() const;
  const std::vector<syncentry>& GetEntries() const { return m_arrEntries; }
  const std::vector<syncexclusion>& GetExclusions() const { return m_arrExclusions; }
  // True from the start of the thread until its body returned.
  bool IsRunning() const { return m_nRunning != 0; }
  bool HasThreadEnded() const { return m_bThreadEnded; }

  // --- The checks and the scan (no state of the object) ---------------
  static bool is_number(const std::string& text);
  static bool checkSourcePathValid(const std::string& path);
  // An absolute local path ("/" first) none of whose parts holds one of
  // < > : " \ | or is "..".
  static bool checkLocalPathValid(const std::string& path);
  static bool checkPathContainsWildcards(const std::string& path);
  static void read_directoryRecursively(CVekSyncListing& listing, const std::string& path);
  static void getSubFiles(std::vector<std::string>& names, const std::string& path, CVekSyncListing& listing);
  static void getSubFilesRecursive(std::vector<std::string>& names, const std::string& path,
                                   const std::string& prefix, CVekSyncListing& listing);
  static void getPathsByPathWithWildcard(const std::string& pattern, CVekSyncListing& listing);
  static void checkMissingDirectoryAndCreateLocalRecursive(const std::string& path);
  static int64_t filetime_to_timet(const FILETIME& time);
  // 0 with 32 lower-case hex digits appended to `checksum`; otherwise the
  // errno value (file missing, a link, locked by another holder).
  static uint32_t getChecksum(std::string& checksum, const std::string& path);
  // Removes, for each exclusion of `side` in order, the first record named
  // parent + name.
  static void ApplyExclusions(const std::vector<syncexclusion>& exclusions, int32_t side, CVekSyncListing& listing);
  // The keep-both name of `path` for the file time `time` (local calendar):
  // the stamp goes before the extension of the file name, never into a
  // folder name.
  static std::string KeepBothName(const std::string& path, const std::tm& local);

 private:
  bool ReadSyncFile(const std::string& path);
  static void static_entry(CVekSyncCloud* self);
  void synchronize();
  // Waits up to the wait period; ends early on a request or a stop.
  void Wait(std::string& hash);
  bool HashSyncFile(std::string& hash) const;
  void Sleep1s();
  // Raises the pass's record with the action (CVekUpdateProgress::SetAction).
  void Report(CVekProgressSeverity severity, int id, std::vector<std::string> args = {});
  void RunEntry(size_t index);

  void downloadServerWins(const CVekSyncListing& local, const CVekSyncListing& server, int index);
  void downloadClientWins(const CVekSyncListing& local, const CVekSyncListing& server, int index);
  void downloadKeepBothFiles(const CVekSyncListing& local, const CVekSyncListing& server, int index);
  void uploadServerWins(const CVekSyncListing& local, const CVekSyncListing& server, int index);
  void uploadClientWins(const CVekSyncListing& local, const CVekSyncListing& server, int index);
  void uploadKeepBothFiles(const CVekSyncListing& local, const CVekSyncListing& server, int index);
  void DownloadPolicy(const CVekSyncListing& local, const CVekSyncListing& server, int index, int policy);
  void UploadPolicy(const CVekSyncListing& local, const CVekSyncListing& server, int index, int policy);
  void DeleteLocal(const CVekSyncListing& localCopy, const CVekSyncListing& server, const syncentry& entry);
  // Downloads into a temporary file beside `target` and renames it into
  // place: replacing (overwrite) or only when nothing is there. 200 on
  // success.
  long Download(const std::string& remote, const std::string& target, bool overwrite, const syncfile& file,
                const syncentry& entry);
  long Upload(const std::string& localPath, const std::string& destination, const std::string& newName,
              const std::string& size);
  // Drops (and reports) server records and files whose names would leave the
  // entry's folder or hold control characters. True when nothing was
  // dropped.
  bool RefuseHostileNames(CVekSyncListing& server, const syncentry& entry);

  std::vector<syncentry> m_arrEntries;
  std::vector<syncexclusion> m_arrExclusions;
  CVekHTTPWrapper* m_pHTTPWrapper;
  CVekUpdater* m_pUpdater;
  CVekUpdateProgress m_Progress;
  std::string m_strConfigFolder;
  std::string m_strSyncFile;  // set before the thread starts
  std::thread m_Thread;
  int32_t m_nWaitPeriod = kWaitPeriod;
  std::atomic<int32_t> m_nRunning{0};
  std::atomic<bool> m_bThreadEnded{false};
  std::function<void(CVekHTTPWrapper&)> m_PassWrapperSetup;
  // Per entry: the server folder was created because its listing failed.
  bool m_bServerFolderJustCreated = false;
  // Per entry: the listing named something refused (RefuseHostileNames).
  bool m_bListingUntrusted = false;
  std::function<void()> m_BeforeDeletion;
};

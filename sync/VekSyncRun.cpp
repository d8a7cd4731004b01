// CVekSyncCloud: the synchronisation thread, a pass, the six transfer
// policies and the deletion of local items.
#include <algorithm>
#include <optional>

#include "engine/VekUpdater.h"
#include "http/VekHTTPConfiguration.h"
#include "http/VekHTTPWrapper.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/landing.h"
#include "platform/paths.h"
#include "platform/removal.h"
#include "platform/strings.h"
#include "resources/VekResourceIds.h"
#include "sync/VekSyncCloud.h"

namespace vp = vek::platform;

namespace {

constexpr uint64_t kSecond = 1000;
// Results of Download beside the wrapper's HTTP statuses.
constexpr long kDownloadOk = 200;
constexpr long kTargetExists = -100;  // nothing may replace what is at the target
constexpr long kLocalFailure = 0;     // the folder or the temporary file could not be had
constexpr long kWrongChecksum = -101;  // what arrived is not what the listing announced

std::string CutAfterLast(const std::string& text, char sep) {
  const size_t cut = text.rfind(sep);
  return cut == std::string::npos ? text : text.substr(0, cut + 1);
}

std::string ReplaceAll(std::string text, const std::string& what, const std::string& with) {
  if (what.empty()) return text;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

// `text` without `prefix` when it begins with it.
std::optional<std::string> AfterPrefix(const std::string& text, const std::string& prefix) {
  if (text.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  return text.substr(prefix.size());
}

// The server relative name of a record (".." + server path): what follows
// the entry's server path; nullopt for a record outside it.
std::optional<std::string> ServerRelative(const std::string& name, const syncentry& entry) {
  return AfterPrefix(name, ".." + entry.serverPath);
}

// The local relative name of a record of our own scan, "/"-separated.
std::string LocalRelative(const std::string& name, const syncentry& entry) {
  std::string relative = AfterPrefix(name, entry.localPath).value_or(name);
  std::replace(relative.begin(), relative.end(), vp::kPathSeparator, '/');
  return relative;
}

// A server path with every "../" removed.
std::string RemotePath(const std::string& recordName, const std::string& fileName) {
  return ReplaceAll(recordName + fileName, "../", "");
}

// A control character (a line break, an escape sequence) has no place in a
// file name a server lists.
bool HasControlCharacter(const std::string& text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7f'; });
}

bool SafeRelativeFolder(const std::string& relative) {
  if (relative.empty()) return true;
  if (relative.back() != '/' || relative.find('\\') != std::string::npos || HasControlCharacter(relative)) {
    return false;
  }
  const std::vector<std::string> parts = vp::Split(relative.substr(0, relative.size() - 1), '/');
  return std::none_of(parts.begin(), parts.end(),
                      [](const std::string& p) { return p.empty() || p == "." || p == ".."; });
}

bool SafeFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\\\0", 3)) == std::string::npos && !HasControlCharacter(name);
}

unsigned long SizeOf(const std::string& text) {
  const std::optional<int64_t> size = vp::ParseInt64(text);
  return size && *size > 0 ? static_cast<unsigned long>(static_cast<uint32_t>(*size)) : 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Thread
// ---------------------------------------------------------------------------

CVekSyncCloud::~CVekSyncCloud() {
  if (m_pUpdater) m_pUpdater->SetHardWorking(false);
  m_nRunning = 0;
  if (m_Thread.joinable()) m_Thread.join();
}

void CVekSyncCloud::startSynchronization() {
  if (m_Thread.joinable()) return;
  m_nRunning = 1;
  m_Thread = std::thread(&CVekSyncCloud::static_entry, this);
}

void CVekSyncCloud::static_entry(CVekSyncCloud* self) {
  self->synchronize();
  self->m_bThreadEnded = true;
}

bool CVekSyncCloud::HashSyncFile(std::string& hash) const {
  std::string text;
  if (getChecksum(text, GetSyncFilePath()) != 0) return false;
  hash = text;
  return true;
}

void CVekSyncCloud::Sleep1s() { m_pUpdater->GetClock().SleepMilliseconds(kSecond); }

void CVekSyncCloud::synchronize() {
  std::string known;
  // running was set by startSynchronization before the thread existed; a
  // destructor that cleared it meanwhile (during this first hash) must
  // find the thread ending, so it is never set here again.
  HashSyncFile(known);
  while (m_nRunning != 0) {
    std::string now;
    if (HashSyncFile(now) && now != known) {
      m_pUpdater->SetSyncManual(true);
      known = now;
    }
    if ((m_pUpdater->GetSyncActive() != 1 && !m_pUpdater->GetSyncManual()) || m_pUpdater->IsHardWorking()) {
      Sleep1s();
    } else {
      RunPass();
      Wait(known);
    }
    Sleep1s();
  }
}

void CVekSyncCloud::Wait(std::string& hash) {
  for (int32_t round = 0; round < m_nWaitPeriod && m_nRunning != 0; ++round) {
    if (m_pUpdater->GetSyncActive() != 1 || m_pUpdater->GetSyncManual()) return;
    Sleep1s();
    if (m_pUpdater->GetSyncStop() == 1) {
      m_nRunning = 0;
      return;
    }
    std::string now;
    if (HashSyncFile(now) && now != hash) {
      m_pUpdater->SetSyncManual(true);
      hash = now;
    }
  }
}

void CVekSyncCloud::Report(CVekProgressSeverity severity, int id, std::vector<std::string> args) {
  m_Progress.SetAction(severity, id, std::move(args));
  m_pUpdater->RaiseUpdateProgress(m_Progress);
}

void CVekSyncCloud::RunPass() {
  m_pUpdater->SetHardWorking(true);
  m_Progress.SetTotalProgress(0);
  Report(CVekProgressSeverity::kInfo, kIdsSyncStarts);

  bool connected = false;
  CVekHTTPConfiguration* shared = m_pUpdater->GetHTTPConfiguration();
  if (shared && m_pHTTPWrapper) {
    // The connection test runs on a wrapper of the pass's own, so that it
    // never disturbs a transfer of the shared one.
    CVekHTTPConfiguration copy(*shared);
    CVekHTTPWrapper own;
    own.SetConfig(copy);
    if (m_PassWrapperSetup) m_PassWrapperSetup(own);
    connected = own.CheckConnection(copy, false) == 0;
  }
  if (!connected) {
    Report(CVekProgressSeverity::kFailure, kIdsConnectionTestFailed);
  } else {
    m_pHTTPWrapper->SetConfig(*shared);
    if (!(m_strSyncFile.empty() ? readSyncConfig(m_strConfigFolder) : ReadSyncFile(m_strSyncFile))) {
      Report(CVekProgressSeverity::kFailure, kIdsSyncFileMissing);
    } else {
      m_Progress.SetMaxTotalProgress(static_cast<int32_t>(m_arrEntries.size()) - 1);
      for (size_t i = 0; i < m_arrEntries.size(); ++i) {
        if (m_pUpdater->GetSyncStop() == 1) {
          m_nRunning = 0;
          break;
        }
        RunEntry(i);
      }
    }
  }
  m_pUpdater->SetHardWorking(false);
  m_Progress.SetTotalProgress(static_cast<int32_t>(m_arrEntries.size()) - 1);
  Report(CVekProgressSeverity::kInfo, kIdsSyncEnds);
  m_pUpdater->SetSyncManual(false);
}

// ---------------------------------------------------------------------------
// One entry
// ---------------------------------------------------------------------------

void CVekSyncCloud::RunEntry(size_t i) {
  syncentry& entry = m_arrEntries[i];
  const int index = static_cast<int>(i);
  auto entryError = [&] {
    m_Progress.SetTotalProgress(index);
    Report(CVekProgressSeverity::kFailure, kIdsSyncEntryError, {std::to_string(index + 1)});
  };
  if (entry.fieldCount == 0) return;
  const std::string scanText = entry.localPath;
  if (checkPathContainsWildcards(entry.localPath)) entry.localPath = CutAfterLast(entry.localPath, vp::kPathSeparator);
  if (entry.fieldCount < 4 || entry.lowerCaseServer == -1 || entry.ignoreCase == -1 ||
      !checkSourcePathValid(entry.serverPath) || !checkLocalPathValid(entry.localPath)) {
    entryError();
    return;
  }
  // Names are joined without separators: both folders end with theirs.
  if (!checkPathContainsWildcards(entry.serverPath) && entry.serverPath.back() != '/') entry.serverPath += '/';
  if (entry.localPath.back() != vp::kPathSeparator) entry.localPath += vp::kPathSeparator;
  const std::string localScan =
      checkPathContainsWildcards(scanText) || scanText.back() == vp::kPathSeparator ? scanText : entry.localPath;

  CVekSyncListing server;
  Sleep1s();
  bool ok = m_pHTTPWrapper->GetContentOfDirectory(entry.serverPath, server);
  std::string folder = entry.serverPath;
  if (checkPathContainsWildcards(folder)) folder = CutAfterLast(folder, '/');
  // A listing that failed is no empty folder: whatever this pass finds, it
  // deletes nothing locally for the entry.
  m_bServerFolderJustCreated = !ok;
  m_bListingUntrusted = false;
  if (!ok) {
    if (entry.lowerCaseServer == 1) folder = vp::ToLower(folder);
    Sleep1s();
    m_pHTTPWrapper->CreateHTTPDirectory(folder);
    server.clear();
    ok = m_pHTTPWrapper->GetContentOfDirectory(entry.serverPath, server);
  }
  if (checkPathContainsWildcards(entry.serverPath)) {
    for (syncfolder& record : server) {
      if (checkPathContainsWildcards(record.name)) record.name = CutAfterLast(record.name, '/');
    }
    entry.serverPath = CutAfterLast(entry.serverPath, '/');
  }
  if (!ok) {
    m_Progress.SetTotalProgress(index);
    Report(CVekProgressSeverity::kFailure, kIdsSyncServerFolderUnusable);
    return;
  }
  // A listing that named something refused is no faithful picture of the
  // server folder: what it lacks is not deleted in this pass.
  m_bListingUntrusted = !RefuseHostileNames(server, entry);
  ApplyExclusions(m_arrExclusions, 0, server);

  CVekSyncListing local;
  checkMissingDirectoryAndCreateLocalRecursive(entry.localPath);
  read_directoryRecursively(local, localScan);
  ApplyExclusions(m_arrExclusions, 1, local);

  if (entry.direction < 0 || entry.direction > 2 || entry.policy < 0 || entry.policy > 2) {
    entryError();
    return;
  }
  using CVekPolicy = void (CVekSyncCloud::*)(const CVekSyncListing&, const CVekSyncListing&, int);
  static constexpr CVekPolicy kDownload[] = {&CVekSyncCloud::downloadServerWins, &CVekSyncCloud::downloadClientWins,
                                             &CVekSyncCloud::downloadKeepBothFiles};
  static constexpr CVekPolicy kUpload[] = {&CVekSyncCloud::uploadServerWins, &CVekSyncCloud::uploadClientWins,
                                           &CVekSyncCloud::uploadKeepBothFiles};
  if (entry.direction == 0 || entry.direction == 2) (this->*kDownload[entry.policy])(local, server, index);
  if (entry.direction == 2) {
    // The rescan sees what the download half changed; the local exclusions
    // apply to it as well, so an excluded folder is never uploaded either.
    local.clear();
    read_directoryRecursively(local, localScan);
    ApplyExclusions(m_arrExclusions, 1, local);
  }
  if (entry.direction == 1 || entry.direction == 2) (this->*kUpload[entry.policy])(local, server, index);
}

bool CVekSyncCloud::RefuseHostileNames(CVekSyncListing& server, const syncentry& entry) {
  bool clean = true;
  for (auto record = server.begin(); record != server.end();) {
    const std::optional<std::string> relative = ServerRelative(record->name, entry);
    if (!relative || !SafeRelativeFolder(*relative)) {
      Report(CVekProgressSeverity::kFailure, kIdsRefusedServerName, {record->name});
      record = server.erase(record);
      clean = false;
      continue;
    }
    auto& files = record->files;
    for (auto file = files.begin(); file != files.end();) {
      if (SafeFileName(file->name)) {
        ++file;
        continue;
      }
      Report(CVekProgressSeverity::kFailure, kIdsRefusedServerName, {record->name + file->name});
      file = files.erase(file);
      clean = false;
    }
    ++record;
  }
  return clean;
}

// ---------------------------------------------------------------------------
// Transfers
// ---------------------------------------------------------------------------

long CVekSyncCloud::Download(const std::string& remote, const std::string& target, bool overwrite,
                             const syncfile& file, const syncentry& entry) {
  // The folders below the entry's folder are real folders (no link is
  // followed on the way); the entry's folder itself is the administrator's.
  const std::string root = vp::StripTrailingSeparators(entry.localPath);
  const std::string folder = vp::DirectoryOf(target);
  const std::optional<std::string> relative = AfterPrefix(folder + vp::kPathSeparator, entry.localPath);
  if (!relative) return kLocalFailure;
  if (!vp::PrepareFolderBelow(root, vp::StripTrailingSeparators(*relative)).empty()) return kLocalFailure;
  if (!overwrite && !vp::PathMissing(target)) return kTargetExists;

  // Lands under a hidden temporary name (the scan skips dot-files), created
  // exclusively, and goes into place only when complete.
  std::string temporary;
  {
    vp::CVekFile holder;
    if (!holder.CreateUnique(folder, ".vek-sync-", temporary)) return kLocalFailure;
  }
  m_pUpdater->RaiseUpdateProgress(m_Progress);
  CVekUpdater::CVekObserverProgressNotification progress(m_pUpdater, &m_Progress);
  // The listed size, all 64 bits of it, bounds the download.
  unsigned long expected = static_cast<unsigned long>(std::max<int64_t>(0, vp::ParseInt64(file.size).value_or(0)));
  const long result = m_pHTTPWrapper->Downloadfile(remote, temporary, false, &progress, expected, false);
  if (result != kDownloadOk) {
    vp::RemoveFile(temporary);
    return result;
  }
  // Only what the listing announced goes into place: a file cut, padded or
  // replaced on the way never takes the name of the user's file.
  std::string checksum;
  if (getChecksum(checksum, temporary) != 0 || vp::ToLower(file.checksum) != checksum) {
    vp::RemoveFile(temporary);
    return kWrongChecksum;
  }
  vp::OpenReadAccessForEveryone(temporary);
  const bool placed = overwrite ? vp::RenameFile(temporary, target) : vp::RenameFileNoReplace(temporary, target);
  if (!placed) {
    vp::RemoveFile(temporary);
    return overwrite ? kLocalFailure : kTargetExists;
  }
  return kDownloadOk;
}

long CVekSyncCloud::Upload(const std::string& localPath, const std::string& destination, const std::string& newName,
                           const std::string& size) {
  m_pUpdater->RaiseUpdateProgress(m_Progress);
  CVekUpdater::CVekObserverProgressNotification progress(m_pUpdater, &m_Progress);
  return m_pHTTPWrapper->UploadFileSimple(localPath, destination, &progress, SizeOf(size), newName);
}

// ---------------------------------------------------------------------------
// Download policies
// ---------------------------------------------------------------------------

void CVekSyncCloud::downloadServerWins(const CVekSyncListing& local, const CVekSyncListing& server, int index) {
  DownloadPolicy(local, server, index, 0);
}
void CVekSyncCloud::downloadClientWins(const CVekSyncListing& local, const CVekSyncListing& server, int index) {
  DownloadPolicy(local, server, index, 1);
}
void CVekSyncCloud::downloadKeepBothFiles(const CVekSyncListing& local, const CVekSyncListing& server, int index) {
  DownloadPolicy(local, server, index, 2);
}

void CVekSyncCloud::DownloadPolicy(const CVekSyncListing& local, const CVekSyncListing& server, int index,
                                   int policy) {
  const syncentry& entry = m_arrEntries[static_cast<size_t>(index)];
  const CVekSyncListing localCopy = local;
  auto fetch = [&](const syncfolder& s, const syncfile& f, const std::string& target, bool overwrite) {
    const std::string remote = RemotePath(s.name, f.name);
    const long result = Download(remote, target, overwrite, f, entry);
    if (result != kDownloadOk) Report(CVekProgressSeverity::kFailure, kIdsDownloadFailed, {remote});
    return result;
  };

  for (const syncfolder& s : server) {
    std::string r = ServerRelative(s.name, entry).value_or(std::string());
    std::replace(r.begin(), r.end(), '/', vp::kPathSeparator);
    if (entry.ignoreCase == 1) r = vp::ToLower(r);
    const syncfolder* paired = nullptr;
    for (const syncfolder& l : local) {
      std::string lr = AfterPrefix(l.name, entry.localPath).value_or(l.name);
      if (entry.ignoreCase == 1) lr = vp::ToLower(lr);
      if (lr == r) {
        paired = &l;
        break;
      }
    }
    if (!paired) {
      const std::string p = entry.localPath + r;
      Report(CVekProgressSeverity::kInfo, kIdsCreatingFolder, {p});
      vp::PrepareFolderBelow(vp::StripTrailingSeparators(entry.localPath), vp::StripTrailingSeparators(r));
      Report(CVekProgressSeverity::kInfo, kIdsFolderCreated);
      for (const syncfile& f : s.files) fetch(s, f, p + f.name, false);
      continue;
    }
    for (const syncfile& f : s.files) {
      const auto counterpart = std::find_if(paired->files.begin(), paired->files.end(),
                                            [&](const syncfile& c) { return c.name == f.name; });
      const std::string target = paired->name + f.name;
      if (counterpart == paired->files.end()) {
        fetch(s, f, target, false);
        continue;
      }
      if (policy == 1) continue;
      std::string checksum;
      if (getChecksum(checksum, target) != 0 || checksum == f.checksum) continue;
      if (policy == 0) {
        fetch(s, f, target, true);
        continue;
      }
      // Keep both: the server's copy goes beside the local one under a name
      // stamped with the server file's time, and never replaces anything.
      const std::optional<std::tm> when = vp::LocalTimeOf(f.time);
      if (!when) continue;
      const std::string stamped = KeepBothName(target, *when);
      CVekSyncListing fresh;
      read_directoryRecursively(fresh, entry.localPath);
      const bool exists = std::any_of(fresh.begin(), fresh.end(), [&](const syncfolder& rec) {
        return std::any_of(rec.files.begin(), rec.files.end(),
                           [&](const syncfile& g) { return rec.name + g.name == stamped; });
      });
      if (exists) continue;
      if (fetch(s, f, stamped, false) == kTargetExists) continue;
      Report(CVekProgressSeverity::kInfo, kIdsKeptBothFiles);
    }
  }
  if (policy == 0 && entry.deleteLocal == 1 && !m_bServerFolderJustCreated && !m_bListingUntrusted) {
    if (m_BeforeDeletion) m_BeforeDeletion();
    DeleteLocal(localCopy, server, entry);
  }
}

void CVekSyncCloud::DeleteLocal(const CVekSyncListing& localCopy, const CVekSyncListing& server,
                                const syncentry& entry) {
  // Names match by their leading paths only: a relative name that happens to
  // repeat a segment of the configured paths still names its own item.
  // Everything is removed relative to the entry's folder, never through a
  // link: a folder replaced by a link since the scan is left alone, and so
  // is what the link leads to.
  const std::string root = vp::StripTrailingSeparators(entry.localPath);
  CVekSyncListing copy = localCopy;
  CVekSyncListing left;
  for (syncfolder& p : copy) {
    const std::string pr = vp::ToLower(LocalRelative(p.name, entry));
    bool matched = false;
    for (const syncfolder& s : server) {
      const std::optional<std::string> sr = ServerRelative(s.name, entry);
      if (!sr || vp::ToLower(*sr) != pr) continue;
      matched = true;
      std::erase_if(p.files, [&](const syncfile& f) {
        return std::any_of(s.files.begin(), s.files.end(), [&](const syncfile& g) { return g.name == f.name; });
      });
    }
    if (!matched && p.name != entry.localPath) {
      const std::optional<std::string> relative = AfterPrefix(p.name, entry.localPath);
      if (relative && vp::RemoveFolderBelow(root, *relative) == vp::CVekRemoval::kRemoved) {
        Report(CVekProgressSeverity::kInfo, kIdsSyncFolderDeleted, {p.name});
      }
      continue;
    }
    if (!p.files.empty()) left.push_back(std::move(p));
  }
  for (const syncfolder& p : left) {
    for (const syncfile& f : p.files) {
      const std::string path = p.name + f.name;
      const std::optional<std::string> relative = AfterPrefix(path, entry.localPath);
      if (!relative) continue;
      // Gone with a deleted folder, or no longer the file the scan saw (a
      // link on the way or in its place): nothing to report.
      const vp::CVekRemoval removal = vp::RemoveFileBelow(root, *relative);
      if (removal == vp::CVekRemoval::kRemoved || removal == vp::CVekRemoval::kFailed) {
        Report(CVekProgressSeverity::kInfo, kIdsSyncFileDeleted, {path});
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Upload policies
// ---------------------------------------------------------------------------

void CVekSyncCloud::uploadServerWins(const CVekSyncListing& local, const CVekSyncListing& server, int index) {
  UploadPolicy(local, server, index, 0);
}
void CVekSyncCloud::uploadClientWins(const CVekSyncListing& local, const CVekSyncListing& server, int index) {
  UploadPolicy(local, server, index, 1);
}
void CVekSyncCloud::uploadKeepBothFiles(const CVekSyncListing& local, const CVekSyncListing& server, int index) {
  UploadPolicy(local, server, index, 2);
}

void CVekSyncCloud::UploadPolicy(const CVekSyncListing& local, const CVekSyncListing& server, int index, int policy) {
  const syncentry& entry = m_arrEntries[static_cast<size_t>(index)];
  const bool lower = entry.lowerCaseServer == 1;
  // Only the server side is lower-cased: the local file is read under its
  // own name, and its server name is the lower-cased file name.
  auto send = [&](const syncfile& f, const std::string& localPath, const std::string& destination,
                  const std::string& newName) {
    const std::string name = !newName.empty() ? newName : lower ? vp::ToLower(f.name) : std::string();
    if (Upload(localPath, lower ? vp::ToLower(destination) : destination, name, f.size) != 0) {
      Report(CVekProgressSeverity::kFailure, kIdsUploadFailed, {localPath});
    }
  };
  auto openable = [](const std::string& path) {
    vp::CVekFile file;
    int error = 0;
    return file.OpenExclusive(path, error);
  };

  for (const syncfolder& l : local) {
    std::string r = LocalRelative(l.name, entry);
    if (lower) r = vp::ToLower(r);
    const syncfolder* paired = nullptr;
    for (const syncfolder& s : server) {
      if (ServerRelative(s.name, entry) == r) {
        paired = &s;
        break;
      }
    }
    if (!paired) {
      std::string folder = entry.serverPath + r;
      if (lower) folder = vp::ToLower(folder);
      Report(CVekProgressSeverity::kInfo, kIdsCreatingFolder, {folder});
      Sleep1s();
      if (!m_pHTTPWrapper->CreateHTTPDirectory(folder)) {
        Report(CVekProgressSeverity::kFailure, kIdsServerFolderNotCreated);
        continue;
      }
      Report(CVekProgressSeverity::kInfo, kIdsFolderCreated);
      for (const syncfile& f : l.files) {
        if (openable(l.name + f.name)) send(f, l.name + f.name, folder, {});
      }
      continue;
    }
    const std::string destination = ReplaceAll(paired->name, "../", "");
    for (const syncfile& f : l.files) {
      const std::string path = l.name + f.name;
      const auto counterpart = std::find_if(paired->files.begin(), paired->files.end(), [&](const syncfile& c) {
        return c.name == f.name || (lower && vp::ToLower(c.name) == vp::ToLower(f.name));
      });
      if (counterpart == paired->files.end()) {
        if (openable(path)) send(f, path, destination, {});
        continue;
      }
      if (policy == 0) continue;
      std::string checksum;
      if (getChecksum(checksum, path) != 0 || checksum == counterpart->checksum) continue;
      if (policy == 1) {
        send(f, path, destination, {});
        continue;
      }
      const std::optional<std::tm> when = vp::LocalTimeOf(f.time);
      if (!when) continue;
      std::string q = LocalRelative(KeepBothName(path, *when), entry);
      const std::string skip = ".." + entry.serverPath;
      const bool exists = std::any_of(server.begin(), server.end(), [&](const syncfolder& s) {
        return std::any_of(s.files.begin(), s.files.end(), [&](const syncfile& g) {
          return AfterPrefix(s.name + g.name, skip).value_or(s.name + g.name) == q;
        });
      });
      if (exists) continue;
      // The destination names the folder; the new name is the stamped file
      // name (the scripts take no folders in it).
      send(f, path, destination, vp::FileNameOf(q));
    }
  }
}

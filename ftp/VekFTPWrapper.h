// VekFTPAccess: the FTP client of the update tool.
//
// Parts:
//   CVekFTPConfiguration  the server, credentials and proxy settings
//                         (VekFTPConfiguration.h).
//   CVekFTPWrapper        connects, changes the remote folder, lists files
//                         with their times, asks for remote sizes and
//                         transfers single files or whole patterns, with the
//                         adaptive transfer time-out below.
//   CVekCkEventMapper     turns the progress of one transfer into
//                         CVekFileProgress calls.
//   VekFTPListParser.h    the listing readers (MLSD and LIST), callable on a
//                         text.
//   VekFTPTypes.h         the file time of listings.
//
// Ownership and threads: the wrapper owns its copy of the configuration and
// one FTP session (libcurl keeps the control connection open between calls).
// It is used by one thread at a time. GetDownloadRate and GetUploadRate may
// be read from any thread while a transfer runs. During a download with
// progress a short-lived proxy watcher thread runs beside the transfer; it
// ends (and is joined) before the download returns.
//
// Transfer time-out policy: every operation ends when no data moves for the
// idle time-out (GetIdleTimeoutMs, measured on the wrapper's clock while the
// transfer runs, not a limit on the whole transfer). A transfer with progress
// derives it first: with the adaptive time-out, file size / last rate × 1000
// × 2.1 ms, at least kMinimumIdleTimeoutMs; without it, kMinimumIdleTimeoutMs
// itself. The rate of the last transfer each way and the adaptive flag carry
// over to the next transfer. The proxy watcher decides the flag: a download
// whose rate moves within its first two seconds goes over a direct
// connection (fixed time-out next time); one whose rate stays still goes
// through a buffering proxy that sends the file only once it has it whole
// (size-based time-out next time).
//
// Remote paths use "/"; one that starts with "/" is absolute, any other is
// relative to the current remote folder (ChangeDir). Local paths are native.
// Names from a server listing are never trusted: a multi-file download only
// writes plain names directly into its local folder, and never through a
// link. The passwords are never written into the last error text.
//
// FTP proxy login methods (ProxyMode, with a proxy host set; the client
// connects to the proxy host and port):
//   1 "SITE site"        USER proxy-user, PASS proxy-password, then
//                        SITE host, USER user, PASS password
//   2 "USER user@site"   USER user@host, PASS password
//   3 "USER with login"  USER proxy-user, PASS proxy-password, then
//                        USER user@host, PASS password
//   4 "USER/PASS/ACCT"   USER user@host proxy-user, PASS password,
//                        ACCT proxy-password (when the proxy asks for it)
//   5 "OPEN site"        USER proxy-user, PASS proxy-password, then
//                        OPEN host, USER user, PASS password
//   6 "firewallId@site"  USER user@proxy-user@host, PASS password@proxy-password
// "host" is the server's host name, followed by ":port" when its port is not
// 21. Methods 1, 3 and 5 log in again for every operation (the second login
// is sent as commands after the proxy's own login); the others keep the
// connection. Any other ProxyMode, or an empty proxy host, connects directly.
// SOCKS 4 or 5 (SocksVersion) carries the connection, passive mode then
// always.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ftp/VekFTPConfiguration.h"
#include "ftp/VekFTPTypes.h"
#include "platform/clock.h"
#include "transfer_interface/VekFileProgress.h"
#include "transfer_interface/VekWrapper.h"

namespace vek::ftp {
struct CVekFTPListEntry;
}

class CVekFTPWrapper : public CVekWrapper {
 public:
  // Results of the transfer operations; never renumbered.
  static constexpr long kFTPSuccess = 0;
  // The transfer or the directory change failed (GetLastFTPError says why).
  static constexpr long kFTPFailed = 400;
  // An upload failed (its directory change or its transfer).
  static constexpr long kFTPUploadFailed = 401;
  // The local folder of a download could not be created (no network traffic
  // happened).
  static constexpr long kFTPLocalFolderFailed = 402;
  // No connection could be made.
  static constexpr long kFTPNoConnection = 403;
  // A download was not complete by its deadline (see kDownloadGraceSeconds).
  static constexpr long kFTPTimedOut = 404;
  // The server announced or sent more than the file may have
  // (SetDownloadLimit); nothing past the bound was written.
  static constexpr long kFTPTooLarge = 405;
  // The local file could not be written (a full disk); the reason is in the
  // last error.
  static constexpr long kFTPWriteFailed = 406;
  // The most a download may bring when the caller trusts no size of its
  // own: what a server announces never raises it.
  static constexpr uint64_t kDefaultDownloadCeiling = 4ull << 30;

  // The most the following downloads may bring, from a size the caller
  // trusts (a manifest's, a fixed ceiling); 0: kDefaultDownloadCeiling. The
  // deadline of a download follows this bound (or a smaller announced
  // size), never a larger announced one.
  void SetDownloadLimit(uint64_t bytes) { m_nDownloadLimit = bytes; }
  // An upper bound of the connect and reply time-outs (seconds; 0: none),
  // and so of the deadline of listings and queries (twice both).
  void SetTimeoutLimit(long seconds) { m_nTimeoutLimit = seconds > 0 ? seconds : 0; }
  uint64_t GetDownloadLimit() const { return m_nDownloadLimit != 0 ? m_nDownloadLimit : kDefaultDownloadCeiling; }

  // Reasons ConnectFTP gives for a failed connection.
  static constexpr long kConnectEmptyHostname = 1;
  static constexpr long kConnectDnsFailed = 2;
  static constexpr long kConnectAborted = 4;
  static constexpr long kConnectTimedOut = 6;
  static constexpr long kConnectRejected = 7;
  // Any other failure without a more exact reason.
  static constexpr long kConnectOtherFailure = 8;
  // Connected, but no usable greeting or reply from the server.
  static constexpr long kConnectNoGreeting = 200;
  static constexpr long kConnectLoginFailed = 301;
  // A reason of ConnectFTP in words ("the connection was refused", ...).
  static std::string DescribeConnectFailure(long reason);

  // The idle time-out before the first transfer with progress, and never
  // less than this for one (milliseconds).
  static constexpr int kInitialIdleTimeoutMs = 10000;
  static constexpr int kMinimumIdleTimeoutMs = 3000;
  // Factor on the expected transfer time of the adaptive idle time-out.
  static constexpr double kIdleTimeoutFactor = 2.1;
  // Rates before the first transfer (bytes per second).
  static constexpr double kInitialDownloadRate = 1024.0;
  static constexpr double kInitialUploadRate = 512.0;
  // Connect and reply time-outs of operations without progress (seconds).
  static constexpr long kConnectTimeoutSeconds = 10;
  static constexpr long kReceiveTimeoutSeconds = 10;
  // The deadline of one downloaded file, all its attempts together: this
  // grace time plus one second per kDeadlineBytesPerSecond of its size (the
  // grace time alone when the server gives none), so that a server
  // trickling a few bytes at a time cannot hold a run for hours.
  static constexpr uint64_t kDownloadGraceSeconds = 1800;
  static constexpr uint64_t kDeadlineBytesPerSecond = 8192;
  // The proxy watcher reads the download rate this often, and decides for
  // the adaptive time-out after this many unchanged readings.
  static constexpr int kWatcherIntervalMs = 200;
  static constexpr int kWatcherUnchangedReadings = 10;

  // Progress of one transfer, fed by the session's progress callback on the
  // transfer's thread. Borrows the progress object (may be null: nothing is
  // reported).
  class CVekCkEventMapper {
   public:
    explicit CVekCkEventMapper(CVekFileProgress* progress);
    void AbortCheck(bool* abort);
    void BeginDownloadFile(const char* path, bool* skip);
    void VerifyDownloadDir(const char* path, bool* skip);
    void BeginUploadFile(const char* path, bool* skip);
    void VerifyUploadDir(const char* path, bool* skip);
    void VerifyDeleteDir(const char* path, bool* skip);
    void VerifyDeleteFile(const char* path, bool* skip);
    void PercentDone(long percent, bool* abort);
    void DataPort(int port);
    void EndDownloadFile(const char* path, unsigned long bytes);
    void EndUploadFile(const char* path, unsigned long bytes);
    CVekFileProgress* GetProgress() const { return m_pProgress; }

   private:
    CVekFileProgress* m_pProgress;
  };

  // Not connected; empty configuration; the initial time-out state above;
  // the system clock.
  CVekFTPWrapper();
  CVekFTPWrapper(const CVekFTPWrapper&) = delete;
  CVekFTPWrapper& operator=(const CVekFTPWrapper&) = delete;
  // Disconnects.
  ~CVekFTPWrapper() override;

  // The rate of the running (or last) download or upload, bytes per second.
  unsigned long GetDownloadRate() override;
  unsigned long GetUploadRate() override;

  // Copies host, user name, password, port, the proxy host, user name,
  // password and port, Passive, ProxyMode, UseProxy and the SOCKS host,
  // password, port, version and user name (not IdleTimeout, not
  // UseIEProxy). A changed server or proxy takes effect at the next
  // connection: an open one is closed.
  void SetConfig(const CVekFTPConfiguration& config);
  // A copy of the fields SetConfig copies.
  CVekFTPConfiguration GetConfig() const;

  // 0 when connected already or the connection and login succeed; otherwise
  // one of the kConnect reasons. The remote folder starts at the login
  // folder.
  long ConnectFTP();
  // SetConfig, then ConnectFTP.
  long ConnectFTP(const CVekFTPConfiguration& config);
  // Closes the connection when there is one; always true.
  bool Disconnect();
  // 1 while a connection is open (as far as the last operation knew), else 0.
  int GetIsConnected();
  // With a proxy host set: tries the login methods 1 to 6 in turn and
  // returns the first that logs in (the configuration is not changed), 0
  // when none does, -1 when the proxy cannot be reached at all. Without a
  // proxy host: 0, without network traffic.
  int DetermineProxyMethod();

  // Connects when needed and makes `folder` the current remote folder when
  // the server lets us change into it: 0, else 400 (the last error says why;
  // the current folder stays).
  long ChangeDir(const std::string& folder);
  // The listing pattern: "*" any run of characters, "?" one character,
  // matched without regard to case against the names of the current
  // folder. Empty matches everything.
  void SetPattern(const std::string& pattern);
  std::string GetPattern() const;
  // Changes to `folder` (-1 when that fails), sets `pattern` and returns the
  // number of files and folders there that match it (-1 when the listing
  // fails).
  long GetNumFilesAndDirs(const std::string& folder, const std::string& pattern);
  // Lists the current remote folder with `pattern` (which becomes the
  // pattern) and appends, for each matching entry that is not a folder, its
  // name, its time (the creation time when the server tells it, else the
  // modification time) and `folder`. Server names that could not be a plain
  // file name (empty, ".", "..", with "/", "\" or control characters) are
  // left out. False when the listing fails (nothing appended).
  bool GetFileListing(const std::string& pattern, std::vector<std::string>& names, std::vector<FTPFILETIME>& times,
                      std::vector<std::string>& folders, std::string folder);
  // The file names the last listing held that could not be a plain file
  // name (left out of its result). A listing with such names comes from a
  // server that is not to be trusted with deciding what is deleted here.
  const std::vector<std::string>& GetRefusedListingNames() const { return m_arrRefusedNames; }
  // The size of a remote file; 0 when the server gives none. The current
  // remote folder stays.
  int64_t GetRemoteFileSize(const std::string& remotePath);

  // Downloads `remotePath` to the local file `localPath` (multiple false), or
  // every file that matches the remote pattern `remotePath` (its folder part
  // and a pattern of its last part) into the local folder `localPath`
  // (multiple true; only plain names, each directly in that folder). First
  // creates the local file's folder (multiple: `localPath` itself; a bare
  // file name: the working folder), one level, when it is missing: 402 when
  // it still is missing, before any network traffic. Connects when needed:
  // 403. 400 when the transfer (or, multiple, any file's) fails, 404 when
  // a file was not complete by its deadline, 0 on success. A local file is replaced as a whole, never written through a
  // link. This form does not read deleteFirst.
  long DownloadFile(const std::string& remotePath, const std::string& localPath, bool multiple, bool deleteFirst);
  // As above, reporting through `progress` (BeginDownloadFile with the
  // remote path and a null skip, PercentDone, AbortCheck, EndDownloadFile
  // with the remote path and the byte count, for each file), under the adaptive time-out policy, and resuming a partial
  // local file: with deleteFirst the local file is deleted first; otherwise
  // an existing shorter local file is continued from its size. A transfer
  // the progress object aborts ends with 400.
  long DownloadFile(const std::string& remotePath, const std::string& localPath, CVekFileProgress& progress,
                    bool multiple, bool deleteFirst);
  // Uploads the local file to `remotePath` (its folder part becomes the
  // current remote folder): 0, else 401. The remote file is written whole.
  long UploadFile(const std::string& localPath, const std::string& remotePath);
  // As above, reporting through `progress` (BeginUploadFile with a null
  // skip, PercentDone, AbortCheck, EndUploadFile) under the time-out policy
  // with the upload rate.
  long UploadFile(const std::string& localPath, const std::string& remotePath, CVekFileProgress& progress);

  // The last error text; never holds a password.
  std::string GetLastFTPError();
  void GetLastFTPError(std::string& error);

  // The time-out policy's state, as the next transfer with progress starts
  // from it.
  int GetIdleTimeoutMs() const;
  double GetLastDownloadRate() const;
  double GetLastUploadRate() const;
  bool GetAdaptiveTimeout() const;
  // The send buffer size the policy chose for the last download with
  // progress (bytes): 131072 after a rate above 400000 bytes per second,
  // 65536 above 200000, else 16384. Kept for the record: downloads receive
  // through a buffer of their own (128 KiB) and send no data.
  long GetBufferSize() const;

  // The clock of the idle time-out, the rate bookkeeping and the proxy
  // watcher (not owned; must outlive the wrapper). The system clock by
  // default. Set it before a transfer, never during one.
  void SetClock(vek::platform::IVekClock& clock);
  vek::platform::IVekClock& GetClock() const;
  // Test and deployment setting of the session, kept across SetConfig:
  // "HOST:PORT:CONNECT-HOST:CONNECT-PORT" entries that send connections for
  // HOST:PORT to another address.
  void SetConnectTo(std::vector<std::string> entries);
  // False: the server's machine-readable listing (MLSD) is never asked for,
  // only LIST (default true: MLSD first, LIST when the server refuses it).
  void SetUseMlsd(bool useMlsd);

 private:
  struct CVekSession;
  struct CVekTransfer;

  // The settings of Config as the session uses them (host, logins, proxy).
  void UpdateConfig();
  // The URL of a remote path (relative ones below the current folder);
  // `folder` true ends it with "/".
  std::string UrlOf(const std::string& remotePath, bool folder) const;
  std::string ResolveRemote(const std::string& remotePath) const;
  // Runs one request on the session with the idle time-out of the moment;
  // libcurl's result code.
  int Perform(CVekTransfer& transfer);
  // Lists a folder (a resolved remote path); false when the listing fails.
  bool ListFolder(const std::string& folder, std::vector<vek::ftp::CVekFTPListEntry>& entries);
  // The session's size answer for a resolved remote path; -1 when none.
  int64_t QuerySize(const std::string& path);
  long Download(const std::string& remotePath, const std::string& localPath, CVekFileProgress* progress,
                bool multiple, bool deleteFirst);
  // One file: `remote` resolved, `size` its size (-1 unknown). With
  // `learnSize` the size comes from the transfer itself (libcurl's answer
  // before the first byte): the idle time-out, the deadline and the
  // percentage follow from it then, and a partial local file is continued
  // only when the server tells the size (libcurl compares it with the
  // offset). m_nLearnedSize receives the size (0 when none came).
  bool DownloadOne(const std::string& remote, const std::string& localFile, int64_t size, CVekCkEventMapper* mapper,
                   bool resume, bool learnSize = false);
  // Applies a size learned during the transfer `t` (see DownloadOne).
  void LearnSize(CVekTransfer& t, uint64_t size);
  long Upload(const std::string& localPath, const std::string& remotePath, CVekFileProgress* progress);
  // The idle time-out of a transfer of `size` bytes at `rate`.
  void ApplyTransferTimeout(uint64_t size, double& rate);
  // Bytes per second of a transfer of `size` between two clock readings.
  static double RateOf(uint64_t size, uint64_t startMs, uint64_t endMs);
  // The proxy watcher's loop (its own thread), its start and its end.
  void AutoDetectProxyTimeout(unsigned long firstRate);
  void AutoDetectProxyTimeoutAsync();
  void StopProxyWatcher();
  void SetLastError(std::string text);
  void MarkDisconnected();

  std::unique_ptr<CVekSession> m_session;
  std::string LastError;
  std::unique_ptr<CVekFTPConfiguration> Config;
  std::atomic<int> IdleTimeoutMs{kInitialIdleTimeoutMs};
  double LastDownloadRate = kInitialDownloadRate;
  double LastUploadRate = kInitialUploadRate;
  std::atomic<bool> AdaptiveTimeout{true};
  std::atomic<bool> DownloadRunning{false};
  long m_nBufferSize = 16384;
  std::atomic<unsigned long> m_nDownloadRate{0};
  std::atomic<unsigned long> m_nUploadRate{0};
  std::string m_strPattern;
  // See GetRefusedListingNames.
  std::vector<std::string> m_arrRefusedNames;
  // The size the last DownloadOne learned from its transfer (0: none).
  uint64_t m_nLearnedSize = 0;
  // The last DownloadOne failed by its deadline.
  bool m_bDeadlinePassed = false;
  // The last download failed past its bound, or at the local file.
  bool m_bTooLarge = false;
  bool m_bWriteFailed = false;
  uint64_t m_nDownloadLimit = 0;
  long m_nTimeoutLimit = 0;
  long ConnectTimeoutSeconds() const {
    return m_nTimeoutLimit > 0 ? std::min(kConnectTimeoutSeconds, m_nTimeoutLimit) : kConnectTimeoutSeconds;
  }
  long ReceiveTimeoutSeconds() const {
    return m_nTimeoutLimit > 0 ? std::min(m_nReceiveTimeoutSeconds, m_nTimeoutLimit) : m_nReceiveTimeoutSeconds;
  }
  // The result code of the last failed download.
  long FailureCode() const;
  // The current remote folder: "" the login folder, else a path relative to
  // it or absolute ("/..."), always ending in "/".
  std::string m_strCurrentDir;
  bool m_bConnected = false;
  bool m_bUseMlsd = true;
  bool m_bMlsdRefused = false;
  vek::platform::IVekClock* m_pClock;
  long m_nReceiveTimeoutSeconds = kReceiveTimeoutSeconds;
  // The proxy watcher of the running download with progress (joined before
  // the download returns).
  std::thread m_watcher;
  // Held by the watcher while it waits on m_watcherWake and by the download
  // when it wakes the watcher, so that the end of the download (the
  // DownloadRunning flag) is never missed between test and wait.
  std::mutex m_watcherMutex;
  std::condition_variable m_watcherWake;
};

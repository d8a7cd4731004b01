// The wrapper against the reference FTP server (tests/servers), end to end
// through real sockets: connections and their failures, SOCKS, listings in
// every form the server speaks, sizes, transfers both ways, the idle
// time-out policy on a fake clock, stalled and dropped transfers, resumes,
// and names from the server that must never become paths elsewhere.
#include <gtest/gtest.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEK_LEAK_CHECKER 1
#include <sanitizer/lsan_interface.h>
#endif
#endif
#ifndef VEK_LEAK_CHECKER
#define VEK_LEAK_CHECKER 0
#endif

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ftp/VekFTPWrapper.h"
#include "platform/files.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FtpTestServer.h"
#include "tests/support/ProxyTestServers.h"
#include "tests/support/TestEnvironment.h"

namespace {

namespace fs = std::filesystem;
using vek::test::CVekFakeClock;
using vek::test::CVekFtpTestServer;
using vek::test::CVekFtpTestServerOptions;

constexpr const char* kUser = "vek";
constexpr const char* kPassword = "pa55-Word!";
constexpr size_t kMiB = 1024 * 1024;

std::string Content(size_t size, int seed = 0) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 31 + i / 251 + seed) & 0xFF);
  return s;
}

// Waits (real time, bounded) until `done` is true.
bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Records the callbacks of a transfer; can abort it.
class CRecordingProgress : public CVekFileProgress {
 public:
  void PercentDone(long percent, bool* abort) override {
    percents.push_back(percent);
    if (abortAtPercent >= 0 && percent >= abortAtPercent && abort) *abort = true;
  }
  void AbortCheck(bool* abort) override {
    ++abortChecks;
    if (abortAlways && abort) *abort = true;
  }
  void BeginDownloadFile(const char* path, bool* skip) override {
    begun.push_back(path);
    skipWasNull = skipWasNull && skip == nullptr;
    if (onBegin) onBegin();
  }
  void EndDownloadFile(const char* path, unsigned long bytes) override {
    ended.push_back(path);
    endedBytes.push_back(bytes);
  }
  void BeginUploadFile(const char* path, bool* skip) override { begun.push_back(path); }
  void EndUploadFile(const char* path, unsigned long bytes) override {
    ended.push_back(path);
    endedBytes.push_back(bytes);
  }

  std::vector<long> percents;
  int abortChecks = 0;
  std::vector<std::string> begun;
  std::vector<std::string> ended;
  std::vector<unsigned long> endedBytes;
  bool skipWasNull = true;
  long abortAtPercent = -1;
  bool abortAlways = false;
  std::function<void()> onBegin;
};

// A download with progress on a thread of its own, for tests that hold it
// up. Leaving the scope aborts a download that still runs and joins it.
class CBackgroundDownload {
 public:
  CBackgroundDownload(CVekFTPWrapper& wrapper, std::string remote, std::string local, bool deleteFirst)
      : progress_(this) {
    thread_ = std::thread([this, &wrapper, remote, local, deleteFirst] {
      result_ = wrapper.DownloadFile(remote, local, progress_, false, deleteFirst);
      done_ = true;
    });
  }
  ~CBackgroundDownload() {
    abort_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // The highest percentage reported so far.
  long MaxPercent() const { return maxPercent_; }
  // Waits for the end (bounded): the result, or -1 when it did not end.
  long Join() {
    if (!WaitUntil([this] { return done_.load(); })) return -1;
    thread_.join();
    return result_;
  }

 private:
  class CProgress : public CVekFileProgress {
   public:
    explicit CProgress(CBackgroundDownload* owner) : owner_(owner) {}
    void PercentDone(long percent, bool* abort) override {
      if (percent > owner_->maxPercent_) owner_->maxPercent_ = percent;
      if (owner_->abort_ && abort) *abort = true;
    }
    void AbortCheck(bool* abort) override {
      if (owner_->abort_ && abort) *abort = true;
    }

   private:
    CBackgroundDownload* owner_;
  };

  CProgress progress_;
  std::atomic<long> maxPercent_{-1};
  std::atomic<bool> abort_{false};
  std::atomic<bool> done_{false};
  long result_ = -1;
  std::thread thread_;
};

class FTPWrapperServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_ / "root";
    local_ = dir_ / "local";
    fs::create_directories(root_ + "/Manifestfiles/folder.xmc");
    fs::create_directories(root_ + "/incoming");
    fs::create_directories(local_);
    Write(root_ + "/Manifestfiles/a.xmc", "aaa");
    Write(root_ + "/Manifestfiles/B.XMC", "bbbb");
    Write(root_ + "/Manifestfiles/with blank.xmc", "c");
    Write(root_ + "/Manifestfiles/readme.txt", "hello");
    Write(root_ + "/big.bin", Content(kMiB));
    Write(root_ + "/small.bin", Content(1000));
    Write(root_ + "/empty.bin", "");
    // 2020-05-17 12:34:56 UTC.
    for (const char* name : {"a.xmc", "B.XMC", "with blank.xmc", "readme.txt"}) {
      ASSERT_TRUE(vek::platform::SetFileTimes(root_ + "/Manifestfiles/" + name, kFileTime));
    }
  }

  static void Write(const std::string& path, const std::string& content) {
    ASSERT_TRUE(vek::platform::WriteFileAtomically(path, content)) << path;
  }

  CVekFtpTestServerOptions Options() const {
    CVekFtpTestServerOptions options;
    options.root = root_;
    options.user = kUser;
    options.password = kPassword;
    return options;
  }

  static CVekFTPConfiguration Config(int port, int passive = 1) {
    CVekFTPConfiguration config;
    config.SetFTPHostname("127.0.0.1");
    config.SetFTPPort(port);
    config.SetFTPUsername(kUser);
    config.SetFTPPassword(kPassword);
    config.SetPassive(passive);
    return config;
  }

  static constexpr int64_t kFileTime = 1589718896;

  vek::test::CVekTempDir dir_;
  std::string root_;
  std::string local_;
};

// ---------------------------------------------------------------------------
// Connections

struct ConnectCase {
  const char* label;
  std::function<void(CVekFTPConfiguration&, int port)> change;
  std::string fault;
  long result;
};

class FTPConnectTest : public FTPWrapperServerTest, public ::testing::WithParamInterface<ConnectCase> {};

TEST_P(FTPConnectTest, ConnectResult) {
  const ConnectCase& c = GetParam();
  CVekFtpTestServerOptions options = Options();
  options.fault = c.fault;
  CVekFtpTestServer server(options);
  ASSERT_GT(server.Port(), 0) << server.Error();
  CVekFTPConfiguration config = Config(server.Port());
  c.change(config, server.Port());
  CVekFTPWrapper wrapper;
  EXPECT_EQ(wrapper.ConnectFTP(config), c.result) << wrapper.GetLastFTPError();
  EXPECT_EQ(wrapper.GetIsConnected(), c.result == 0 ? 1 : 0);
  EXPECT_EQ(wrapper.GetLastFTPError().find(kPassword), std::string::npos) << wrapper.GetLastFTPError();
  if (c.result == 0) {
    // Connected already: no second login.
    EXPECT_EQ(wrapper.ConnectFTP(), 0);
    EXPECT_TRUE(wrapper.Disconnect());
    EXPECT_EQ(wrapper.GetIsConnected(), 0);
  }
}

// A port on 127.0.0.1 that nothing listens on.
int ClosedPort() {
  return 1;  // privileged and unused on test machines: refused at once
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FTPConnectTest,
    ::testing::Values(
        ConnectCase{"Plain", [](CVekFTPConfiguration&, int) {}, "", 0},
        ConnectCase{"Active", [](CVekFTPConfiguration& c, int) { c.SetPassive(0); }, "", 0},
        // Any SOCKS version but 4 and 5 means no SOCKS: the dead SOCKS port
        // is never used.
        ConnectCase{"SocksVersion3IsNoSocks",
                    [](CVekFTPConfiguration& c, int) {
                      c.SetSocksHostname("127.0.0.1");
                      c.SetSocksPort(ClosedPort());
                      c.SetSocksVersion(3);
                    },
                    "", 0},
        ConnectCase{"Socks5Dead",
                    [](CVekFTPConfiguration& c, int) {
                      c.SetSocksHostname("127.0.0.1");
                      c.SetSocksPort(ClosedPort());
                      c.SetSocksVersion(5);
                    },
                    "", CVekFTPWrapper::kConnectRejected},
        ConnectCase{"Socks4Dead",
                    [](CVekFTPConfiguration& c, int) {
                      c.SetSocksHostname("127.0.0.1");
                      c.SetSocksPort(ClosedPort());
                      c.SetSocksVersion(4);
                    },
                    "", CVekFTPWrapper::kConnectRejected},
        // A proxy method without a proxy host connects directly.
        ConnectCase{"ProxyMethodWithoutHost", [](CVekFTPConfiguration& c, int) { c.SetProxyMode(2); }, "", 0},
        ConnectCase{"WrongPassword", [](CVekFTPConfiguration& c, int) { c.SetFTPPassword("wrong"); }, "",
                    CVekFTPWrapper::kConnectLoginFailed},
        ConnectCase{"LoginRefused", [](CVekFTPConfiguration&, int) {}, "refuse-login",
                    CVekFTPWrapper::kConnectLoginFailed},
        ConnectCase{"EmptyHost", [](CVekFTPConfiguration& c, int) { c.SetFTPHostname(""); }, "",
                    CVekFTPWrapper::kConnectEmptyHostname},
        ConnectCase{"HostWithPath", [](CVekFTPConfiguration& c, int) { c.SetFTPHostname("127.0.0.1/x@y"); }, "",
                    CVekFTPWrapper::kConnectDnsFailed},
        ConnectCase{"NothingListens", [](CVekFTPConfiguration& c, int) { c.SetFTPPort(ClosedPort()); }, "",
                    CVekFTPWrapper::kConnectRejected},
        // A line break in a credential would smuggle a command in.
        ConnectCase{"CommandInPassword",
                    [](CVekFTPConfiguration& c, int) { c.SetFTPPassword(std::string(kPassword) + "\r\nDELE big.bin"); },
                    "", CVekFTPWrapper::kConnectLoginFailed}),
    [](const ::testing::TestParamInfo<ConnectCase>& info) { return std::string(info.param.label); });

// No user name means the anonymous login.
TEST_F(FTPWrapperServerTest, EmptyUserLogsInAnonymously) {
  CVekFtpTestServerOptions options = Options();
  options.user.clear();
  CVekFtpTestServer server(options);
  ASSERT_GT(server.Port(), 0) << server.Error();
  CVekFTPConfiguration config = Config(server.Port());
  config.SetFTPUsername("");
  config.SetFTPPassword("");
  CVekFTPWrapper wrapper;
  ASSERT_EQ(wrapper.ConnectFTP(config), 0) << wrapper.GetLastFTPError();
  EXPECT_EQ(wrapper.GetRemoteFileSize("/small.bin"), 1000);
}

TEST_F(FTPWrapperServerTest, ConnectsThroughSocks5) {
  CVekFtpTestServer server(Options());
  ASSERT_GT(server.Port(), 0) << server.Error();
  vek::test::CVekSocks5TestServer socks({});
  ASSERT_GT(socks.Port(), 0) << socks.Error();
  CVekFTPConfiguration config = Config(server.Port(), 0);  // SOCKS forces passive mode
  config.SetSocksHostname("127.0.0.1");
  config.SetSocksPort(socks.Port());
  config.SetSocksVersion(5);
  CVekFTPWrapper wrapper;
  ASSERT_EQ(wrapper.ConnectFTP(config), 0) << wrapper.GetLastFTPError();
  ASSERT_EQ(wrapper.DownloadFile("small.bin", local_ + "/small.bin", false, false), 0) << wrapper.GetLastFTPError();
  EXPECT_EQ(vek::test::ReadFile(local_ + "/small.bin"), Content(1000));
  EXPECT_GE(socks.ConnectCount(), 2);  // the control and a data connection
}

TEST_F(FTPWrapperServerTest, DetermineProxyMethodWithoutProxyIsZero) {
  CVekFTPWrapper wrapper;
  wrapper.SetConfig(Config(ClosedPort()));
  EXPECT_EQ(wrapper.DetermineProxyMethod(), 0);
  EXPECT_EQ(wrapper.GetIsConnected(), 0);
}

TEST_F(FTPWrapperServerTest, DetermineProxyMethodOfUnreachableProxyIsMinusOne) {
  CVekFTPConfiguration config = Config(21);
  config.SetProxyHostname("127.0.0.1");
  config.SetProxyPort(ClosedPort());
  config.SetProxyMode(2);
  CVekFTPWrapper wrapper;
  wrapper.SetConfig(config);
  EXPECT_EQ(wrapper.DetermineProxyMethod(), -1);
  EXPECT_EQ(wrapper.GetConfig().GetProxyMode(), 2);
}

// ---------------------------------------------------------------------------
// FTP proxy login methods, against the reference server acting as the proxy:
// it knows only the users that the method's login sends, so a login in any
// other form fails. The real server's name is never resolved: everything
// goes to the proxy.

struct ProxyCase {
  const char* label;
  long method;
  int serverPort;  // of the real server, as the proxy is told it
  std::vector<std::pair<std::string, std::string>> users;
  bool siteCommands;  // the proxy answers SITE/OPEN of the real server
};

// Allocations made while it lives (when `active`) are not reported as leaks
// by the leak checker of a sanitizer build; nothing otherwise.
class CLeaksIgnoredWhile {
 public:
  explicit CLeaksIgnoredWhile(bool active) : active_(active) {
#if VEK_LEAK_CHECKER
    if (active_) __lsan_disable();
#endif
  }
  ~CLeaksIgnoredWhile() {
#if VEK_LEAK_CHECKER
    if (active_) __lsan_enable();
#endif
  }
  CLeaksIgnoredWhile(const CLeaksIgnoredWhile&) = delete;
  CLeaksIgnoredWhile& operator=(const CLeaksIgnoredWhile&) = delete;

 private:
  [[maybe_unused]] bool active_;
};

class FTPProxyMethodTest : public FTPWrapperServerTest, public ::testing::WithParamInterface<ProxyCase> {};

TEST_P(FTPProxyMethodTest, LogsInThroughTheProxyAndTransfers) {
  const ProxyCase& c = GetParam();
  // libcurl 7.88 keeps a copy of the account text (ACCT, method 4) that it
  // never frees; the leak checker is told to look away from what libcurl
  // allocates while this case runs, and only then.
  CLeaksIgnoredWhile ignore_libcurl_account_copy(c.method == 4);
  CVekFtpTestServerOptions options = Options();
  options.user.clear();
  options.moreUsers = c.users;
  if (c.siteCommands) options.proxySite = "ftp.vek.test";
  CVekFtpTestServer proxy(options);
  ASSERT_GT(proxy.Port(), 0) << proxy.Error();
  CVekFTPConfiguration config;
  config.SetFTPHostname("ftp.vek.test");
  config.SetFTPPort(c.serverPort);
  config.SetFTPUsername("vek");
  config.SetFTPPassword("pw");
  config.SetProxyHostname("127.0.0.1");
  config.SetProxyPort(proxy.Port());
  config.SetProxyUsername("puser");
  config.SetProxyPassword("ppw");
  config.SetProxyMode(c.method);
  config.SetPassive(1);
  CVekFTPWrapper wrapper;
  ASSERT_EQ(wrapper.ConnectFTP(config), 0) << wrapper.GetLastFTPError();
  EXPECT_EQ(wrapper.GetRemoteFileSize("/small.bin"), 1000) << wrapper.GetLastFTPError();
  CRecordingProgress progress;
  ASSERT_EQ(wrapper.DownloadFile("/small.bin", local_ + "/small.bin", progress, false, true), 0)
      << wrapper.GetLastFTPError();
  EXPECT_EQ(vek::test::ReadFile(local_ + "/small.bin"), Content(1000));
  // The proxy's password and the server's never show in an error.
  EXPECT_EQ(wrapper.ChangeDir("/nowhere"), CVekFTPWrapper::kFTPFailed);
  EXPECT_EQ(wrapper.GetLastFTPError().find("ppw"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Methods, FTPProxyMethodTest,
    ::testing::Values(
        ProxyCase{"SiteSite", 1, 21, {{"puser", "ppw"}, {"vek", "pw"}}, true},
        ProxyCase{"UserAtSite", 2, 21, {{"vek@ftp.vek.test", "pw"}}, false},
        ProxyCase{"UserAtSiteWithPort", 2, 2121, {{"vek@ftp.vek.test:2121", "pw"}}, false},
        ProxyCase{"UserWithLogin", 3, 21, {{"puser", "ppw"}, {"vek@ftp.vek.test", "pw"}}, false},
        ProxyCase{"UserPassAcct", 4, 21, {{"vek@ftp.vek.test puser", "pw"}}, false},
        ProxyCase{"OpenSite", 5, 21, {{"puser", "ppw"}, {"vek", "pw"}}, true},
        ProxyCase{"FirewallIdAtSite", 6, 21, {{"vek@puser@ftp.vek.test", "pw@ppw"}}, false}),
    [](const ::testing::TestParamInfo<ProxyCase>& info) { return std::string(info.param.label); });

TEST_F(FTPWrapperServerTest, DetermineProxyMethodFindsTheMethodThatLogsIn) {
  for (const auto& [method, user] : std::vector<std::pair<int, std::pair<std::string, std::string>>>{
           {4, {"vek@ftp.vek.test puser", "pw"}}, {6, {"vek@puser@ftp.vek.test", "pw@ppw"}}}) {
    CVekFtpTestServerOptions options = Options();
    options.user.clear();
    options.moreUsers = {user};
    CVekFtpTestServer proxy(options);
    ASSERT_GT(proxy.Port(), 0) << proxy.Error();
    CVekFTPConfiguration config;
    config.SetFTPHostname("ftp.vek.test");
    config.SetFTPUsername("vek");
    config.SetFTPPassword("pw");
    config.SetProxyHostname("127.0.0.1");
    config.SetProxyPort(proxy.Port());
    config.SetProxyUsername("puser");
    config.SetProxyPassword("ppw");
    config.SetProxyMode(1);
    CVekFTPWrapper wrapper;
    wrapper.SetConfig(config);
    EXPECT_EQ(wrapper.DetermineProxyMethod(), method);
    EXPECT_EQ(wrapper.GetConfig().GetProxyMode(), 1);
  }
}

// ---------------------------------------------------------------------------
// Listings

struct ListingCase {
  const char* label;
  bool mlsd;
  bool dos;
  int64_t expectedTime;  // what the listing form can tell of kFileTime
};

class FTPListingTest : public FTPWrapperServerTest, public ::testing::WithParamInterface<ListingCase> {};

TEST_P(FTPListingTest, ListsFilesWithTimesAndTheGivenFolder) {
  const ListingCase& c = GetParam();
  CVekFtpTestServerOptions options = Options();
  options.mlsd = c.mlsd;
  options.dosListing = c.dos;
  CVekFtpTestServer server(options);
  ASSERT_GT(server.Port(), 0) << server.Error();
  CVekFTPWrapper wrapper;
  ASSERT_EQ(wrapper.ConnectFTP(Config(server.Port())), 0) << wrapper.GetLastFTPError();
  ASSERT_EQ(wrapper.ChangeDir("/Manifestfiles/"), 0) << wrapper.GetLastFTPError();

  std::vector<std::string> names;
  std::vector<FTPFILETIME> times;
  std::vector<std::string> folders;
  ASSERT_TRUE(wrapper.GetFileListing("*.xmc", names, times, folders, "/Manifestfiles/")) << wrapper.GetLastFTPError();
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  // The folder "folder.xmc" matches the pattern but is no file.
  EXPECT_EQ(sorted, (std::vector<std::string>{"B.XMC", "a.xmc", "with blank.xmc"}));
  ASSERT_EQ(times.size(), names.size());
  ASSERT_EQ(folders.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(folders[i], "/Manifestfiles/");
    EXPECT_EQ(vek::ftp::FileTimeToUnixTime(times[i]), c.expectedTime) << names[i];
  }
  EXPECT_EQ(wrapper.GetPattern(), "*.xmc");
  // Files and folders that match.
  EXPECT_EQ(wrapper.GetNumFilesAndDirs("/Manifestfiles/", "*.xmc"), 4);
  EXPECT_EQ(wrapper.GetNumFilesAndDirs("/Manifestfiles/", "*"), 5);
  EXPECT_EQ(wrapper.GetNumFilesAndDirs("/missing/", "*"), -1);
}

INSTANTIATE_TEST_SUITE_P(Forms, FTPListingTest,
                         ::testing::Values(ListingCase{"Mlsd", true, false, 1589718896},
                                           // Unix LIST of an old file: the day only.
                                           ListingCase{"UnixList", false, false, 1589673600},
                                           // DOS LIST: to the minute.
                                           ListingCase{"DosList", false, true, 1589718840}),
                         [](const ::testing::TestParamInfo<ListingCase>& info) {
                           return std::string(info.param.label);
                         });

TEST_F(FTPWrapperServerTest, ChangeDirFailureKeepsTheFolderAndSizesLeaveItToo) {
  CVekFtpTestServer server(Options());
  ASSERT_GT(server.Port(), 0) << server.Error();
  CVekFTPWrapper wrapper;
  wrapper.SetConfig(Config(server.Port()));
  // Connects on demand.
  ASSERT_EQ(wrapper.ChangeDir("Manifestfiles"), 0) << wrapper.GetLastFTPError();
  EXPECT_EQ(wrapper.ChangeDir("/nowhere"), CVekFTPWrapper::kFTPFailed);
  EXPECT_FALSE(wrapper.GetLastFTPError().empty());
  EXPECT_EQ(wrapper.GetRemoteFileSize("/big.bin"), static_cast<int64_t>(kMiB));
  EXPECT_EQ(wrapper.GetRemoteFileSize("a.xmc"), 3);
  EXPECT_EQ(wrapper.GetRemoteFileSize("/missing.bin"), 0);
  std::vector<std::string> names, folders;
  std::vector<FTPFILETIME> times;
  ASSERT_TRUE(wrapper.GetFileListing("*.txt", names, times, folders, "x"));
  EXPECT_EQ(names, std::vector<std::string>{"readme.txt"});
}

// Names a server lists that are no plain names of its folder never reach
// the caller and never become local paths outside the target folder.
TEST_F(FTPWrapperServerTest, HostileListingNamesStayOutOfLocalPaths) {
  const std::string inject = dir_ / "inject.txt";
  for (const bool mlsd : {true, false}) {
    SCOPED_TRACE(mlsd ? "MLSD" : "LIST");
    Write(inject, mlsd ? "type=file;size=3;modify=20240101000000; ../escaped.xmc\n"
                         "type=file;size=3;modify=20240101000000; /tmp/abs.xmc\n"
                         "type=file;size=3;modify=20240101000000; ..\\back.xmc\n"
                         "type=file;size=3;modify=20240101000000; ..\n"
                       : "-rw-r--r--   1 o g 3 Jan  5  2023 ../escaped.xmc\n"
                         "-rw-r--r--   1 o g 3 Jan  5  2023 /tmp/abs.xmc\n"
                         "-rw-r--r--   1 o g 3 Jan  5  2023 ..\\back.xmc\n"
                         "-rw-r--r--   1 o g 3 Jan  5  2023 ..\n");
    CVekFtpTestServerOptions options = Options();
    options.mlsd = mlsd;
    options.injectListing = inject;
    CVekFtpTestServer server(options);
    ASSERT_GT(server.Port(), 0) << server.Error();
    CVekFTPWrapper wrapper;
    ASSERT_EQ(wrapper.ConnectFTP(Config(server.Port())), 0);
    ASSERT_EQ(wrapper.ChangeDir("/Manifestfiles"), 0);
    std::vector<std::string> names, folders;
    std::vector<FTPFILETIME> times;
    ASSERT_TRUE(wrapper.GetFileListing("*", names, times, folders, ""));
    EXPECT_EQ(names.size(), 4u);
    for (const std::string& n : names) EXPECT_EQ(n.find_first_of("/\\"), std::string::npos) << n;

    const std::string target = dir_ / (mlsd ? "target-mlsd" : "target-list");
    fs::create_directories(target);
    CRecordingProgress progress;
    EXPECT_EQ(wrapper.DownloadFile("/Manifestfiles/*.xmc", target + "/", progress, true, false), 0)
        << wrapper.GetLastFTPError();
    std::vector<std::string> got = vek::test::ListFiles(target);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"B.XMC", "a.xmc", "with blank.xmc"}));
    EXPECT_FALSE(fs::exists(dir_ / "escaped.xmc"));
    EXPECT_FALSE(fs::exists(dir_ / "back.xmc"));
    EXPECT_FALSE(fs::exists("/tmp/abs.xmc"));
    EXPECT_EQ(progress.begun.size(), 3u);
  }
}

// ---------------------------------------------------------------------------
// Transfers

TEST_F(FTPWrapperServerTest, DownloadsAndUploadsInBothForms) {
  CVekFtpTestServer server(Options());
  ASSERT_GT(server.Port(), 0) << server.Error();
  CVekFTPWrapper wrapper;
  wrapper.SetConfig(Config(server.Port(), 0));  // active mode

  ASSERT_EQ(wrapper.DownloadFile("/Manifestfiles/with blank.xmc", local_ + "/new/w.xmc", false, false), 0)
      << wrapper.GetLastFTPError();
  EXPECT_EQ(vek::test::ReadFile(local_ + "/new/w.xmc"), "c");
  ASSERT_EQ(wrapper.DownloadFile("/empty.bin", local_ + "/empty.bin", false, false), 0);
  EXPECT_TRUE(vek::platform::IsPlainFile(local_ + "/empty.bin"));
  EXPECT_EQ(wrapper.DownloadFile("/missing.bin", local_ + "/missing.bin", false, false), CVekFTPWrapper::kFTPFailed);

  CRecordingProgress progress;
  ASSERT_EQ(wrapper.DownloadFile("/big.bin", local_ + "/big.bin", progress, false, false), 0)
      << wrapper.GetLastFTPError();
  EXPECT_EQ(vek::test::ReadFile(local_ + "/big.bin"), Content(kMiB));
  EXPECT_EQ(progress.begun, std::vector<std::string>{"/big.bin"});
  EXPECT_TRUE(progress.skipWasNull);
  EXPECT_EQ(progress.endedBytes, std::vector<unsigned long>{kMiB});
  ASSERT_FALSE(progress.percents.empty());
  EXPECT_EQ(progress.percents.back(), 100);
  EXPECT_TRUE(std::is_sorted(progress.percents.begin(), progress.percents.end()));

  Write(local_ + "/log.txt", "log line\n");
  EXPECT_EQ(wrapper.UploadFile(local_ + "/log.txt", "/incoming/host.log"), 0) << wrapper.GetLastFTPError();
  EXPECT_EQ(vek::test::ReadFile(root_ + "/incoming/host.log"), "log line\n");
  CRecordingProgress up;
  Write(local_ + "/log2.txt", Content(300000, 7));
  EXPECT_EQ(wrapper.UploadFile(local_ + "/log2.txt", "/incoming/second.log", up), 0) << wrapper.GetLastFTPError();
  EXPECT_EQ(vek::test::ReadFile(root_ + "/incoming/second.log"), Content(300000, 7));
  EXPECT_EQ(up.endedBytes, std::vector<unsigned long>{300000});
  EXPECT_EQ(wrapper.UploadFile(local_ + "/log.txt", "/no/such/folder/x.log"), CVekFTPWrapper::kFTPUploadFailed);
  EXPECT_EQ(wrapper.UploadFile(local_ + "/not-there.txt", "/incoming/x.log"), CVekFTPWrapper::kFTPUploadFailed);
}

// The local folder is made before anything goes over the network: when it
// cannot be made the result is 402, even with no server at all (which would
// otherwise be 403).
TEST_F(FTPWrapperServerTest, UncreatableLocalFolderIs402WithoutNetwork) {
  Write(local_ + "/plain-file", "x");
  CVekFTPWrapper wrapper;
  wrapper.SetConfig(Config(ClosedPort()));
  CRecordingProgress progress;
  for (const std::string& local : {local_ + "/plain-file/sub/a.bin", local_ + "/missing/parent/a.bin"}) {
    EXPECT_EQ(wrapper.DownloadFile("a.bin", local, false, false), CVekFTPWrapper::kFTPLocalFolderFailed) << local;
    EXPECT_EQ(wrapper.DownloadFile("a.bin", local, progress, false, true), CVekFTPWrapper::kFTPLocalFolderFailed);
  }
  EXPECT_TRUE(progress.begun.empty());
  EXPECT_EQ(wrapper.GetIdleTimeoutMs(), CVekFTPWrapper::kInitialIdleTimeoutMs);
  // One level is made when its parent is there; then the missing server.
  EXPECT_EQ(wrapper.DownloadFile("a.bin", local_ + "/one/a.bin", false, false), CVekFTPWrapper::kFTPNoConnection);
  EXPECT_TRUE(fs::is_directory(local_ + "/one"));
}

// A local path without a folder lies in the working folder.
TEST_F(FTPWrapperServerTest, BareLocalFileNameIsInTheWorkingFolder) {
  CVekFtpTestServer server(Options());
  ASSERT_GT(server.Port(), 0) << server.Error();
  const fs::path before = fs::current_path();
  fs::current_path(local_);
  CVekFTPWrapper wrapper;
  wrapper.SetConfig(Config(server.Port()));
  CRecordingProgress progress;
  const long withProgress = wrapper.DownloadFile("/small.bin", "one.bin", progress, false, true);
  const long without = wrapper.DownloadFile("/small.bin", "two.bin", false, false);
  fs::current_path(before);
  EXPECT_EQ(withProgress, 0) << wrapper.GetLastFTPError();
  EXPECT_EQ(without, 0) << wrapper.GetLastFTPError();
  EXPECT_EQ(vek::test::ReadFile(local_ + "/one.bin"), Content(1000));
  EXPECT_EQ(vek::test::ReadFile(local_ + "/two.bin"), Content(1000));
}

TEST_F(FTPWrapperServerTest, NeverWritesThroughALink) {
  CVekFtpTestServer server(Options());
  ASSERT_GT(server.Port(), 0) << server.Error();
  const std::string victim = dir_ / "victim.txt";
  Write(victim, "keep");
  ASSERT_EQ(::symlink(victim.c_str(), (local_ + "/small.bin").c_str()), 0);
  CVekFTPWrapper wrapper;
  wrapper.SetConfig(Config(server.Port()));
  CRecordingProgress progress;
  EXPECT_EQ(wrapper.DownloadFile("/small.bin", local_ + "/small.bin", progress, false, false),
            CVekFTPWrapper::kFTPWriteFailed);
  EXPECT_EQ(wrapper.DownloadFile("/small.bin", local_ + "/small.bin", false, false), CVekFTPWrapper::kFTPWriteFailed);
  EXPECT_EQ(vek::test::ReadFile(victim), "keep");
}

TEST_F(FTPWrapperServerTest, AbortCheckStopsTheTransfer) {
  CVekFtpTestServer server(Options());
  ASSERT_GT(server.Port(), 0) << server.Error();
  CVekFTPWrapper wrapper;
  wrapper.SetConfig(Config(server.Port()));
  CRecordingProgress progress;
  progress.abortAlways = true;
  EXPECT_EQ(wrapper.DownloadFile("/big.bin", local_ + "/big.bin", progress, false, false), CVekFTPWrapper::kFTPFailed);
  EXPECT_GT(progress.abortChecks, 0);
  EXPECT_TRUE(progress.ended.empty());
  // The wrapper is usable afterwards.
  CRecordingProgress again;
  EXPECT_EQ(wrapper.DownloadFile("/small.bin", local_ + "/small.bin", again, false, true), 0)
      << wrapper.GetLastFTPError();
}

TEST_F(FTPWrapperServerTest, DroppedConnectionFailsAndTheNextTransferReconnects) {
  CVekFtpTestServerOptions options = Options();
  options.fault = "drop";
  options.faultPath = "small.bin";
  options.faultCount = 1;
  CVekFtpTestServer server(options);
  ASSERT_GT(server.Port(), 0) << server.Error();
  CVekFTPWrapper wrapper;
  ASSERT_EQ(wrapper.ConnectFTP(Config(server.Port())), 0);
  CRecordingProgress progress;
  EXPECT_EQ(wrapper.DownloadFile("/small.bin", local_ + "/small.bin", progress, false, false),
            CVekFTPWrapper::kFTPFailed);
  EXPECT_EQ(wrapper.GetIsConnected(), 0);
  EXPECT_EQ(wrapper.DownloadFile("/small.bin", local_ + "/small.bin", progress, false, false), 0)
      << wrapper.GetLastFTPError();
  EXPECT_EQ(vek::test::ReadFile(local_ + "/small.bin"), Content(1000));
}

// With deleteFirst a download with progress starts from nothing: an earlier
// file under the name is neither kept as complete (the remote size) nor
// continued (shorter), although both would be without it.
TEST_F(FTPWrapperServerTest, DeleteFirstReplacesAnEarlierFileOfAnySize) {
  CVekFtpTestServer server(Options());
  ASSERT_GT(server.Port(), 0) << server.Error();
  CVekFTPWrapper wrapper;
  wrapper.SetConfig(Config(server.Port()));
  const std::string target = local_ + "/small.bin.lock";
  for (const size_t earlier : {size_t{1000}, size_t{400}}) {
    SCOPED_TRACE(earlier);
    Write(target, std::string(earlier, 'X'));
    CRecordingProgress progress;
    ASSERT_EQ(wrapper.DownloadFile("/small.bin", target, progress, false, true), 0) << wrapper.GetLastFTPError();
    EXPECT_TRUE(vek::test::ReadFile(target) == Content(1000)) << "the earlier file was kept or continued";
  }
}

// A server that will not continue at the local file's size (it refuses the
// offset) gets the whole file asked for instead: the partial file is
// replaced, not the download failed.
TEST_F(FTPWrapperServerTest, ARefusedResumeOffsetFetchesTheWholeFile) {
  CVekFtpTestServerOptions options = Options();
  options.fault = "refuse-rest";
  CVekFtpTestServer server(options);
  ASSERT_GT(server.Port(), 0) << server.Error();
  CVekFTPWrapper wrapper;
  wrapper.SetConfig(Config(server.Port()));
  const std::string target = local_ + "/small.bin.lock";
  Write(target, std::string(400, 'X'));
  CRecordingProgress progress;
  ASSERT_EQ(wrapper.DownloadFile("/small.bin", target, progress, false, false), 0) << wrapper.GetLastFTPError();
  EXPECT_TRUE(vek::test::ReadFile(target) == Content(1000)) << "not the whole remote file";
  EXPECT_EQ(progress.endedBytes, std::vector<unsigned long>{1000});
}

// A local file under the download's name, against the size the transfer
// learns: the whole file already there is kept without fetching a byte, a
// larger one is replaced by the remote file.
TEST_F(FTPWrapperServerTest, ALocalFileIsJudgedByTheSizeTheTransferLearns) {
  CVekFtpTestServer server(Options());
  ASSERT_GT(server.Port(), 0) << server.Error();
  const struct {
    const char* name;
    std::string local;
    std::string expected;
  } cases[] = {
      {"complete", std::string(1000, 'X'), std::string(1000, 'X')},
      {"larger", std::string(1500, 'X'), Content(1000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CVekFTPWrapper wrapper;
    wrapper.SetConfig(Config(server.Port()));
    const std::string target = local_ + "/small.bin.lock";
    Write(target, c.local);
    CRecordingProgress progress;
    ASSERT_EQ(wrapper.DownloadFile("/small.bin", target, progress, false, false), 0) << wrapper.GetLastFTPError();
    EXPECT_TRUE(vek::test::ReadFile(target) == c.expected);
    EXPECT_EQ(progress.endedBytes, std::vector<unsigned long>{1000});
  }
}

// ---------------------------------------------------------------------------
// The time-out policy, on a clock that moves only when the test moves it.

struct FirstTimeoutCase {
  const char* label;
  const char* file;
  int idleMs;
  double rateAfter;  // the clock stood still: the size itself
  long bufferAfter;  // the buffer of the next download (1 MiB) ...
  int idleAfter;     // ... and its idle time-out
};

class FTPFirstTimeoutTest : public FTPWrapperServerTest, public ::testing::WithParamInterface<FirstTimeoutCase> {};

TEST_P(FTPFirstTimeoutTest, FirstDownloadDerivesTheIdleTimeoutFromTheInitialRate) {
  const FirstTimeoutCase& c = GetParam();
  CVekFtpTestServer server(Options());
  ASSERT_GT(server.Port(), 0) << server.Error();
  CVekFakeClock clock(false);
  CVekFTPWrapper wrapper;
  wrapper.SetClock(clock);
  wrapper.SetConfig(Config(server.Port()));
  EXPECT_EQ(wrapper.GetLastDownloadRate(), CVekFTPWrapper::kInitialDownloadRate);
  CRecordingProgress progress;
  ASSERT_EQ(wrapper.DownloadFile(std::string("/") + c.file, local_ + "/" + c.file, progress, false, false), 0)
      << wrapper.GetLastFTPError();
  EXPECT_EQ(wrapper.GetIdleTimeoutMs(), c.idleMs);
  EXPECT_EQ(wrapper.GetBufferSize(), 16384);
  EXPECT_EQ(wrapper.GetLastDownloadRate(), c.rateAfter);
  EXPECT_TRUE(wrapper.GetAdaptiveTimeout());
  // The rate of the first download sets the next one's buffer and time-out.
  ASSERT_EQ(wrapper.DownloadFile("/big.bin", local_ + "/again.bin", progress, false, true), 0);
  EXPECT_EQ(wrapper.GetBufferSize(), c.bufferAfter);
  EXPECT_EQ(wrapper.GetIdleTimeoutMs(), c.idleAfter);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FTPFirstTimeoutTest,
                         ::testing::Values(
                             // 1048576 / 1024 × 1000 × 2.1
                             FirstTimeoutCase{"OneMiB", "big.bin", 2150400, 1048576.0, 131072, 3000},
                             // 1000 / 1024 × 1000 × 2.1 = 2050: the floor
                             FirstTimeoutCase{"Small", "small.bin", 3000, 1000.0, 16384, 2202009},
                             // Nothing to fetch: the floor; a rate of 0 counts as 1
                             // next time, and the time-out stops at the largest int
                             FirstTimeoutCase{"Empty", "empty.bin", 3000, 0.0, 16384, 2147483647}),
                         [](const ::testing::TestParamInfo<FirstTimeoutCase>& info) {
                           return std::string(info.param.label);
                         });

// The rate is the size over the elapsed whole seconds.
TEST_F(FTPWrapperServerTest, RateCountsElapsedWholeSeconds) {
  CVekFtpTestServer server(Options());
  ASSERT_GT(server.Port(), 0) << server.Error();
  CVekFakeClock clock(false);
  CVekFTPWrapper wrapper;
  wrapper.SetClock(clock);
  wrapper.SetConfig(Config(server.Port()));
  CRecordingProgress progress;
  progress.onBegin = [&] { clock.Advance(2999); };  // 2 whole seconds
  ASSERT_EQ(wrapper.DownloadFile("/big.bin", local_ + "/big.bin", progress, false, false), 0);
  EXPECT_EQ(wrapper.GetLastDownloadRate(), static_cast<double>(kMiB / 2));

  Write(local_ + "/up.bin", Content(10000));
  CRecordingProgress up;
  // 10000 / 512 × 1000 × 2.1 = 41015 ms for the first upload.
  EXPECT_EQ(wrapper.UploadFile(local_ + "/up.bin", "/incoming/up.bin", up), 0);
  EXPECT_EQ(wrapper.GetIdleTimeoutMs(), 41015);
  EXPECT_EQ(wrapper.GetLastUploadRate(), 10000.0);
}

// A download that stops sending ends after the idle time-out on the
// wrapper's clock (no real waiting), keeps what arrived, and the next
// download continues from there.
TEST_F(FTPWrapperServerTest, StalledDownloadTimesOutAndTheNextOneResumes) {
  CVekFtpTestServerOptions options = Options();
  options.fault = "stall";
  options.faultPath = "big.bin";
  options.faultCount = 1;
  CVekFtpTestServer server(options);
  ASSERT_GT(server.Port(), 0) << server.Error();
  CVekFakeClock clock(false);
  CVekFTPWrapper wrapper;
  wrapper.SetClock(clock);
  wrapper.SetConfig(Config(server.Port()));

  const std::string target = local_ + "/big.bin.lock";
  {
    CBackgroundDownload download(wrapper, "/big.bin", target, false);
    // Half has arrived, the rate has moved and the watcher waits.
    ASSERT_TRUE(WaitUntil([&] {
      return download.MaxPercent() >= 50 && clock.GetWaiting() > 0 && wrapper.GetDownloadRate() > 0;
    }));
    clock.Advance(CVekFTPWrapper::kWatcherIntervalMs);
    ASSERT_TRUE(WaitUntil([&] { return !wrapper.GetAdaptiveTimeout(); }));
    EXPECT_EQ(wrapper.GetIdleTimeoutMs(), 2150400);
    clock.Advance(2150400);
    EXPECT_EQ(download.Join(), CVekFTPWrapper::kFTPFailed);
  }
  EXPECT_NE(wrapper.GetLastFTPError().find("timed out"), std::string::npos) << wrapper.GetLastFTPError();
  EXPECT_EQ(vek::platform::FileSize(target).value_or(0), kMiB / 2);

  // Continued, not fetched again: the first half stays what is on disk.
  const std::string marked(kMiB / 2, 'X');
  Write(target, marked);
  CRecordingProgress progress;
  ASSERT_EQ(wrapper.DownloadFile("/big.bin", target, progress, false, false), 0) << wrapper.GetLastFTPError();
  // A direct connection: the fixed time-out.
  EXPECT_EQ(wrapper.GetIdleTimeoutMs(), CVekFTPWrapper::kMinimumIdleTimeoutMs);
  EXPECT_EQ(vek::test::ReadFile(target), marked + Content(kMiB).substr(kMiB / 2));
  EXPECT_EQ(progress.endedBytes, std::vector<unsigned long>{kMiB});
}

// Data that keeps trickling in does not hold a download past the file's
// deadline (30 minutes plus a second per 8 KiB): here the progress moves
// the clock past it while the adaptive idle time-out has not run out.
TEST_F(FTPWrapperServerTest, ADownloadEndsAtItsDeadline) {
  CVekFtpTestServerOptions options = Options();
  options.fault = "stall";
  options.faultPath = "big.bin";
  CVekFtpTestServer server(options);
  ASSERT_GT(server.Port(), 0) << server.Error();
  CVekFakeClock clock(false);
  CVekFTPWrapper wrapper;
  wrapper.SetClock(clock);
  wrapper.SetConfig(Config(server.Port()));
  const uint64_t deadline_ms =
      (CVekFTPWrapper::kDownloadGraceSeconds + kMiB / CVekFTPWrapper::kDeadlineBytesPerSecond) * 1000;
  // Before the adaptive idle time-out of the first download (2150400 ms).
  ASSERT_LT(deadline_ms + 1000, 2150400u);
  class CLateProgress : public CRecordingProgress {
   public:
    CLateProgress(CVekFakeClock& clock, uint64_t to) : clock_(clock), to_(to) {}
    void PercentDone(long percent, bool* abort) override {
      CRecordingProgress::PercentDone(percent, abort);
      if (percent > 0 && clock_.NowMilliseconds() < to_) clock_.Advance(to_ - clock_.NowMilliseconds());
    }
    CVekFakeClock& clock_;
    uint64_t to_;
  } late(clock, deadline_ms + 1000);
  const std::string target = local_ + "/big.bin.lock";
  EXPECT_EQ(wrapper.DownloadFile("/big.bin", target, late, false, false), CVekFTPWrapper::kFTPTimedOut);
  EXPECT_NE(wrapper.GetLastFTPError().find("deadline"), std::string::npos) << wrapper.GetLastFTPError();
  EXPECT_TRUE(late.ended.empty());
}

// A download whose rate stays still for ten readings (a proxy that buffers
// the whole file first) brings the adaptive time-out back after a direct
// one had switched it off.
TEST_F(FTPWrapperServerTest, StillRateMeansAdaptiveTimeoutAgain) {
  Write(root_ + "/one.bin", "1");  // half of it is nothing: stalls at once
  CVekFtpTestServerOptions options = Options();
  options.fault = "stall";
  options.faultPath = "*.bin";
  CVekFtpTestServer server(options);
  ASSERT_GT(server.Port(), 0) << server.Error();
  CVekFakeClock clock(false);
  CVekFTPWrapper wrapper;
  wrapper.SetClock(clock);
  wrapper.SetConfig(Config(server.Port()));

  {
    // Direct: data flows, then stops.
    CBackgroundDownload direct(wrapper, "/small.bin", local_ + "/small.bin", true);
    ASSERT_TRUE(WaitUntil([&] {
      return direct.MaxPercent() >= 50 && clock.GetWaiting() > 0 && wrapper.GetDownloadRate() > 0;
    }));
    clock.Advance(CVekFTPWrapper::kWatcherIntervalMs);
    ASSERT_TRUE(WaitUntil([&] { return !wrapper.GetAdaptiveTimeout(); }));
    clock.Advance(CVekFTPWrapper::kMinimumIdleTimeoutMs);
    EXPECT_EQ(direct.Join(), CVekFTPWrapper::kFTPFailed);
  }
  {
    // Still: no byte in ten readings.
    CBackgroundDownload still(wrapper, "/one.bin", local_ + "/one.bin", true);
    const size_t sleepsBefore = clock.GetSleeps().size();
    for (int i = 1; i <= CVekFTPWrapper::kWatcherUnchangedReadings; ++i) {
      ASSERT_TRUE(WaitUntil([&] { return clock.GetWaiting() > 0; }));
      clock.Advance(CVekFTPWrapper::kWatcherIntervalMs);
      ASSERT_TRUE(WaitUntil([&] { return clock.GetSleeps().size() >= sleepsBefore + i; }));
    }
    EXPECT_TRUE(WaitUntil([&] { return wrapper.GetAdaptiveTimeout(); }));
    // The fixed 3000 ms of this download. The transfer may have begun
    // counting only after the first reading (the watcher starts first), so
    // a whole time-out more surely ends it.
    EXPECT_EQ(wrapper.GetIdleTimeoutMs(), CVekFTPWrapper::kMinimumIdleTimeoutMs);
    clock.Advance(CVekFTPWrapper::kMinimumIdleTimeoutMs);
    EXPECT_EQ(still.Join(), CVekFTPWrapper::kFTPFailed);
  }
}

}  // namespace

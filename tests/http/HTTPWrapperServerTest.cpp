// The wrapper against the reference HTTP server (tests/servers), end to end
// through real sockets: every script, resumed downloads, uploads into the
// served tree, faults, authentication and verified TLS.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "http/VekHTTPWrapper.h"
#include "platform/files.h"
#include "tests/support/FakeClock.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/TestEnvironment.h"

namespace {

namespace fs = std::filesystem;
using vek::test::CVekHttpTestServer;
using vek::test::CVekHttpTestServerOptions;
using vek::test::CVekServerKind;

// Deterministic bytes: the low byte of i*31 plus i/251. For example, i=1 gives 31 and i=251 gives
// 7782 & 0xFF = 102. Between i and i+256 the i/251 term grows by 1 or 2, so the pattern never
// repeats every 256 bytes. A chunk written at a wrong offset therefore shows up as a mismatch.
std::string Content(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 31 + i / 251) & 0xFF);
  return s;
}

// Every test gets a fresh tree: data/ with two .xmc files, readme.txt (5 bytes), big.bin (200000
// bytes), sub/c.txt and sub/deeper/d.txt, plus an empty incoming/ for uploads.
class HTTPWrapperServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_ / "root";
    fs::create_directories(root_ + "/data/sub/deeper");
    fs::create_directories(root_ + "/incoming");
    Write(root_ + "/data/a.xmc", "aaa");
    Write(root_ + "/data/b.xmc", "bbbb");
    Write(root_ + "/data/readme.txt", "hello");
    Write(root_ + "/data/big.bin", Content(200000));
    Write(root_ + "/data/sub/c.txt", "c");
    Write(root_ + "/data/sub/deeper/d.txt", "dd");
  }

  static void Write(const std::string& path, const std::string& content) {
    // The fatal assertion returns only from this helper: the test records the failure and carries
    // on.
    ASSERT_TRUE(vek::platform::WriteFileAtomically(path, content)) << path;
  }

  // Uploads and new folders are allowed under incoming and made only. rootPath "update/" matches
  // the SetRootVz in Configure.
  CVekHttpTestServerOptions Options() const {
    CVekHttpTestServerOptions options;
    options.kind = kind_;
    options.uploadFolders = "incoming,made";
    options.root = root_;
    options.rootPath = "update/";
    return options;
  }

  // A wrapper for `domain` (port text `port`) whose ports 80 and 443 lead to
  // the server.
  void Configure(CVekHTTPWrapper& wrapper, int serverPort, const std::string& port = "80",
                 const std::string& domain = "updates.vek.test", const std::string& login = "",
                 const std::string& password = "") {
    CVekHTTPConfiguration config;
    config.SetDomain(domain);
    config.SetPort(port);
    config.SetRootVz("update/");
    config.SetLogin(login);
    config.SetPW(password);
    wrapper.SetConnectTo({domain + ":80:127.0.0.1:" + std::to_string(serverPort),
                          domain + ":443:127.0.0.1:" + std::to_string(serverPort)});
    wrapper.SetConfig(config);
  }

  vek::test::CVekTempDir dir_;
  std::string root_;
  CVekServerKind kind_ = CVekServerKind::kReference;
};

// The protocol itself, against the reference server and against the PHP
// scripts run by Apache alike.
class HTTPWrapperBothServersTest : public HTTPWrapperServerTest, public ::testing::WithParamInterface<CVekServerKind> {
 protected:
  // A kind whose server program is not installed is skipped with the reason that Missing returns;
  // a non-empty reason means skip.
  void SetUp() override {
    kind_ = GetParam();
    const std::string missing = CVekHttpTestServer::Missing(kind_);
    if (!missing.empty()) GTEST_SKIP() << missing;
    HTTPWrapperServerTest::SetUp();
  }
};

// Each instance is named after its server kind: reference, Apache and nginx.
INSTANTIATE_TEST_SUITE_P(Servers, HTTPWrapperBothServersTest,
                         ::testing::Values(CVekServerKind::kReference, CVekServerKind::kApache, CVekServerKind::kNginx),
                         [](const auto& info) { return CVekHttpTestServer::KindName(info.param); });

TEST_P(HTTPWrapperBothServersTest, ListsSizesAndCreatesFolders) {
  CVekHttpTestServer server(Options());
  ASSERT_GT(server.Port(), 0) << server.Error();
  CVekHTTPWrapper wrapper;
  Configure(wrapper, server.Port());
  CVekHTTPConfiguration unused;
  // 0 from CheckConnection means the server answered as online.
  EXPECT_EQ(wrapper.CheckConnection(unused, false), 0);

  std::vector<std::string> names, sizes, folders;
  std::vector<FILETIME> times;
  // The extension "xmc" selects a.xmc and b.xmc only. Each name comes with its folder "data", and
  // the names are sorted since order may differ by server.
  ASSERT_TRUE(wrapper.GetFileListing("xmc", names, times, sizes, folders, "/data"));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.xmc", "b.xmc"}));
  EXPECT_EQ(folders, (std::vector<std::string>{"data", "data"}));
  names.clear();
  // An unknown folder fails and adds no names.
  EXPECT_FALSE(wrapper.GetFileListing("xmc", names, times, sizes, folders, "missing"));
  EXPECT_TRUE(names.empty());

  EXPECT_EQ(wrapper.getRemoteSize("data/big.bin"), 200000u);
  // A missing file reports size 0, the same as an empty one would.
  EXPECT_EQ(wrapper.getRemoteSize("data/none.bin"), 0u);

  // "made" is an upload folder, so a nested folder in it is created on disk.
  EXPECT_TRUE(wrapper.CreateHTTPDirectory("made/here"));
  EXPECT_TRUE(fs::is_directory(root_ + "/made/here"));
}

TEST_P(HTTPWrapperBothServersTest, ContentListingPutsSubFoldersBeforeTheirParents) {
  CVekHttpTestServer server(Options());
  ASSERT_GT(server.Port(), 0) << server.Error();
  CVekHTTPWrapper wrapper;
  Configure(wrapper, server.Port());
  std::vector<syncfolder> out;
  ASSERT_TRUE(wrapper.GetContentOfDirectory("data/", out)) << wrapper.GetLastHTTPError();
  // Three entries: deeper first, then sub, then data itself, named "..data/", with its four files.
  // The checksum is 32 characters long.
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out.back().name, "..data/");
  EXPECT_EQ(out.back().files.size(), 4u);
  EXPECT_NE(out[0].name.find("deeper/"), std::string::npos) << out[0].name;
  ASSERT_EQ(out[0].files.size(), 1u);
  EXPECT_EQ(out[0].files[0].name, "d.txt");
  EXPECT_EQ(out[0].files[0].size, "2");
  EXPECT_EQ(out[0].files[0].checksum.size(), 32u);
  EXPECT_NE(out[1].name.find("sub/"), std::string::npos) << out[1].name;
  // A pattern selects the files at every level.
  out.clear();
  // With *.txt, data keeps only readme.txt and deeper only d.txt.
  ASSERT_TRUE(wrapper.GetContentOfDirectory("data/*.txt", out)) << wrapper.GetLastHTTPError();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out.back().files.size(), 1u);
  EXPECT_EQ(out[0].files.size(), 1u);
}

TEST_F(HTTPWrapperServerTest, AContentListingWithoutItsClosingFieldFails) {
  CVekHttpTestServer server(Options());
  ASSERT_GT(server.Port(), 0) << server.Error();
  CVekHTTPWrapper wrapper;
  Configure(wrapper, server.Port());
  std::vector<syncfolder> out;
  // The fault cuts the closing field from the content script's reply; the whole call then fails
  // and leaves the output empty.
  ASSERT_TRUE(server.SetFault("malformed", "scripts/GetContentListWildcard.php"));
  EXPECT_FALSE(wrapper.GetContentOfDirectory("data/", out));
  EXPECT_TRUE(out.empty());
}

TEST_P(HTTPWrapperBothServersTest, DownloadsAndResumesToTheIdenticalFile) {
  CVekHttpTestServer server(Options());
  ASSERT_GT(server.Port(), 0) << server.Error();
  CVekHTTPWrapper wrapper;
  Configure(wrapper, server.Port());
  const std::string whole = Content(200000);
  const std::string local = dir_ / "dl/big.bin";
  // A leading slash and none (below) name the same remote file.
  EXPECT_EQ(wrapper.Downloadfile("/data/big.bin", local, true, nullptr, false), 200);
  EXPECT_TRUE(vek::platform::ReadWholeFile(local).value_or("") == whole);

  // A transfer cut off half-way, then resumed.
  Write(local, whole.substr(0, 70000));
  EXPECT_EQ(wrapper.Downloadfile("data/big.bin", local, false, nullptr, true), 200);
  EXPECT_TRUE(vek::platform::ReadWholeFile(local).value_or("") == whole);
  // A missing remote file returns the HTTP status 404 itself.
  EXPECT_EQ(wrapper.Downloadfile("data/missing.bin", dir_ / "missing.bin", true, nullptr, false), 404);
}

TEST_F(HTTPWrapperServerTest, ATruncatedDownloadIsResumedToTheIdenticalFile) {
  CVekHttpTestServer server(Options());
  ASSERT_GT(server.Port(), 0) << server.Error();
  CVekHTTPWrapper wrapper;
  Configure(wrapper, server.Port());
  const std::string whole = Content(200000);
  const std::string local = dir_ / "dl/big.bin";
  // A truncated reply is retried; the retry resumes and completes the file.
  ASSERT_TRUE(server.SetFault("truncate", "data/big.bin", 1));
  EXPECT_EQ(wrapper.Downloadfile("data/big.bin", local, false, nullptr, true), 200);
  EXPECT_TRUE(vek::platform::ReadWholeFile(local).value_or("") == whole);
}

// The size the caller announces bounds a download: a server that streams
// without end, or announces more than that in Content-Length, gets at most
// one receive buffer past the size read and nothing past it written, and is
// not asked again.
TEST_F(HTTPWrapperServerTest, ADownloadStopsAtTheAnnouncedSize) {
  CVekHttpTestServer server(Options());
  ASSERT_GT(server.Port(), 0) << server.Error();
  const struct {
    const char* fault;
    // The bytes the local file may hold once the download is refused.
    uint64_t most_written;  // what may land in the local file
  } cases[] = {
      {"endless", 1144},
      {"wronglength", 0},  // refused before a byte is written
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    // The fault applies to every path under data/.
    ASSERT_TRUE(server.SetFault(c.fault, "data/*"));
    CVekHTTPWrapper wrapper;
    Configure(wrapper, server.Port());
    CVekFileProgress progress;
    const std::string local = dir_ / (std::string(c.fault) + ".lock");
    // 1144 is far below big.bin's 200000. Bytes read may exceed it by at most one
    // kDownloadBufferBytes, and the error text names the 1144.
    unsigned long announced = 1144;
    EXPECT_EQ(wrapper.Downloadfile("data/big.bin", local, true, &progress, announced, false),
              CVekHTTPWrapper::kDownloadTooLarge);
    EXPECT_LE(wrapper.GetLastDownloadBytes(), announced + CVekHTTPWrapper::kDownloadBufferBytes);
    EXPECT_LE(vek::platform::FileSize(local).value_or(0), c.most_written);
    EXPECT_NE(wrapper.GetLastHTTPError().find("more than the announced 1144 bytes"), std::string::npos)
        << wrapper.GetLastHTTPError();
  }
  // The same file within its size still arrives.
  ASSERT_TRUE(server.SetFault("none"));
  CVekHTTPWrapper wrapper;
  Configure(wrapper, server.Port());
  CVekFileProgress progress;
  unsigned long exact = 200000;
  // The announced size equal to the real 200000 passes. One byte less (199999) is refused as too
  // large, so the bound is exact.
  EXPECT_EQ(wrapper.Downloadfile("data/big.bin", dir_ / "exact.bin", true, &progress, exact, false), 200);
  unsigned long smaller = 199999;
  EXPECT_EQ(wrapper.Downloadfile("data/big.bin", dir_ / "short.bin", true, &progress, smaller, false),
            CVekHTTPWrapper::kDownloadTooLarge);
}

// A server that trickles its data holds a download only until the file's
// deadline; time is the wrapper's clock, which the progress moves on by ten
// minutes per report here.
TEST_F(HTTPWrapperServerTest, ATricklingServerEndsTheDownloadAtItsDeadline) {
  CVekHttpTestServer server(Options());
  ASSERT_GT(server.Port(), 0) << server.Error();
  // The "slow" fault makes the server trickle big.bin.
  ASSERT_TRUE(server.SetFault("slow", "data/big.bin", 0, 2000));
  vek::test::CVekFakeClock clock;
  class CTimeFlies : public CVekFileProgress {
   public:
    explicit CTimeFlies(vek::test::CVekFakeClock& clock) : clock_(clock) {}
    // Each progress report moves the fake clock on by 600000 ms, ten minutes.
    void AbortCheck(bool*) override { clock_.Advance(10 * 60 * 1000); }
    vek::test::CVekFakeClock& clock_;
  } progress(clock);
  CVekHTTPWrapper wrapper;
  Configure(wrapper, server.Port());
  // The wrapper reads time from the fake clock only, so the test takes no real half hour.
  wrapper.SetClock(&clock);
  unsigned long announced = 200000;
  const std::string local = dir_ / "trickle.bin";
  EXPECT_EQ(wrapper.Downloadfile("data/big.bin", local, true, &progress, announced, false),
            CVekHTTPWrapper::kDownloadTimedOut);
  // The default grace of 30 minutes plus one second per 8 KiB announced.
  const uint64_t deadline_ms =
      (CVekHTTPWrapper::kDefaultDownloadGraceSeconds + 200000 / CVekHTTPWrapper::kDeadlineBytesPerSecond) * 1000;
  EXPECT_GE(clock.NowMilliseconds(), deadline_ms);
  // The clock moves in ten-minute steps, so it can pass the deadline by up to two steps before the
  // download ends.
  EXPECT_LT(clock.NowMilliseconds(), deadline_ms + 20 * 60 * 1000);
  EXPECT_NE(wrapper.GetLastHTTPError().find("not complete after 1824 s"), std::string::npos)
      << wrapper.GetLastHTTPError();
}

// A stop asked for during one transfer ends that transfer only: the
// wrapper's later calls run.
TEST_F(HTTPWrapperServerTest, AStopDuringOneDownloadDoesNotStopTheNextCalls) {
  CVekHttpTestServer server(Options());
  ASSERT_GT(server.Port(), 0) << server.Error();
  ASSERT_TRUE(server.SetFault("slow", "data/big.bin", 1, 20000));
  // A progress that asks to stop at every check.
  class CStop : public CVekFileProgress {
   public:
    void AbortCheck(bool* abort) override {
      if (abort) *abort = true;
    }
  } stop;
  CVekHTTPWrapper wrapper;
  Configure(wrapper, server.Port());
  unsigned long announced = 200000;
  // The stopped download must not return 200; its exact code is left open.
  EXPECT_NE(wrapper.Downloadfile("data/big.bin", dir_ / "stopped.bin", true, &stop, announced, false), 200);

  std::vector<std::string> names, sizes, folders;
  std::vector<FILETIME> times;
  // ".xmc" with a dot and "/data/" with a slash give the same two names as "xmc" and "/data"
  // elsewhere.
  EXPECT_TRUE(wrapper.GetFileListing(".xmc", names, times, sizes, folders, "/data/"));
  EXPECT_EQ(names, (std::vector<std::string>{"a.xmc", "b.xmc"}));
  EXPECT_EQ(wrapper.getRemoteSize("data/readme.txt"), 5u);
  CVekFileProgress quiet;
  // A progress that never stops lets the same file arrive completely on the same wrapper.
  EXPECT_EQ(wrapper.Downloadfile("data/big.bin", dir_ / "next.bin", true, &quiet, announced, false), 200);
  EXPECT_EQ(wrapper.CheckConnection(*wrapper.getConfigPointer(), false), 0);
}

// A listing that failed names its cause.
TEST_F(HTTPWrapperServerTest, AFailedListingSaysWhy) {
  // One server serves every case; each case sets a new fault on all scripts and uses a fresh
  // wrapper.
  CVekHttpTestServer server(Options());
  ASSERT_GT(server.Port(), 0) << server.Error();
  const struct {
    const char* fault;
    const char* cause;
  } cases[] = {
      {"refuse", "was refused: the server answered \"-1\""},
      {"emptyreply", "failed: the server sent an empty reply"},
      {"maintenance", "was refused: the server answered \"<html><head><title>Maintenance</title></"},
      {"badrecord", "is malformed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    ASSERT_TRUE(server.SetFault(c.fault, "scripts/*"));
    CVekHTTPWrapper wrapper;
    Configure(wrapper, server.Port());
    std::vector<std::string> names, sizes, folders;
    std::vector<FILETIME> times;
    EXPECT_FALSE(wrapper.GetFileListing(".xmc", names, times, sizes, folders, "/data/"));
    EXPECT_TRUE(names.empty());
    // Each message starts with "the listing of /data/" and then gives the cause.
    EXPECT_NE(wrapper.GetLastHTTPError().find("the listing of /data/ " + std::string(c.cause)), std::string::npos)
        << wrapper.GetLastHTTPError();
  }
}

TEST_F(HTTPWrapperServerTest, DownloadFaults) {
  CVekHttpTestServer server(Options());
  ASSERT_GT(server.Port(), 0) << server.Error();
  CVekHTTPWrapper wrapper;
  Configure(wrapper, server.Port());
  const std::string local = dir_ / "fault.bin";
  EXPECT_EQ(wrapper.Downloadfile("data/missing.bin", local, true, nullptr, false), 404);
  ASSERT_TRUE(server.SetFault("nostatus", "data/big.bin"));
  // With no status line the result is -1. rfind at 0 checks that the error starts with the given
  // text.
  EXPECT_EQ(wrapper.Downloadfile("data/big.bin", local, true, nullptr, false), -1);
  EXPECT_EQ(wrapper.GetLastHTTPError().rfind("no complete reply from the server (", 0), 0u)
      << wrapper.GetLastHTTPError();
  // Two failures, then the file: the attempts carry on.
  ASSERT_TRUE(server.SetFault("drop", "data/big.bin", 2));
  EXPECT_EQ(wrapper.Downloadfile("data/big.bin", local, true, nullptr, false), 200);
  EXPECT_EQ(vek::platform::FileSize(local).value_or(0), 200000u);
}

// A 3xx reply is the server's answer and is never followed, although the
// place it names would answer: a script call takes it as no usable reply,
// a download as a failed attempt that writes nothing.
TEST_F(HTTPWrapperServerTest, RedirectsAreNeverFollowed) {
  CVekHttpTestServer server(Options());
  ASSERT_GT(server.Port(), 0) << server.Error();
  CVekHTTPWrapper wrapper;
  Configure(wrapper, server.Port());
  CVekHTTPConfiguration unused;
  ASSERT_TRUE(server.SetFault("redirect", "scripts/isOnline.php"));
  // The status script answers with a redirect, and CheckConnection reports -1 instead of following
  // it.
  EXPECT_EQ(wrapper.CheckConnection(unused, false), -1);
  ASSERT_TRUE(server.SetFault("redirect", "data/a.xmc"));
  const std::string local = dir_ / "a.xmc";
  // The download returns the 302 itself and creates no local file, not even an empty one.
  EXPECT_EQ(wrapper.Downloadfile("data/a.xmc", local, true, nullptr, false), 302);
  EXPECT_FALSE(vek::platform::PathExists(local));
}

TEST_P(HTTPWrapperBothServersTest, UploadsLandInTheServedTreeAndRefusalsAreFailures) {
  CVekHttpTestServer server(Options());
  ASSERT_GT(server.Port(), 0) << server.Error();
  CVekHTTPWrapper wrapper;
  Configure(wrapper, server.Port());
  const std::string local = dir_ / "report.txt";
  Write(local, "report body");
  CVekFileProgress progress;
  // 11 is the length of "report body". UploadFile keeps the local name; UploadFileSimple stores
  // under the name it is given.
  EXPECT_EQ(wrapper.UploadFile(local, "incoming/", progress, 11), 0);
  EXPECT_EQ(vek::platform::ReadWholeFile(root_ + "/incoming/report.txt").value_or(""), "report body");
  EXPECT_EQ(wrapper.UploadFileSimple(local, "incoming/", &progress, 11, "renamed.txt"), 0);
  EXPECT_EQ(vek::platform::ReadWholeFile(root_ + "/incoming/renamed.txt").value_or(""), "report body");
  // A destination outside the served tree is refused with -3.
  EXPECT_EQ(wrapper.UploadFile(local, "../outside/", progress, 11), -3);
  EXPECT_FALSE(fs::exists(dir_ / "outside"));
}

TEST_F(HTTPWrapperServerTest, AnUploadWithoutReplyIsNoSuccess) {
  CVekHttpTestServer server(Options());
  ASSERT_GT(server.Port(), 0) << server.Error();
  CVekHTTPWrapper wrapper;
  Configure(wrapper, server.Port());
  const std::string local = dir_ / "report.txt";
  Write(local, "report body");
  CVekFileProgress progress;
  // The upload script sends no status line, and the upload then reports kUploadNoReply instead of
  // success.
  ASSERT_TRUE(server.SetFault("nostatus", "scripts/upload_post.php"));
  EXPECT_EQ(wrapper.UploadFile(local, "incoming/", progress, 11), CVekHTTPWrapper::kUploadNoReply);
}

TEST_P(HTTPWrapperBothServersTest, AuthenticationWithTheRightPasswordOnly) {
  CVekHttpTestServerOptions options = Options();
  options.user = "operator";
  // The server asks for this user and password on every request.
  options.password = "correct horse";
  CVekHttpTestServer server(options);
  ASSERT_GT(server.Port(), 0) << server.Error();
  CVekHTTPConfiguration unused;
  {
    CVekHTTPWrapper wrapper;
    Configure(wrapper, server.Port(), "80", "updates.vek.test", "operator", "correct horse");
    EXPECT_EQ(wrapper.CheckConnection(unused, false), 0);
  }
  CVekHTTPWrapper wrapper;
  Configure(wrapper, server.Port(), "80", "updates.vek.test", "operator", "wrong");
  EXPECT_EQ(wrapper.CheckConnection(unused, false), -1);
}

TEST_F(HTTPWrapperServerTest, TlsIsVerifiedAgainstTheConfiguredAuthority) {
  const std::string tls = dir_ / "tls";
  // The script writes a test authority (ca.pem) and two certificate and key pairs into dir_/tls; a
  // non-zero status ends the test.
  const auto made = vek::test::RunProgram(
      "/bin/sh", {std::string(VEK_SOURCE_DIR) + "/tests/servers/make_test_ca.sh", tls});
  ASSERT_EQ(made.status, 0) << made.err;
  CVekHTTPConfiguration unused;

  CVekHttpTestServerOptions options = Options();
  options.tlsCert = tls + "/server.pem";
  options.tlsKey = tls + "/server.key";
  CVekHttpTestServer server(options);
  ASSERT_GT(server.Port(), 0) << server.Error();
  {
    CVekHTTPWrapper wrapper;
    // The host must be "localhost" so that the name checked against the server certificate
    // matches.
    Configure(wrapper, server.Port(), "443", "localhost");
    wrapper.SetCAFile(tls + "/ca.pem");
    EXPECT_EQ(wrapper.CheckConnection(unused, false), 0) << wrapper.GetLastHTTPError();
    EXPECT_EQ(wrapper.Downloadfile("data/readme.txt", dir_ / "readme.txt", true, nullptr, false), 200);
  }
  {
    // Without the authority the certificate is not trusted.
    CVekHTTPWrapper wrapper;
    Configure(wrapper, server.Port(), "443", "localhost");
    // A wrapper given no authority file must refuse the same server.
    EXPECT_EQ(wrapper.CheckConnection(unused, false), -1);
  }

  // The second server presents the "stranger" pair. Even with ca.pem set, the connection is
  // refused.
  options.tlsCert = tls + "/stranger.pem";
  options.tlsKey = tls + "/stranger.key";
  CVekHttpTestServer stranger(options);
  ASSERT_GT(stranger.Port(), 0) << stranger.Error();
  CVekHTTPWrapper wrapper;
  Configure(wrapper, stranger.Port(), "443", "localhost");
  wrapper.SetCAFile(tls + "/ca.pem");
  EXPECT_EQ(wrapper.CheckConnection(unused, false), -1);
}

TEST_F(HTTPWrapperServerTest, AResumedDownloadCutShortIsNoSuccess) {
  CVekHttpTestServerOptions options = Options();
  // Set through the options with no count, the fault cuts every reply to big.bin, 206 replies
  // included.
  options.fault = "truncate";
  options.faultPath = "data/big.bin";
  CVekHttpTestServer server(options);
  ASSERT_GT(server.Port(), 0) << server.Error();
  CVekHTTPWrapper wrapper;
  Configure(wrapper, server.Port());
  const std::string local = dir_ / "big.bin";
  const std::string content = Content(200000);
  // The local file starts with 1000 correct bytes, so each attempt resumes from what is there.
  Write(local, content.substr(0, 1000));
  // Every reply, 206 included, stops halfway: each attempt gets further,
  // none completes the file.
  EXPECT_EQ(wrapper.Downloadfile("data/big.bin", local, false, nullptr, true), -1);
  const std::string got = vek::platform::ReadWholeFile(local).value_or("");
  // More than 1000 and fewer than 200000 bytes must be present, and every byte must equal the
  // start of the content. Each attempt adds data, and none writes bytes at a wrong offset.
  EXPECT_GT(got.size(), 1000u);
  EXPECT_LT(got.size(), content.size());
  EXPECT_EQ(got, content.substr(0, got.size()));
}

}  // namespace

// The server-script client against real local servers on 127.0.0.1. The
// wrapper always talks to port 80 (or 443); the connect-to setting sends
// those requests to the test's server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "http/VekHTTPWrapper.h"
#include "platform/context.h"
#include "platform/files.h"
#include "tests/support/TestEnvironment.h"
#include "tests/http/LocalHttpServer.h"

namespace {

using vek::test::CVekLocalHttpServer;
using Request = CVekLocalHttpServer::Request;

constexpr const char* kHost = "updates.vek.test";

// Records what a transfer reports.
class CRecordingProgress : public CVekFileProgress {
 public:
  void PercentDone(long percent, bool* abort) override { percents.push_back(percent); }
  void BeginDownloadFile(const char* path, bool*) override { begun.push_back(path); }
  void EndDownloadFile(const char* path, unsigned long bytes) override { ended.push_back(path); }
  void BeginUploadFile(const char* path, bool*) override { begun.push_back(path); }
  void EndUploadFile(const char* path, unsigned long bytes) override { ended.push_back(path); }
  std::vector<long> percents;
  std::vector<std::string> begun;
  std::vector<std::string> ended;
};

class HTTPWrapperTest : public ::testing::Test {
 protected:
  // A wrapper for kHost with `port` text whose port 80 and 443 lead to `server`.
  void Configure(CVekHTTPWrapper& wrapper, const CVekLocalHttpServer& server, const std::string& port = "8080") {
    CVekHTTPConfiguration config;
    config.SetDomain(kHost);
    config.SetPort(port);
    config.SetRootVz("vek/");
    config.SetLogin("operator");
    config.SetPW(kPassword);
    wrapper.SetConnectTo({std::string(kHost) + ":80:127.0.0.1:" + std::to_string(server.Port()),
                          std::string(kHost) + ":443:127.0.0.1:" + std::to_string(server.Port())});
    wrapper.SetConfig(config);
  }

  static std::string Content(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
    return s;
  }

  static constexpr const char* kPassword = "pw-7f3a-secret";
  vek::test::CVekTempDir temp_;
};

TEST_F(HTTPWrapperTest, AnyPortButExactly443IsPlainHttpOnPort80) {
  CVekLocalHttpServer server([](const Request& r) { return CVekLocalHttpServer::Reply(200, "1"); });
  CVekHTTPWrapper wrapper;
  // Only port 80 is mapped: were "8080" used as a port, the made-up host
  // would not resolve and the test would fail.
  CVekHTTPConfiguration config;
  config.SetDomain(kHost);
  config.SetPort("8080");
  config.SetRootVz("vek/");
  wrapper.SetConnectTo({std::string(kHost) + ":80:127.0.0.1:" + std::to_string(server.Port())});
  EXPECT_EQ(wrapper.CheckConnection(config, true), 0);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].tls);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/vek/scripts/isOnline.php");
  EXPECT_EQ(requests[0].Header("host"), kHost);
}

TEST_F(HTTPWrapperTest, Port443IsTlsOnPort443) {
  CVekLocalHttpServer server([](const Request& r) { return CVekLocalHttpServer::Reply(200, "1"); });
  CVekHTTPWrapper wrapper;
  CVekHTTPConfiguration config;
  config.SetDomain(kHost);
  config.SetPort("443");
  wrapper.SetConnectTo({std::string(kHost) + ":443:127.0.0.1:" + std::to_string(server.Port())});
  // The test server speaks no TLS: the handshake arrives, the check fails
  // after its two attempts.
  EXPECT_EQ(wrapper.CheckConnection(config, true), -1);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].tls);
  EXPECT_TRUE(requests[1].tls);
}

TEST_F(HTTPWrapperTest, OnlineNeedsExactlyOne) {
  for (const std::string body : {"1", "1;", " 1", "0", ""}) {
    CVekLocalHttpServer server([&](const Request&) { return CVekLocalHttpServer::Reply(200, body); });
    CVekHTTPWrapper wrapper;
    Configure(wrapper, server);
    CVekHTTPConfiguration unused;
    EXPECT_EQ(wrapper.CheckConnection(unused, false), body == "1" ? 0 : -1) << "reply '" << body << "'";
  }
}

TEST_F(HTTPWrapperTest, FileListingRepliesAndQuery) {
  struct Case {
    std::string reply;
    bool ok;
    size_t files;
  };
  const std::vector<Case> cases = {
      {"1", true, 0},                                      // success without files
      {"", false, 0},                                      // an empty reply counts as "-1"
      {"-1", false, 0},
      {"1;a.xml;12;1700000000;b.xml;3;5;c.xml;9", true, 2},  // incomplete record ignored
      {"1;a.xml;twelve;1700000000", false, 0},             // a size that is no number
  };
  for (const Case& c : cases) {
    CVekLocalHttpServer server([&](const Request&) { return CVekLocalHttpServer::Reply(200, c.reply); });
    CVekHTTPWrapper wrapper;
    Configure(wrapper, server);
    std::vector<std::string> names, sizes, folders;
    std::vector<FILETIME> times;
    EXPECT_EQ(wrapper.GetFileListing("xml", names, times, sizes, folders, "/Produkte/Vek Ü"), c.ok) << c.reply;
    EXPECT_EQ(names.size(), c.files) << c.reply;
    EXPECT_EQ(times.size(), c.files);
    EXPECT_EQ(folders.size(), c.files);
    if (c.files == 2) {
      EXPECT_EQ(names[1], "b.xml");
      EXPECT_EQ(sizes[0], "12");
      EXPECT_EQ(folders[0], "Produkte/Vek Ü");
      const uint64_t ticks = (uint64_t{times[0].dwHighDateTime} << 32) | times[0].dwLowDateTime;
      EXPECT_EQ(ticks, (1700000000ull + 11644473600ull) * 10000000ull);
    }
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u) << "a reply, whatever it says, is not asked again";
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target,
              "/vek/scripts/GetManifest.php?dir=Produkte%2FVek%20%C3%9C&fileextension=xml");
  }
}

TEST_F(HTTPWrapperTest, ScriptCallsWithoutReplyAreAttemptedThreeTimes) {
  CVekLocalHttpServer server([](const Request&) { return std::string(); });
  CVekHTTPWrapper wrapper;
  Configure(wrapper, server);
  std::vector<std::string> names, sizes, folders;
  std::vector<FILETIME> times;
  EXPECT_FALSE(wrapper.GetFileListing("xml", names, times, sizes, folders, "x"));
  EXPECT_EQ(server.Connections(), 3);
  EXPECT_FALSE(wrapper.GetLastHTTPError().empty());
}

TEST_F(HTTPWrapperTest, RequestsCarryTheCredentialsButNoOutputShowsThePassword) {
  CVekLocalHttpServer server([](const Request&) { return std::string(); });
  CVekHTTPWrapper wrapper;
  Configure(wrapper, server);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  std::vector<syncfolder> out;
  EXPECT_FALSE(wrapper.GetContentOfDirectory("x", out));
  const std::string printed = testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed.find(kPassword), std::string::npos);
  EXPECT_EQ(wrapper.GetLastHTTPError().find(kPassword), std::string::npos);
  const auto requests = server.Requests();
  ASSERT_FALSE(requests.empty());
  // Basic authentication of "operator:pw-7f3a-secret".
  EXPECT_EQ(requests[0].Header("authorization"), "Basic b3BlcmF0b3I6cHctN2YzYS1zZWNyZXQ=");
}

// A server reply quoted in an error text (a refused listing quotes its
// start) never carries the server password on.
TEST_F(HTTPWrapperTest, AQuotedReplyNeverCarriesThePassword) {
  CVekLocalHttpServer server(
      [](const Request&) { return CVekLocalHttpServer::Reply(200, std::string("denied:") + kPassword); });
  CVekHTTPWrapper wrapper;
  Configure(wrapper, server);
  std::vector<std::string> names, sizes, folders;
  std::vector<FILETIME> times;
  EXPECT_FALSE(wrapper.GetFileListing("xml", names, times, sizes, folders, "x"));
  EXPECT_NE(wrapper.GetLastHTTPError().find("answered \"denied:***\""), std::string::npos)
      << wrapper.GetLastHTTPError();
}

// Only a plain host name or address is ever asked. A domain with a login
// before "@", a path, a port or a blank would change what the address
// means (the login would go to the host it names): no request is sent.
TEST_F(HTTPWrapperTest, OnlyAPlainHostNameIsEverAsked) {
  const struct {
    std::string domain;
    bool plain;
  } cases[] = {
      {kHost, true},          {"127.0.0.1", true},     {"[::1]", true},        {"operator@evil.test", false},
      {"evil.test/x", false}, {"evil.test:80", false}, {"evil .test", false}, {"", false},
  };
  struct CHostCheck : CVekHTTPWrapper {
    using CVekHTTPWrapper::IsPlainHostName;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.domain);
    EXPECT_EQ(CHostCheck::IsPlainHostName(c.domain), c.plain);
    if (c.plain) continue;
    CVekLocalHttpServer server([](const Request&) { return CVekLocalHttpServer::Reply(200, "1"); });
    CVekHTTPWrapper wrapper;
    wrapper.SetConnectTo({"evil.test:80:127.0.0.1:" + std::to_string(server.Port())});
    CVekHTTPConfiguration config;
    config.SetDomain(c.domain);
    config.SetPort("80");
    config.SetLogin("operator");
    config.SetPW(kPassword);
    EXPECT_EQ(wrapper.CheckConnection(config, true), -1);
    EXPECT_EQ(server.Connections(), 0);
  }
}

TEST_F(HTTPWrapperTest, DownloadAnswered206Reports200) {
  const std::string content = Content(3000);
  CVekLocalHttpServer server([&](const Request&) {
    return CVekLocalHttpServer::Reply(206, content, "Content-Range: bytes 0-2999/3000\r\n");
  });
  CVekHTTPWrapper wrapper;
  Configure(wrapper, server);
  CRecordingProgress progress;
  unsigned long expected = 3000;
  const std::string local = temp_ / "dl/file.bin";
  EXPECT_EQ(wrapper.Downloadfile("/files/file.bin", local, true, &progress, expected, false), 200);
  EXPECT_EQ(vek::platform::ReadWholeFile(local).value_or(""), content);
  EXPECT_EQ(server.Requests().at(0).target, "/vek/files/file.bin");
  EXPECT_EQ(server.Requests().at(0).Header("connection"), "close");
  EXPECT_EQ(progress.begun, std::vector<std::string>{local});
  EXPECT_EQ(progress.ended, std::vector<std::string>{local});
}

TEST_F(HTTPWrapperTest, DownloadAttempts) {
  struct Case {
    const char* what;
    std::string reply;
    long result;
    int attempts;
  };
  const std::vector<Case> cases = {
      {"404 ends at once", CVekLocalHttpServer::Reply(404, "missing"), 404, 1},
      {"no status at all", "", -1, CVekHTTPWrapper::kDownloadAttempts},
      {"a server error is retried", CVekLocalHttpServer::Reply(500, "oops"), 500,
       CVekHTTPWrapper::kDownloadAttempts},
  };
  for (const Case& c : cases) {
    CVekLocalHttpServer server([&](const Request&) { return c.reply; });
    CVekHTTPWrapper wrapper;
    Configure(wrapper, server);
    const std::string local = temp_ / "file.bin";
    EXPECT_EQ(wrapper.Downloadfile("file.bin", local, true, nullptr, false), c.result) << c.what;
    EXPECT_EQ(server.Connections(), c.attempts) << c.what;
    EXPECT_FALSE(vek::platform::PathExists(local)) << c.what << ": an error page never becomes the file";
  }
}

TEST_F(HTTPWrapperTest, AbortStopsTheAttempts) {
  // A stop asked for during the download (here by its progress object)
  // ends its attempts.
  class CStop : public CVekFileProgress {
   public:
    void AbortCheck(bool* abort) override {
      if (abort) *abort = true;
    }
  } stop;
  CVekLocalHttpServer server([](const Request&) { return std::string(); });
  CVekHTTPWrapper wrapper;
  Configure(wrapper, server);
  unsigned long unknown = CVekHTTPWrapper::kSizeNotAnnounced;
  EXPECT_NE(wrapper.Downloadfile("file.bin", temp_ / "file.bin", true, &stop, unknown, false), 200);
  EXPECT_LE(server.Connections(), 1);
}

TEST_F(HTTPWrapperTest, ResumeContinuesWherePartialFileStopped) {
  const std::string content = Content(50000);
  const size_t have = 12345;
  CVekLocalHttpServer server([&](const Request& r) {
    const std::string range = r.Header("range");
    if (range.rfind("bytes=", 0) != 0) return CVekLocalHttpServer::Reply(200, content);
    const size_t from = std::stoul(range.substr(6));
    return CVekLocalHttpServer::Reply(206, content.substr(from),
                                      "Content-Range: bytes " + std::to_string(from) + "-" +
                                          std::to_string(content.size() - 1) + "/" +
                                          std::to_string(content.size()) + "\r\n");
  });
  CVekHTTPWrapper wrapper;
  Configure(wrapper, server);
  const std::string local = temp_ / "partial.bin";
  ASSERT_TRUE(vek::platform::WriteFileAtomically(local, content.substr(0, have)));
  EXPECT_EQ(wrapper.Downloadfile("partial.bin", local, false, nullptr, true), 200);
  EXPECT_EQ(server.Requests().at(0).Header("range"), "bytes=12345-");
  EXPECT_TRUE(vek::platform::ReadWholeFile(local).value_or("") == content);
}

TEST_F(HTTPWrapperTest, ResumeAgainstServerIgnoringRangeRestarts) {
  const std::string content = Content(20000);
  CVekLocalHttpServer server([&](const Request&) { return CVekLocalHttpServer::Reply(200, content); });
  CVekHTTPWrapper wrapper;
  Configure(wrapper, server);
  const std::string local = temp_ / "partial.bin";
  ASSERT_TRUE(vek::platform::WriteFileAtomically(local, content.substr(0, 5000)));
  EXPECT_EQ(wrapper.Downloadfile("partial.bin", local, false, nullptr, true), 200);
  EXPECT_TRUE(vek::platform::ReadWholeFile(local).value_or("") == content);
}

TEST_F(HTTPWrapperTest, ChunkedPercentageNeverAbove100) {
  const std::string content = Content(400000);
  CVekLocalHttpServer server([&](const Request&) { return CVekLocalHttpServer::ChunkedReply(content, 4096); });
  CVekHTTPWrapper wrapper;
  Configure(wrapper, server);
  CRecordingProgress progress;
  unsigned long expected = content.size();
  const std::string local = temp_ / "chunked.bin";
  EXPECT_EQ(wrapper.Downloadfile("chunked.bin", local, true, &progress, expected, false), 200);
  EXPECT_TRUE(vek::platform::ReadWholeFile(local).value_or("") == content);
  ASSERT_FALSE(progress.percents.empty());
  for (const long p : progress.percents) EXPECT_LE(p, 100);
  EXPECT_EQ(progress.percents.back(), 100);

  // Far more than announced arrives: the percentages still stop at 100,
  // and the download fails at the announced size.
  CRecordingProgress more;
  unsigned long small = 100000;
  EXPECT_EQ(wrapper.Downloadfile("chunked.bin", local, true, &more, small, false), CVekHTTPWrapper::kDownloadTooLarge);
  for (const long p : more.percents) EXPECT_LE(p, 100);
  EXPECT_LE(vek::platform::FileSize(local).value_or(0), small);
}

TEST(HTTPEventMapper, ChunkedPercentage) {
  struct Case {
    unsigned long expected;
    uint64_t bytes;
    long percent;
  };
  const std::vector<Case> cases = {
      {0, 5000, 10}, {1000, 5000, 100}, {1000, 994, 99}, {1000, 995, 100}, {200, 1, 1}, {1000, 4, 0},
  };
  for (const Case& c : cases) {
    CVekHTTPWrapper wrapper;
    CRecordingProgress progress;
    CVekHTTPWrapper::CkHTTPEventMapper mapper(&wrapper, &progress, c.expected, "x");
    mapper.ReceiveRate(c.bytes, 77);
    EXPECT_TRUE(progress.percents.empty()) << "not chunked, no download running";
    mapper.OnChunked();
    wrapper.SetDownloadfileSemaphore(true);
    mapper.ReceiveRate(c.bytes, 77);
    ASSERT_EQ(progress.percents.size(), 1u);
    EXPECT_EQ(progress.percents[0], c.percent) << c.bytes << " of " << c.expected;
    EXPECT_EQ(wrapper.GetDownloadRate(), 77u);
    EXPECT_EQ(wrapper.GetUploadRate(), 77u);
  }
}

TEST(HTTPEventMapper, AbortRequestSetsTheWrapperFlag) {
  class CAborting : public CVekFileProgress {
    void AbortCheck(bool* abort) override { *abort = true; }
  } progress;
  CVekLocalHttpServer server([](const Request&) { return std::string(); });
  CVekHTTPWrapper wrapper;
  CVekHTTPConfiguration config;
  config.SetDomain(kHost);
  wrapper.SetConnectTo({std::string(kHost) + ":80:127.0.0.1:" + std::to_string(server.Port())});
  wrapper.SetConfig(config);
  CVekHTTPWrapper::CkHTTPEventMapper mapper(&wrapper, &progress, 0, "x");
  bool flag = false;
  mapper.AbortCheck(&flag);
  EXPECT_TRUE(flag);
  // The flag belongs to the transfer that was stopped: the next call of the
  // wrapper makes all its attempts.
  vek::test::CVekTempDir temp;
  EXPECT_EQ(wrapper.Downloadfile("a", temp / "a", false, nullptr, false), -1);
  EXPECT_EQ(server.Connections(), CVekHTTPWrapper::kDownloadAttempts);
}

TEST_F(HTTPWrapperTest, ContentListing) {
  struct Case {
    std::string reply;
    bool ok;
    std::vector<std::string> folders;  // names in order
    std::vector<size_t> files;
  };
  const std::vector<Case> cases = {
      {"1;../", true, {"..docs"}, {0}},
      {"\r\n 1;a.txt;3;1700000000;0cc175b9c0f1b6a831c399e269772661;../", true, {"..docs"}, {1}},
      {"1;a.txt;3;1700000000;0cc175b9c0f1b6a831c399e269772661", false, {}, {}},
      {"1;sub/;b.txt;4;5;ff;../;a.txt;3;6;ee;../", true, {"sub/", "..docs"}, {1, 1}},
      {"1;sub/;deeper/;../;../;../", true, {"deeper/", "sub/", "..docs"}, {0, 0, 0}},
      {"0;../", false, {}, {}},
      {"", false, {}, {}},
  };
  for (const Case& c : cases) {
    CVekLocalHttpServer server([&](const Request&) { return CVekLocalHttpServer::Reply(200, c.reply); });
    CVekHTTPWrapper wrapper;
    Configure(wrapper, server);
    std::vector<syncfolder> out;
    EXPECT_EQ(wrapper.GetContentOfDirectory("docs", out), c.ok) << c.reply;
    ASSERT_EQ(out.size(), c.folders.size()) << c.reply;
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].name, c.folders[i]) << c.reply;
      EXPECT_EQ(out[i].files.size(), c.files[i]) << c.reply;
    }
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/vek/scripts/GetContentListWildcard.php");
    EXPECT_EQ(requests[0].body, "dir=docs");
  }
}

TEST_F(HTTPWrapperTest, OversizedReplyFailsWithoutAnotherAttempt) {
  CVekLocalHttpServer server([](const Request&) {
    return CVekLocalHttpServer::Reply(200, "1;" + std::string(64u * 1024 * 1024, 'a') + ";../");
  });
  CVekHTTPWrapper wrapper;
  Configure(wrapper, server);
  std::vector<syncfolder> out;
  EXPECT_FALSE(wrapper.GetContentOfDirectory("docs", out));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(server.Connections(), 1);
}

TEST_F(HTTPWrapperTest, RemoteSizeAndFolderCreation) {
  struct Case {
    std::string reply;
    unsigned long size;
    bool created;
  };
  const std::vector<Case> cases = {
      {"1;123456", 123456, true}, {"1", 0, true},  {"", 0, true},
      {"0;5", 0, false},          {"1;x", 0, true}, {"1;-5", 0, true},
  };
  for (const Case& c : cases) {
    CVekLocalHttpServer server([&](const Request&) { return CVekLocalHttpServer::Reply(200, c.reply); });
    CVekHTTPWrapper wrapper;
    Configure(wrapper, server);
    EXPECT_EQ(wrapper.getRemoteSize("dir/file name.bin"), c.size) << c.reply;
    EXPECT_EQ(wrapper.CreateHTTPDirectory("new/folder"), c.created) << c.reply;
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/vek/scripts/GetRemoteFileSize.php");
    EXPECT_EQ(requests[0].body, "file=dir%2Ffile%20name.bin");
    EXPECT_EQ(requests[0].Header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[1].target, "/vek/scripts/Create_Directory.php");
    EXPECT_EQ(requests[1].body, "destination=new%2Ffolder");
  }
}

TEST_F(HTTPWrapperTest, UploadResults) {
  struct Case {
    std::string reply;  // "" : the server closes without a reply
    long result;
    int attempts;
  };
  const std::vector<Case> cases = {
      {"1;", 0, 1}, {"-2", -2, 1}, {"-3", -3, 1}, {"-4", -4, 1}, {"-5", -5, 1},
      {"<html>busy</html>", CVekHTTPWrapper::kUploadNoReply, 1},
      {"", CVekHTTPWrapper::kUploadNoReply, CVekHTTPWrapper::kScriptAttempts},
  };
  const std::string local = temp_ / "report.txt";
  ASSERT_TRUE(vek::platform::WriteFileAtomically(local, "report content"));
  for (const Case& c : cases) {
    CVekLocalHttpServer server([&](const Request&) {
      return c.reply.empty() ? std::string() : CVekLocalHttpServer::Reply(200, c.reply);
    });
    CVekHTTPWrapper wrapper;
    Configure(wrapper, server);
    CRecordingProgress progress;
    EXPECT_EQ(wrapper.UploadFile(local, "uploads/", progress, 14), c.result) << c.reply;
    EXPECT_EQ(server.Connections(), c.attempts) << c.reply;
    EXPECT_EQ(progress.ended.size(), 1u) << "announced as ended whatever the result";
    const auto requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/vek/scripts/upload_post.php");
    EXPECT_NE(requests[0].Header("content-type").find("multipart/form-data"), std::string::npos);
    EXPECT_NE(requests[0].body.find("name=\"destination\"\r\n\r\nuploads/\r\n"), std::string::npos);
    EXPECT_NE(requests[0].body.find("name=\"file\"; filename=\"report.txt\""), std::string::npos);
    EXPECT_NE(requests[0].body.find("report content"), std::string::npos);
  }
}

TEST_F(HTTPWrapperTest, UploadSimpleRenamesAndAnnouncesOnlySuccess) {
  const std::string local = temp_ / "report.txt";
  ASSERT_TRUE(vek::platform::WriteFileAtomically(local, "x"));
  for (const std::string reply : {"1;", "-4"}) {
    CVekLocalHttpServer server([&](const Request&) { return CVekLocalHttpServer::Reply(200, reply); });
    CVekHTTPWrapper wrapper;
    Configure(wrapper, server);
    CRecordingProgress progress;
    const long result = wrapper.UploadFileSimple(local, "up/", &progress, 1, "renamed.txt");
    EXPECT_EQ(result, reply == "1;" ? 0 : -4);
    EXPECT_EQ(progress.begun, std::vector<std::string>{"up/report.txt"});
    EXPECT_EQ(progress.ended.size(), reply == "1;" ? 1u : 0u);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/vek/scripts/upload_post_simple.php");
    EXPECT_NE(requests[0].body.find("name=\"rename\"\r\n\r\nrenamed.txt\r\n"), std::string::npos);
  }
}

TEST_F(HTTPWrapperTest, MissingLocalFileIsNotUploaded) {
  CVekLocalHttpServer server([](const Request&) { return CVekLocalHttpServer::Reply(200, "1;"); });
  CVekHTTPWrapper wrapper;
  Configure(wrapper, server);
  CRecordingProgress progress;
  EXPECT_EQ(wrapper.UploadFile(temp_ / "missing.txt", "up/", progress), 0);
  EXPECT_EQ(server.Connections(), 0);
}

TEST_F(HTTPWrapperTest, ConfiguredProxyCarriesTheRequestsAndTheEnvironmentIsIgnored) {
  CVekLocalHttpServer proxy([](const Request&) { return CVekLocalHttpServer::Reply(200, "1"); });
  CVekLocalHttpServer direct([](const Request&) { return CVekLocalHttpServer::Reply(200, "1"); });
  // libcurl would take this on its own; the wrapper must not let it.
  ::setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.Port())).c_str(), 1);
  {
    CVekHTTPWrapper wrapper;
    Configure(wrapper, direct);
    CVekHTTPConfiguration unused;
    EXPECT_EQ(wrapper.CheckConnection(unused, false), 0);
  }
  ::unsetenv("http_proxy");
  EXPECT_EQ(proxy.Connections(), 0);
  EXPECT_EQ(direct.Connections(), 1);

  CVekHTTPWrapper wrapper;
  CVekHTTPConfiguration config;
  config.SetDomain(kHost);
  config.SetUseProxy(1);
  config.SetProxyHostname("127.0.0.1");
  config.SetProxyPort(proxy.Port());
  config.SetProxyUsername("puser");
  config.SetProxyPassword("ppass");
  EXPECT_EQ(wrapper.CheckConnection(config, true), 0);
  const auto requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "http://updates.vek.test/scripts/isOnline.php");
  EXPECT_EQ(requests[0].Header("proxy-authorization"), "Basic cHVzZXI6cHBhc3M=");
}

TEST_F(HTTPWrapperTest, ProxyFieldsAreDroppedWhenTheProxyIsOff) {
  CVekLocalHttpServer proxy([](const Request&) { return CVekLocalHttpServer::Reply(200, "1"); });
  CVekHTTPWrapper wrapper;
  CVekHTTPConfiguration config;
  config.SetDomain(kHost);
  config.SetUseProxy(0);
  config.SetProxyHostname("127.0.0.1");
  config.SetProxyPort(proxy.Port());
  config.SetSocksVersion(5);
  wrapper.SetConfig(config);
  EXPECT_TRUE(wrapper.getConfigPointer()->GetProxyHostname().empty());
  EXPECT_EQ(wrapper.getConfigPointer()->GetSocksVersion(), 0);
  EXPECT_EQ(wrapper.CheckConnection(config, false), -1);  // made-up host, no proxy
  EXPECT_EQ(proxy.Connections(), 0);
}

TEST_F(HTTPWrapperTest, SocksVersionFourOrFiveOnly) {
  for (const int version : {4, 5, 3, 0}) {
    CVekLocalHttpServer socks([](const Request&) { return std::string(); });
    CVekHTTPWrapper wrapper;
    CVekHTTPConfiguration config;
    config.SetDomain("127.0.0.1");
    config.SetUseProxy(1);
    config.SetSocksHostname("127.0.0.1");
    config.SetSocksPort(socks.Port());
    config.SetSocksUsername("suser");
    config.SetSocksVersion(version);
    wrapper.CheckConnection(config, true);
    const auto requests = socks.Requests();
    if (version == 4 || version == 5) {
      ASSERT_FALSE(requests.empty()) << version;
      EXPECT_EQ(requests[0].socks, version);
    } else {
      EXPECT_TRUE(requests.empty()) << "no SOCKS for version " << version;
    }
  }
}

TEST_F(HTTPWrapperTest, SystemProxyComesFromTheContext) {
  CVekLocalHttpServer proxy([](const Request&) { return CVekLocalHttpServer::Reply(200, "1"); });
  vek::platform::CVekEnvironment env;
  env["http_proxy"] = "http://127.0.0.1:" + std::to_string(proxy.Port()) + "/";
  vek::test::CVekScopedContext scope(vek::platform::CVekContext::Resolve(env));
  CVekHTTPWrapper wrapper;
  CVekHTTPConfiguration config;
  config.SetDomain(kHost);
  config.SetUseIEProxy(true);
  EXPECT_EQ(wrapper.CheckConnection(config, true), 0);
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(proxy.Requests()[0].target, "http://updates.vek.test/scripts/isOnline.php");
}

TEST(HTTPWrapperUtilities, TimesSizesAndCopies) {
  CVekHTTPWrapper wrapper;
  FILETIME ft;
  wrapper.UnixTimeToFileTime64(0, &ft);
  EXPECT_EQ((uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime, 116444736000000000ull);
  // The 32-bit form keeps only the low half, as a signed number.
  const int64_t late = (int64_t{1} << 32) + 100;
  wrapper.UnixTimeToFileTime(late, &ft);
  EXPECT_EQ((uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime, (100ull + 11644473600ull) * 10000000ull);
  wrapper.UnixTimeToFileTime64(late, &ft);
  EXPECT_EQ((uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime,
            (static_cast<uint64_t>(late) + 11644473600ull) * 10000000ull);

  char* utf8 = CVekHTTPWrapper::getUTF8String("Grüße");
  EXPECT_STREQ(utf8, "Grüße");
  delete[] utf8;

  CVekHTTPConfiguration config;
  config.SetDomain("d");
  config.SetLogin("l");
  config.SetPW("p");
  config.SetRootVz("r/");
  config.SetPort("443");
  config.SetBucket("b");
  wrapper.SetConfig(config);
  const CVekHTTPConfiguration copy = wrapper.getConfig();
  EXPECT_EQ(copy.GetDomain(), "d");
  EXPECT_EQ(copy.GetPW(), "p");
  EXPECT_EQ(copy.GetRootVz(), "r/");
  EXPECT_TRUE(copy.GetPort().empty());
  EXPECT_TRUE(copy.GetBucket().empty());
  EXPECT_EQ(wrapper.getConfigPointer()->GetBucket(), "b");
}

TEST(HTTPWrapperUtilities, LocalByteSizeIsTheLow32BitsOrZero) {
  struct CSizing : CVekHTTPWrapper {
    using CVekHTTPWrapper::getLocalByteSizeOfFile;
  } wrapper;
  vek::test::CVekTempDir temp;
  ASSERT_TRUE(vek::platform::WriteFileAtomically(temp / "f", std::string(1234, 'x')));
  EXPECT_EQ(wrapper.getLocalByteSizeOfFile(temp / "f"), 1234);
  EXPECT_EQ(wrapper.getLocalByteSizeOfFile(temp / "missing"), 0);
  EXPECT_EQ(wrapper.getLocalByteSizeOfFile(temp.Path()), 0);
}

}  // namespace

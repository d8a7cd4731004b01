// The reference HTTP update server, driven through real sockets: every
// server script's reply format, ranged downloads, uploads, authentication,
// the confinement to the served folder, each fault switch and TLS. The
// protocol tests run against the update server's PHP scripts on Apache and
// on nginx as well.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/HttpTestServer.h"
#include "tests/support/TestEnvironment.h"

namespace vek::test {
namespace {

namespace fs = std::filesystem;

// Every file of the tree carries this modification time.
constexpr const char* kTime = "1700000000";

void Touch(const std::string& path) {
  const timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The served tree:
//   data/a.xmc, data/b.xmc, data/readme.txt, data/digits.bin,
//   data/sub/c.txt, data/sub/deeper/d.txt, empty/,
//   data/escape.txt and data/escaped_dir: links to outside the root.
class HttpTestServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_ / "root";
    fs::create_directories(root_ + "/data/sub/deeper");
    fs::create_directories(root_ + "/empty");
    fs::create_directories(dir_ / "outside");
    WriteFile(dir_ / "outside/secret.txt", "secret\n");
    const std::vector<std::pair<std::string, std::string>> files = {
        {"data/a.xmc", "hello\n"},       {"data/b.xmc", "manifest b\n"},
        {"data/readme.txt", "read me\n"}, {"data/digits.bin", "0123456789"},
        {"data/sub/c.txt", "cee\n"},      {"data/sub/deeper/d.txt", "dee\n"}};
    for (const auto& [name, content] : files) {
      WriteFile(root_ + "/" + name, content);
      Touch(root_ + "/" + name);
    }
    fs::create_symlink(dir_ / "outside/secret.txt", root_ + "/data/escape.txt");
    fs::create_directory_symlink(dir_ / "outside", root_ + "/data/escaped_dir");
  }

  CVekHttpTestServerOptions Options() const {
    CVekHttpTestServerOptions options;
    options.kind = kind_;
    options.uploadFolders = "up,made";
    options.root = root_;
    options.rootPath = "update/";
    return options;
  }

  // Requests with the headers every test needs (and the credentials, if any).
  std::string Request(const std::string& method, const std::string& target,
                      const std::string& headers = "", const std::string& body = "") const {
    // Apache takes only the origin form of a request target, the form the
    // client sends; the reference server accepts the path without its "/".
    const std::string sent = Php() && target.rfind("/", 0) != 0 ? "/" + target : target;
    std::string r = method + " " + sent + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth_ + headers;
    if (!body.empty() || method == "POST") r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return r + "\r\n" + body;
  }
  CVekRawHttpReply Get(int port, const std::string& target, const std::string& headers = "",
                       int timeoutMs = 10000) const {
    return RawHttpExchange(port, Request("GET", target, headers), timeoutMs);
  }
  CVekRawHttpReply PostForm(int port, const std::string& target, const std::string& body) const {
    return RawHttpExchange(
        port, Request("POST", target, "Content-Type: application/x-www-form-urlencoded\r\n", body));
  }
  // A multipart upload; fileName is what the client names its local file.
  CVekRawHttpReply PostMultipart(int port, const std::string& target,
                                 const std::vector<std::pair<std::string, std::string>>& fields,
                                 const std::string& fileName, const std::string& content) const {
    const std::string boundary = "----vekboundary7d93";
    std::string body;
    for (const auto& [name, value] : fields) {
      body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
              value + "\r\n";
    }
    if (!fileName.empty()) {
      body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
              fileName + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    return RawHttpExchange(
        port, Request("POST", target, "Content-Type: multipart/form-data; boundary=" + boundary + "\r\n",
                      body));
  }

  CVekTempDir dir_;
  std::string root_;
  std::string auth_;
  // The PHP scripts on a web server rather than the reference server.
  bool Php() const { return kind_ != CVekServerKind::kReference; }

  CVekServerKind kind_ = CVekServerKind::kReference;
};

// The protocol: the reference server and the update server's PHP scripts run
// by Apache and by nginx must answer alike.
class UpdateServerProtocolTest : public HttpTestServerTest, public ::testing::WithParamInterface<CVekServerKind> {
 protected:
  void SetUp() override {
    kind_ = GetParam();
    const std::string missing = CVekHttpTestServer::Missing(kind_);
    if (!missing.empty()) GTEST_SKIP() << missing;
    HttpTestServerTest::SetUp();
  }
};

INSTANTIATE_TEST_SUITE_P(Servers, UpdateServerProtocolTest,
                         ::testing::Values(CVekServerKind::kReference, CVekServerKind::kApache, CVekServerKind::kNginx),
                         [](const auto& info) { return CVekHttpTestServer::KindName(info.param); });

TEST_P(UpdateServerProtocolTest, IsOnlineAnswersOneOnBothRequestPathForms) {
  CVekHttpTestServer server(Options());
  ASSERT_GT(server.Port(), 0) << server.Error();
  for (const std::string target : {"/update/scripts/isOnline.php", "update/scripts/isOnline.php"}) {
    const auto reply = Get(server.Port(), target);
    EXPECT_EQ(reply.end, CVekRawEnd::kComplete) << target;
    EXPECT_EQ(reply.status, 200) << target;
    EXPECT_EQ(reply.body, "1") << target;
  }
  // Outside the virtual directory there is nothing (the deployed sites
  // refuse their empty document root).
  const int outside = Get(server.Port(), "/scripts/isOnline.php").status;
  EXPECT_TRUE(outside == 404 || (Php() && outside == 403)) << outside;
  // The script answers GET only.
  EXPECT_EQ(PostForm(server.Port(), "/update/scripts/isOnline.php", "x=1").status, 405);
}

TEST_P(UpdateServerProtocolTest, ManifestListingNamesSizeAndTimeOfTheFilesWithTheExtension) {
  CVekHttpTestServer server(Options());
  ASSERT_GT(server.Port(), 0) << server.Error();
  const std::string both = std::string("1;a.xmc;6;") + kTime + ";b.xmc;11;" + kTime;
  struct Case {
    std::string query;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"dir=/data/&fileextension=.xmc", both},
      {"dir=/data/&fileextension=*.xmc", both},
      {"dir=data/&fileextension=xmc", both},
      {"dir=/data/&fileextension=.txt", std::string("1;readme.txt;8;") + kTime},
      {"dir=/empty/&fileextension=.xmc", "1"},  // an empty listing is a success
      {"dir=/data/sub/deeper/&fileextension=.xmc", "1"},
      {"dir=/missing/&fileextension=.xmc", "-1"},
  };
  for (const auto& c : cases) {
    const auto reply = Get(server.Port(), "/update/scripts/GetManifest.php?" + c.query);
    EXPECT_EQ(reply.status, 200) << c.query;
    EXPECT_EQ(reply.body, c.reply) << c.query;
  }
  // The listing is a GET with a query string; a form POST is refused.
  EXPECT_EQ(PostForm(server.Port(), "/update/scripts/GetManifest.php", "dir=/data/").status, 405);
}

TEST_P(UpdateServerProtocolTest, RemoteFileSizeAnswersOneAndTheSize) {
  CVekHttpTestServer server(Options());
  ASSERT_GT(server.Port(), 0) << server.Error();
  EXPECT_EQ(PostForm(server.Port(), "/update/scripts/GetRemoteFileSize.php", "file=/data/digits.bin").body,
            "1;10");
  EXPECT_EQ(PostForm(server.Port(), "update/scripts/GetRemoteFileSize.php", "file=data%2Fsub%2Fc.txt").body,
            "1;4");
  EXPECT_EQ(PostForm(server.Port(), "/update/scripts/GetRemoteFileSize.php", "file=/data/none.bin").body,
            "-1");
  EXPECT_EQ(PostForm(server.Port(), "/update/scripts/GetRemoteFileSize.php", "file=/data/").body, "-1");
}

TEST_P(UpdateServerProtocolTest, ContentListingNamesSubFoldersByTheirFullServerPath) {
  CVekHttpTestServer server(Options());
  ASSERT_GT(server.Port(), 0) << server.Error();
  const std::string t = kTime;
  const std::string a = "a.xmc;6;" + t + ";b1946ac92492d2347c6235b4d2611184;";
  const std::string b = "b.xmc;11;" + t + ";9c67c9ae7ae6eb7e0169224aedecf603;";
  const std::string digits = "digits.bin;10;" + t + ";781e5e245d69b566979b86e28d23f2c7;";
  const std::string readme = "readme.txt;8;" + t + ";2eb6f3d85c8037648139f3ae51ee5274;";
  const std::string c = "c.txt;4;" + t + ";6fe006e45af908a7b450358a58ffddee;";
  const std::string d = "d.txt;4;" + t + ";5468c04f57a20d90d990fb067fec259b;";
  struct Case {
    std::string dir;
    std::string reply;
  };
  // Files first, then each sub-folder with its own content and a closing
  // "../"; the last "../" closes the listed folder. The links out of the
  // root (escape.txt, escaped_dir) are not part of the tree.
  const std::vector<Case> cases = {
      {"/data/", "1;" + a + b + digits + readme + "../data/sub/;" + c + "../data/sub/deeper/;" + d +
                     "../;../;../"},
      {"/data/*.txt", "1;" + readme + "../data/sub/;" + c + "../data/sub/deeper/;" + d + "../;../;../"},
      {"/data/sub/deeper/", "1;" + d + "../"},
      {"/empty/", "1;../"},
      {"/missing/", "-1"},
  };
  for (const auto& cs : cases) {
    const auto reply = PostForm(server.Port(), "/update/scripts/GetContentListWildcard.php", "dir=" + cs.dir);
    EXPECT_EQ(reply.status, 200) << cs.dir;
    EXPECT_EQ(reply.body, cs.reply) << cs.dir;
  }
}

TEST_P(UpdateServerProtocolTest, DownloadsWholeFilesAndByteRanges) {
  CVekHttpTestServer server(Options());
  ASSERT_GT(server.Port(), 0) << server.Error();
  auto whole = Get(server.Port(), "/update/data/digits.bin");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, "0123456789");
  EXPECT_EQ(Get(server.Port(), "update/data/sub/c.txt").body, "cee\n");

  struct Case {
    std::string range;
    int status;
    std::string contentRange;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"bytes=3-", 206, "bytes 3-9/10", "3456789"},
      {"bytes=2-4", 206, "bytes 2-4/10", "234"},
      {"bytes=-3", 206, "bytes 7-9/10", "789"},
      {"bytes=8-100", 206, "bytes 8-9/10", "89"},
      {"bytes=10-", 416, "bytes */10", ""},
  };
  for (const auto& c : cases) {
    auto reply = Get(server.Port(), "/update/data/digits.bin", "Range: " + c.range + "\r\n");
    EXPECT_EQ(reply.end, CVekRawEnd::kComplete) << c.range;
    EXPECT_EQ(reply.status, c.status) << c.range;
    if (Php() && c.status == 416) continue;  // the web servers explain the refusal in a page
    EXPECT_EQ(reply.headers["content-range"], c.contentRange) << c.range;
    EXPECT_EQ(reply.body, c.body) << c.range;
  }
  EXPECT_EQ(Get(server.Port(), "/update/data/none.bin").status, 404);
  // No folder listing (nginx refuses a folder without an index with 403).
  const auto folder = Get(server.Port(), "/update/data/");
  EXPECT_TRUE(folder.status == 404 || (Php() && folder.status == 403)) << folder.status;
  EXPECT_EQ(folder.body.find("digits.bin"), std::string::npos);
}

TEST_P(UpdateServerProtocolTest, UploadsStoreTheFileInTheDestinationUnderItsOwnOrTheNewName) {
  CVekHttpTestServer server(Options());
  ASSERT_GT(server.Port(), 0) << server.Error();
  // The client may name its file with a full Windows path; the name counts.
  auto reply = PostMultipart(server.Port(), "update/scripts/upload_post.php", {{"destination", "/up/deep/"}},
                             "C:\\local\\x.bin", std::string("bin\0ary\r\n--data", 15));
  EXPECT_EQ(reply.body, "1;");
  EXPECT_EQ(ReadFile(root_ + "/up/deep/x.bin"), std::string("bin\0ary\r\n--data", 15));

  reply = PostMultipart(server.Port(), "update/scripts/upload_post_simple.php",
                        {{"destination", "/up/"}, {"rename", "renamed.bin"}}, "/home/u/y.bin", "why");
  EXPECT_EQ(reply.body, "1;");
  EXPECT_EQ(ReadFile(root_ + "/up/renamed.bin"), "why");
  EXPECT_FALSE(fs::exists(root_ + "/up/y.bin"));

  // An empty rename keeps the file's own name; an upload replaces a file.
  reply = PostMultipart(server.Port(), "/update/scripts/upload_post_simple.php",
                        {{"destination", "/up/"}, {"rename", ""}}, "y.bin", "first");
  EXPECT_EQ(reply.body, "1;");
  reply = PostMultipart(server.Port(), "/update/scripts/upload_post_simple.php",
                        {{"destination", "/up/"}}, "y.bin", "second");
  EXPECT_EQ(reply.body, "1;");
  EXPECT_EQ(ReadFile(root_ + "/up/y.bin"), "second");

  // Failures: no file part, no destination, a destination outside the root,
  // a destination that is a file.
  EXPECT_EQ(PostMultipart(server.Port(), "update/scripts/upload_post.php", {{"destination", "/up/"}}, "", "")
                .body,
            "-2");
  EXPECT_EQ(PostMultipart(server.Port(), "update/scripts/upload_post.php", {}, "z.bin", "z").body, "-3");
  EXPECT_EQ(PostMultipart(server.Port(), "update/scripts/upload_post.php", {{"destination", "/../escaped/"}},
                          "z.bin", "z")
                .body,
            "-3");
  EXPECT_EQ(PostMultipart(server.Port(), "update/scripts/upload_post_simple.php",
                          {{"destination", "/up/"}, {"rename", "../z.bin"}}, "z.bin", "z")
                .body,
            "-2");
  EXPECT_EQ(PostMultipart(server.Port(), "update/scripts/upload_post.php",
                          {{"destination", "/up/deep/x.bin"}}, "z.bin", "z")
                .body,
            "-4");
  // A folder where the file should go: the write fails and leaves nothing
  // half-written behind.
  EXPECT_EQ(PostMultipart(server.Port(), "update/scripts/upload_post.php", {{"destination", "/up/"}},
                          "deep", "z")
                .body,
            "-5");
  EXPECT_EQ(ListFiles(root_ + "/up"), (std::vector<std::string>{"deep", "renamed.bin", "y.bin"}));
  EXPECT_FALSE(fs::exists(dir_ / "escaped"));
  EXPECT_FALSE(fs::exists(root_ + "/z.bin"));
}

TEST_P(UpdateServerProtocolTest, CreateDirectoryMakesTheWholePathInsideTheRootOnly) {
  CVekHttpTestServer server(Options());
  ASSERT_GT(server.Port(), 0) << server.Error();
  EXPECT_EQ(PostForm(server.Port(), "update/scripts/Create_Directory.php", "destination=/made/deep/").body, "1;");
  EXPECT_TRUE(fs::is_directory(root_ + "/made/deep"));
  // An existing folder is a success too.
  EXPECT_EQ(PostForm(server.Port(), "update/scripts/Create_Directory.php", "destination=/made/").body, "1;");
  for (const std::string bad : {"destination=/../made_outside/", "destination=/data/escaped_dir/new/",
                                "destination=/data/digits.bin/x/", "destination="}) {
    const auto reply = PostForm(server.Port(), "update/scripts/Create_Directory.php", bad);
    EXPECT_NE(reply.body.substr(0, 1), "1") << bad;
  }
  EXPECT_FALSE(fs::exists(dir_ / "made_outside"));
  EXPECT_FALSE(fs::exists(dir_ / "outside/new"));
}

TEST_P(UpdateServerProtocolTest, BasicAuthenticationRefusesWrongCredentialsAndAcceptsTheRightOnes) {
  CVekHttpTestServerOptions options = Options();
  options.user = "vek";
  options.password = "s3cret:with colon";
  CVekHttpTestServer server(options);
  ASSERT_GT(server.Port(), 0) << server.Error();
  auto reply = Get(server.Port(), "/update/scripts/isOnline.php");
  EXPECT_EQ(reply.status, 401);
  EXPECT_EQ(reply.headers["www-authenticate"].rfind("Basic", 0), 0u);
  EXPECT_EQ(Get(server.Port(), "/update/data/digits.bin").status, 401);
  EXPECT_EQ(Get(server.Port(), "/update/scripts/isOnline.php", BasicAuthorizationHeader("vek", "wrong")).status,
            401);
  EXPECT_EQ(Get(server.Port(), "/update/scripts/isOnline.php", BasicAuthorizationHeader("other", options.password))
                .status,
            401);
  reply = Get(server.Port(), "/update/scripts/isOnline.php", BasicAuthorizationHeader("vek", options.password));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "1");
  if (Php()) {
    // Signing in opens no more than the folders allow: the scripts' shared
    // code stays closed.
    EXPECT_NE(Get(server.Port(), "/update/scripts/VekServer.inc.php", BasicAuthorizationHeader("vek", options.password))
                  .status,
              200);
    return;  // no control requests there
  }
  // The control request needs the credentials as well; the helper sends them.
  EXPECT_EQ(Get(server.Port(), "/__control?fault=404").status, 401);
  EXPECT_TRUE(server.SetFault("404"));
  EXPECT_EQ(Get(server.Port(), "/update/data/digits.bin", BasicAuthorizationHeader("vek", options.password)).status,
            404);
}

TEST_P(UpdateServerProtocolTest, RequestsThatWouldLeaveTheRootAreRefused) {
  CVekHttpTestServer server(Options());
  ASSERT_GT(server.Port(), 0) << server.Error();
  for (const std::string target :
       {"/update/../outside/secret.txt", "/update/data/../../outside/secret.txt",
        "/update/%2e%2e/outside/secret.txt", "/update//etc/passwd", "/update/data/escape.txt",
        "/update/data/escaped_dir/secret.txt", "/update/data%2F..%2F..%2Foutside%2Fsecret.txt",
        "/update/data\\..\\..\\outside\\secret.txt", "/update/data/%00secret"}) {
    const auto reply = Get(server.Port(), target);
    // nginx refuses a path that climbs above its root as a bad request.
    EXPECT_TRUE(reply.status == 400 || reply.status == 403 || reply.status == 404) << target << " " << reply.status;
    EXPECT_EQ(reply.body.find("secret\n"), std::string::npos) << target;
  }
  // The scripts' parameters are confined the same way.
  for (const std::string file : {"/../outside/secret.txt", "/data/escape.txt", "/data/escaped_dir/secret.txt"}) {
    EXPECT_NE(PostForm(server.Port(), "/update/scripts/GetRemoteFileSize.php", "file=" + file).body, "1;7")
        << file;
  }
  EXPECT_NE(Get(server.Port(), "/update/scripts/GetManifest.php?dir=/../outside/&fileextension=.txt").body.substr(0, 1),
            "1");
  EXPECT_NE(PostForm(server.Port(), "/update/scripts/GetContentListWildcard.php", "dir=/data/escaped_dir/")
                .body.substr(0, 1),
            "1");
  EXPECT_NE(PostForm(server.Port(), "/update/scripts/GetContentListWildcard.php", "dir=/../").body.substr(0, 1),
            "1");
}

TEST_F(HttpTestServerTest, StorageOperationsServeBucketFoldersAndStayInsideTheRoot) {
  CVekHttpTestServer server(Options());
  ASSERT_GT(server.Port(), 0) << server.Error();
  // Bucket "data", folder "sub": data/sub/c.txt.
  const auto info = PostForm(server.Port(), "/update/storage/getFileInformation",
                             "Bucket=data&Folder=sub&Filename=c.txt");
  EXPECT_NE(info.body.find("<FileName>c.txt</FileName><FileLength>4</FileLength>"), std::string::npos) << info.body;
  const auto part = Get(server.Port(), "/update/storage/downloadData?Bucket=data&Folder=sub&Filename=c.txt"
                                       "&StartIndex=1&EndIndex=3");
  EXPECT_NE(part.body.find(">ZWU=</base64Binary>"), std::string::npos) << part.body;  // "ee"
  const auto upload = PostForm(server.Port(), "/update/storage/uploadDataAsBase64EncodedString",
                               "Bucket=data&Folder=new&Filename=u.txt&Base64EncodedString=QUJD");
  EXPECT_NE(upload.body.find(">902fbdd2b1df0c4f70b4a5d23525e932</string>"), std::string::npos) << upload.body;
  EXPECT_EQ(ReadFile(root_ + "/data/new/u.txt"), "ABC");
  // The probe file exists without being in the tree.
  const auto probe = PostForm(server.Port(), "/update/storage/getFileInformation",
                              "Bucket=&Folder=Downloadfiles&Filename=isOnline.txt");
  EXPECT_NE(probe.body.find("<FileLength>60</FileLength>"), std::string::npos) << probe.body;

  for (const std::string form :
       {"Bucket=..&Folder=outside&Filename=secret.txt", "Bucket=data&Folder=../../outside&Filename=secret.txt",
        "Bucket=data&Folder=&Filename=../../outside/secret.txt", "Bucket=data&Folder=escaped_dir&Filename=secret.txt",
        "Bucket=data&Folder=&Filename=escape.txt"}) {
    const auto reply = PostForm(server.Port(), "/update/storage/getMD5ChecksumForFile", form);
    EXPECT_EQ(reply.body.find("dd02c7c2232759874e1c205587017bed"), std::string::npos) << form;  // MD5 of the secret
    EXPECT_TRUE(reply.status == 403 || reply.body.find("></string>") != std::string::npos) << form << reply.body;
  }
  const auto escape = PostForm(server.Port(), "/update/storage/uploadDataAsBase64EncodedString",
                               "Bucket=data&Folder=../..&Filename=planted.txt&Base64EncodedString=QUJD");
  EXPECT_EQ(escape.status, 403);
  EXPECT_FALSE(fs::exists(dir_ / "planted.txt"));
}

TEST_F(HttpTestServerTest, EachFaultSwitchHitsTheFirstMatchingRequestsOnly) {
  CVekHttpTestServer server(Options());
  ASSERT_GT(server.Port(), 0) << server.Error();
  struct Case {
    std::string fault;
    CVekRawEnd end;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"drop", CVekRawEnd::kReset, 0, ""},
      {"nostatus", CVekRawEnd::kClosed, 0, ""},
      {"404", CVekRawEnd::kComplete, 404, "-1"},
      {"420", CVekRawEnd::kComplete, 420, "-1"},
      {"slow", CVekRawEnd::kComplete, 200, "0123456789"},
      {"truncate", CVekRawEnd::kClosed, 200, "01234"},
      {"stall", CVekRawEnd::kTimeout, 200, "01234"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(server.SetFault(c.fault, "data/digits.bin", 2, 20)) << c.fault;
    // Another path is not hit.
    EXPECT_EQ(Get(server.Port(), "/update/data/sub/c.txt").body, "cee\n") << c.fault;
    for (int i = 0; i < 2; ++i) {
      // Only the stalled reply is waited for briefly; the others get the
      // usual bound, so a busy machine cannot turn them into time-outs.
      const auto reply =
          Get(server.Port(), "/update/data/digits.bin", "", c.end == CVekRawEnd::kTimeout ? 1500 : 10000);
      EXPECT_EQ(reply.end, c.end) << c.fault;
      EXPECT_EQ(reply.status, c.status) << c.fault;
      EXPECT_EQ(reply.body, c.body) << c.fault;
      if (c.fault == "truncate" || c.fault == "stall") {
        EXPECT_EQ(reply.headers.at("content-length"), "10") << c.fault;
      }
    }
    // The count is spent: the third request is served normally.
    const auto after = Get(server.Port(), "/update/data/digits.bin");
    EXPECT_EQ(after.status, 200) << c.fault;
    EXPECT_EQ(after.body, "0123456789") << c.fault;
  }
  EXPECT_FALSE(server.SetFault("no-such-fault"));
}

TEST_F(HttpTestServerTest, MalformedListingsAreNoLongerWellFormed) {
  CVekHttpTestServer server(Options());
  ASSERT_GT(server.Port(), 0) << server.Error();
  ASSERT_TRUE(server.SetFault("malformed"));
  // The content listing loses the "../" that closes the listed folder.
  EXPECT_EQ(PostForm(server.Port(), "/update/scripts/GetContentListWildcard.php", "dir=/data/sub/deeper/").body,
            std::string("1;d.txt;4;") + kTime + ";5468c04f57a20d90d990fb067fec259b");
  // The manifest listing gets sizes and times that are no numbers and an
  // incomplete last record.
  EXPECT_EQ(Get(server.Port(), "/update/scripts/GetManifest.php?dir=/data/&fileextension=.xmc").body,
            std::string("1;a.xmc;x6;x") + kTime + ";b.xmc;x11;x" + kTime + ";partial.xmc;12");
  // Other requests are served as usual.
  EXPECT_EQ(Get(server.Port(), "/update/data/digits.bin").body, "0123456789");
  ASSERT_TRUE(server.SetFault("none"));
  EXPECT_EQ(PostForm(server.Port(), "/update/scripts/GetContentListWildcard.php", "dir=/empty/").body, "1;../");
}

TEST_F(HttpTestServerTest, AFaultGivenAtStartHitsTheFirstRequests) {
  CVekHttpTestServerOptions options = Options();
  options.fault = "420";
  options.faultPath = "scripts/*";
  options.faultCount = 1;
  CVekHttpTestServer server(options);
  ASSERT_GT(server.Port(), 0) << server.Error();
  EXPECT_EQ(Get(server.Port(), "/update/data/digits.bin").status, 200);
  EXPECT_EQ(Get(server.Port(), "/update/scripts/isOnline.php").status, 420);
  EXPECT_EQ(Get(server.Port(), "/update/scripts/isOnline.php").body, "1");
}

TEST_P(UpdateServerProtocolTest, StopsCleanlyOnSigterm) {
  CVekHttpTestServer server(Options());
  ASSERT_GT(server.Port(), 0) << server.Error();
  const int port = server.Port();
  EXPECT_TRUE(server.Stop());
  EXPECT_EQ(Get(port, "/update/scripts/isOnline.php").end, CVekRawEnd::kNoConnect);
}

// A TLS client in python3 (from PATH) that trusts only caFile and fetches
// the connection test script; its output is the reply body, or the error.
CVekRunResult FetchOverTls(const std::string& folder, int port, const std::string& caFile) {
  const std::string client = folder + "/tls_client.py";
  WriteFile(client,
            "import socket, ssl, sys\n"
            "context = ssl.create_default_context(cafile=sys.argv[1])\n"
            "raw = socket.create_connection(('127.0.0.1', int(sys.argv[2])))\n"
            "s = context.wrap_socket(raw, server_hostname='127.0.0.1')\n"
            "s.sendall(b'GET /update/scripts/isOnline.php HTTP/1.1\\r\\nHost: x\\r\\n'\n"
            "          b'Connection: close\\r\\n\\r\\n')\n"
            "data = b''\n"
            "while True:\n"
            "    block = s.recv(4096)\n"
            "    if not block:\n"
            "        break\n"
            "    data += block\n"
            "sys.stdout.write(data.decode().split('\\r\\n\\r\\n', 1)[1])\n");
  return RunProgram("/bin/sh", {"-c", "exec python3 \"$0\" \"$1\" \"$2\" 2>&1", client, caFile,
                                std::to_string(port)});
}

TEST_F(HttpTestServerTest, SpeaksTlsWithTheCertificateSignedByTheTestCa) {
  const std::string tls = dir_ / "tls";
  const auto made = RunProgram("/bin/sh", {std::string(VEK_SOURCE_DIR) + "/tests/servers/make_test_ca.sh", tls});
  ASSERT_EQ(made.status, 0) << made.err;

  CVekHttpTestServerOptions options = Options();
  options.tlsCert = tls + "/server.pem";
  options.tlsKey = tls + "/server.key";
  CVekHttpTestServer server(options);
  ASSERT_GT(server.Port(), 0) << server.Error();
  const auto ok = FetchOverTls(dir_.Path(), server.Port(), tls + "/ca.pem");
  EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
  EXPECT_EQ(ok.out, "1");
  // A plain-text request gets no HTTP reply from the TLS port.
  EXPECT_EQ(Get(server.Port(), "/update/scripts/isOnline.php", "", 3000).status, 0);

  // The stranger's certificate is not signed by the CA: the client refuses it.
  options.tlsCert = tls + "/stranger.pem";
  options.tlsKey = tls + "/stranger.key";
  CVekHttpTestServer stranger(options);
  ASSERT_GT(stranger.Port(), 0) << stranger.Error();
  const auto refused = FetchOverTls(dir_.Path(), stranger.Port(), tls + "/ca.pem");
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.out.find("CERTIFICATE_VERIFY_FAILED"), std::string::npos) << refused.out;
}

}  // namespace
}  // namespace vek::test

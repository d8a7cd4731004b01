// The update server as deployed (server/deploy/: the PHP scripts on Apache
// and on nginx with php-fpm), against hostile requests: paths that would
// leave the data root (directly, encoded or through a link), hidden names and
// scripts/, folders deeper than the client reads, uploads with names the web
// server could run, into folders that take no uploads, beyond the size limit
// or cut off half-way, and files that a browser would run. Each is refused
// with the protocol's failure answer; nothing outside the root is read,
// nothing but what was allowed is written anywhere, and every file is served
// as data. Also the content listing's checksum cache: it answers only for
// unchanged files, and a damaged or foreign cache is never trusted.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <cryptopp/md5.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "http/VekHTTPReplyParser.h"
#include "http/VekHTTPTypes.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/TestEnvironment.h"

namespace vek::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSecret = "top secret content\n";
constexpr const char* kBoundary = "----vekboundary51c2";
// What no file of the tree hashes to: an entry of the checksum cache that
// carries it shows that the cache answered.
constexpr const char* kPlanted = "0123456789abcdef0123456789abcdef";

// Every path below folder (links not followed), relative to it.
std::set<std::string> Snapshot(const std::string& folder) {
  std::set<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    paths.insert(fs::relative(entry.path(), folder).string());
  }
  return paths;
}

std::string Md5(const std::string& data) {
  CryptoPP::Weak::MD5 md5;
  CryptoPP::byte digest[CryptoPP::Weak::MD5::DIGESTSIZE];
  md5.CalculateDigest(digest, reinterpret_cast<const CryptoPP::byte*>(data.data()), data.size());
  static const char* hex = "0123456789abcdef";
  std::string text;
  for (const CryptoPP::byte b : digest) {
    text += hex[b >> 4];
    text += hex[b & 15];
  }
  return text;
}

std::string Multipart(const std::vector<std::pair<std::string, std::string>>& fields, const std::string& fileName,
                      const std::string& content) {
  std::string body;
  for (const auto& [name, value] : fields) {
    body += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
            value + "\r\n";
  }
  body += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
          fileName + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n";
  return body + "--" + kBoundary + "--\r\n";
}

std::string UploadRequest(const std::string& script, const std::string& body, size_t announced) {
  return "POST /update/scripts/" + script + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
         "Content-Type: multipart/form-data; boundary=" + kBoundary + "\r\nContent-Length: " +
         std::to_string(announced) + "\r\n\r\n" + body;
}

// Sends request, closes the sending side (a client that went away half-way)
// and returns whatever arrives until the server closes.
std::string SendAndHangUp(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string got;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    ::shutdown(fd, SHUT_WR);
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 30000) <= 0) break;
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return got;
}

// "incoming/d/d/...": a folder path of `parts` parts below the data root.
std::string Deep(int parts) {
  std::string path = "incoming";
  for (int i = 1; i < parts; ++i) path += "/d";
  return path;
}

// Waits for the next second of the wall clock (at most one second): a file
// written before is then older than any request that follows, which the
// checksum cache demands of the files it keeps.
void WaitForTheNextSecond() {
  const std::time_t now = std::time(nullptr);
  while (std::time(nullptr) == now) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// The checksum cache's file: a line "vek-checksums 1 <MD5 of the rest>",
// then a JSON object of path -> [size, mtime, ctime, inode, MD5].
struct CVekCacheFile {
  static nlohmann::json Read(const std::string& path) {
    const std::string text = ReadFile(path);
    const size_t newline = text.find('\n');
    if (newline == std::string::npos) return nullptr;
    const std::string body = text.substr(newline + 1);
    if (text.substr(0, newline) != "vek-checksums 1 " + Md5(body)) return nullptr;
    return nlohmann::json::parse(body, nullptr, false);
  }
  static void Write(const std::string& path, const nlohmann::json& entries) {
    const std::string body = entries.dump();
    WriteFile(path, "vek-checksums 1 " + Md5(body) + "\n" + body);
  }
  // The entry a file has now, with checksum.
  static nlohmann::json EntryOf(const std::string& file, const std::string& checksum) {
    struct stat st{};
    EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
    return nlohmann::json::array({st.st_size, st.st_mtime, st.st_ctime, st.st_ino, checksum});
  }
};

// The tree: data/a.xmc; incoming/ (an upload folder); data/link.xmc and
// data/linked_dir: links to outside/ beside the root, which holds the
// secret; hidden names (.git/config, .private/p.xmc, data/.hidden.xmc,
// data/.sub/x.txt) and scripts/ (as deployed, the scripts lie in the data
// root), each with content of its own. The settings name scripts/ and
// .private as upload folders too: neither ever takes a file.
class UpdateServerScriptsTest : public ::testing::TestWithParam<CVekServerKind> {
 protected:
  void SetUp() override {
    const std::string missing = CVekHttpTestServer::Missing(GetParam());
    if (!missing.empty()) GTEST_SKIP() << missing;
    root_ = dir_ / "root";
    fs::create_directories(root_ + "/data");
    fs::create_directories(root_ + "/incoming");
    fs::create_directories(dir_ / "outside");
    WriteFile(root_ + "/data/a.xmc", "manifest\n");
    WriteFile(dir_ / "outside/secret.xmc", kSecret);
    fs::create_symlink(dir_ / "outside/secret.xmc", root_ + "/data/link.xmc");
    fs::create_directory_symlink(dir_ / "outside", root_ + "/data/linked_dir");
    for (const auto& [path, content] : Hidden()) {
      fs::create_directories(fs::path(root_ + "/" + path).parent_path());
      WriteFile(root_ + "/" + path, content);
    }
    server_ = Start(Options());
    ASSERT_GT(server_->Port(), 0) << server_->Error();
    before_ = Snapshot(dir_.Path());
  }

  // Paths below the root that are never listed, answered or served, with
  // their content.
  static std::vector<std::pair<std::string, std::string>> Hidden() {
    return {{".git/config", "[core] hidden git\n"},
            {".private/p.xmc", "hidden private manifest\n"},
            {"data/.hidden.xmc", "hidden manifest\n"},
            {"data/.sub/x.txt", "hidden folder's file\n"},
            {"scripts/VekServer.inc.php", "<?php // the shared script code\n"},
            {"scripts/inside.xmc", "a manifest among the scripts\n"}};
  }

  CVekHttpTestServerOptions Options() const {
    CVekHttpTestServerOptions options;
    options.kind = GetParam();
    options.root = root_;
    options.rootPath = "update/";
    options.uploadFolders = "incoming,scripts,.private";
    options.uploadMaxBytes = 4096;
    return options;
  }
  static std::unique_ptr<CVekHttpTestServer> Start(const CVekHttpTestServerOptions& options) {
    return std::make_unique<CVekHttpTestServer>(options);
  }

  CVekRawHttpReply Get(const std::string& target, const std::string& headers = "", int port = 0) {
    return RawHttpExchange(port != 0 ? port : server_->Port(),
                           "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers + "\r\n");
  }
  CVekRawHttpReply Post(const std::string& script, const std::string& form, int port = 0) {
    return RawHttpExchange(port != 0 ? port : server_->Port(),
                           "POST /update/scripts/" + script +
                               " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                               "Content-Type: application/x-www-form-urlencoded\r\n"
                               "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form);
  }
  // A script call: GetManifest.php takes a query string, the others a form.
  CVekRawHttpReply Call(const std::string& script, const std::string& params, int port = 0) {
    return script == "GetManifest.php" ? Get("/update/scripts/" + script + "?" + params, "", port)
                                       : Post(script, params, port);
  }
  CVekRawHttpReply Upload(const std::string& script, const std::vector<std::pair<std::string, std::string>>& fields,
                          const std::string& fileName, const std::string& content, int port = 0) {
    const std::string body = Multipart(fields, fileName, content);
    return RawHttpExchange(port != 0 ? port : server_->Port(), UploadRequest(script, body, body.size()));
  }
  std::string Listing(const std::string& dir) { return Post("GetContentListWildcard.php", "dir=" + dir).body; }

  CVekTempDir dir_;
  std::string root_;
  std::unique_ptr<CVekHttpTestServer> server_;
  std::set<std::string> before_;
};

INSTANTIATE_TEST_SUITE_P(Servers, UpdateServerScriptsTest,
                         ::testing::Values(CVekServerKind::kApache, CVekServerKind::kNginx),
                         [](const auto& info) { return CVekHttpTestServer::KindName(info.param); });

TEST_P(UpdateServerScriptsTest, PathsThatLeaveTheRootAreRefusedAndNothingOutsideIsRead) {
  struct Case {
    std::string script;
    std::string params;  // query string (GET) or form (POST)
  };
  const std::vector<Case> cases = {
      {"GetManifest.php", "dir=../../etc&fileextension="},
      {"GetManifest.php", "dir=//etc&fileextension="},
      {"GetManifest.php", "dir=%2e%2e%2f%2e%2e%2foutside&fileextension=.xmc"},
      {"GetManifest.php", "dir=data%2f..%2f..%2foutside&fileextension=.xmc"},
      {"GetManifest.php", "dir=data/linked_dir&fileextension=.xmc"},
      {"GetManifest.php", "dir=C:%5cWindows&fileextension="},
      {"GetManifest.php", "dir=data%00&fileextension=.xmc"},
      {"GetRemoteFileSize.php", "file=../outside/secret.xmc"},
      {"GetRemoteFileSize.php", "file=%2e%2e/outside/secret.xmc"},
      {"GetRemoteFileSize.php", "file=/etc/passwd"},
      {"GetRemoteFileSize.php", "file=data/link.xmc"},
      {"GetRemoteFileSize.php", "file=data/linked_dir/secret.xmc"},
      {"GetRemoteFileSize.php", "file=data%5c..%5c..%5coutside%5csecret.xmc"},
      {"GetContentListWildcard.php", "dir=../../etc/"},
      {"GetContentListWildcard.php", "dir=/data/linked_dir/"},
      {"GetContentListWildcard.php", "dir=%2e%2e/"},
      {"Create_Directory.php", "destination=../made"},
      {"Create_Directory.php", "destination=%2e%2e%2fmade"},
      {"Create_Directory.php", "destination=data/linked_dir/made"},
      {"Create_Directory.php", "destination=data/made"},  // no upload folder
      {"Create_Directory.php", "destination=incoming/.hidden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script + "?" + c.params);
    const auto reply = Call(c.script, c.params);
    EXPECT_EQ(reply.end, CVekRawEnd::kComplete);
    EXPECT_EQ(reply.body, "-1");
  }
  // The tree's own listings leave out what the links lead to.
  EXPECT_EQ(Get("/update/scripts/GetManifest.php?dir=data&fileextension=.xmc").body.substr(0, 12), "1;a.xmc;9;17");
  EXPECT_EQ(Get("/update/scripts/GetManifest.php?dir=data&fileextension=.xmc").body.find("link"), std::string::npos);
  const std::string content = Listing("/");
  EXPECT_EQ(content.rfind("1;", 0), 0u) << content;
  EXPECT_EQ(content.find("link"), std::string::npos) << content;
  EXPECT_EQ(content.find("secret"), std::string::npos) << content;
  // And the web server serves no file through them.
  for (const std::string target : {"/update/data/link.xmc", "/update/data/linked_dir/secret.xmc",
                                   "/update/%2e%2e/outside/secret.xmc", "/update/data/%2e%2e/%2e%2e/outside/secret.xmc",
                                   "/update/scripts/VekServer.inc.php", "/update/scripts/settings.ini"}) {
    const auto reply = Get(target);
    EXPECT_NE(reply.status, 200) << target;
    EXPECT_EQ(reply.body.find(kSecret), std::string::npos) << target;
    EXPECT_EQ(reply.body.find("<?php"), std::string::npos) << target;
  }
  EXPECT_EQ(Snapshot(dir_.Path()), before_);
  // The scripts tell a link leading out by themselves, without running into
  // PHP's open_basedir (whose warnings would only fill the logs).
  EXPECT_EQ(server_->ErrorLog().find("PHP Warning"), std::string::npos) << server_->ErrorLog();
}

TEST_P(UpdateServerScriptsTest, HiddenNamesAndTheScriptsFolderAreNeitherListedNorAnswered) {
  struct Case {
    std::string script;
    std::string params;
  };
  const std::vector<Case> cases = {
      {"GetManifest.php", "dir=.private&fileextension="},
      {"GetManifest.php", "dir=/.git/&fileextension="},
      {"GetManifest.php", "dir=data/.sub&fileextension=.txt"},
      {"GetManifest.php", "dir=data/./.sub&fileextension="},
      {"GetManifest.php", "dir=scripts&fileextension="},
      {"GetManifest.php", "dir=%2fScripts%2f&fileextension=.php"},
      {"GetContentListWildcard.php", "dir=/.git/"},
      {"GetContentListWildcard.php", "dir=.git"},
      {"GetContentListWildcard.php", "dir=/.private/*.xmc"},
      {"GetContentListWildcard.php", "dir=/data/.sub/"},
      {"GetContentListWildcard.php", "dir=/scripts/"},
      {"GetRemoteFileSize.php", "file=.git/config"},
      {"GetRemoteFileSize.php", "file=/data/.hidden.xmc"},
      {"GetRemoteFileSize.php", "file=data%5c.sub%5cx.txt"},
      {"GetRemoteFileSize.php", "file=.private/p.xmc"},
      {"GetRemoteFileSize.php", "file=scripts/VekServer.inc.php"},
      {"GetRemoteFileSize.php", "file=//scripts/inside.xmc"},
      {"Create_Directory.php", "destination=.private/made"},  // named in the settings, yet hidden
      {"Create_Directory.php", "destination=scripts/made"},   // named in the settings, yet scripts/
      {"Create_Directory.php", "destination=incoming/.made"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script + "?" + c.params);
    const auto reply = Call(c.script, c.params);
    EXPECT_EQ(reply.end, CVekRawEnd::kComplete);
    EXPECT_EQ(reply.body, "-1");
  }
  for (const std::string destination : {".private/", "scripts/", "incoming/.cache/", "/.git/"}) {
    EXPECT_EQ(Upload("upload_post.php", {{"destination", destination}}, "planted.txt", "x").body, "-3") << destination;
  }
  // The listings leave every hidden entry and scripts/ out.
  EXPECT_EQ(Get("/update/scripts/GetManifest.php?dir=data&fileextension=").body, Get("/update/scripts/GetManifest.php?dir=data&fileextension=.xmc").body);
  for (const std::string& listing : {Get("/update/scripts/GetManifest.php?dir=/&fileextension=").body, Listing("/"),
                                    Listing("/*.xmc"), Listing("/data/")}) {
    EXPECT_EQ(listing.rfind("1", 0), 0u) << listing;
    for (const std::string name : {".git", ".private", ".hidden", ".sub", "scripts", "inside", "VekServer"}) {
      EXPECT_EQ(listing.find(name), std::string::npos) << name << " in " << listing;
    }
  }
  // The web server serves none of them, however the name is written.
  for (const std::string target :
       {"/update/.git/config", "/update/%2egit/config", "/update/.private/p.xmc", "/update/data/.hidden.xmc",
        "/update/data/%2Ehidden.xmc", "/update/data/.sub/x.txt", "/update/data//.sub/x.txt",
        "/update/scripts/VekServer.inc.php", "/update/scripts/inside.xmc", "/update/scripts/"}) {
    const auto reply = Get(target);
    EXPECT_EQ(reply.end, CVekRawEnd::kComplete) << target;
    EXPECT_TRUE(reply.status == 403 || reply.status == 404) << target << " " << reply.status;
    for (const auto& [path, content] : Hidden()) EXPECT_EQ(reply.body.find(content), std::string::npos) << target;
  }
  // What is not hidden is answered and served as ever.
  EXPECT_EQ(Post("GetRemoteFileSize.php", "file=data/a.xmc").body, "1;9");
  EXPECT_EQ(Get("/update/data/a.xmc").body, "manifest\n");
  EXPECT_EQ(Snapshot(dir_.Path()), before_);
}

TEST_P(UpdateServerScriptsTest, FilesAreServedAsDataThatNoBrowserRuns) {
  const std::string page = "<html><script>alert('page')</script></html>\n";
  const std::string image = "<svg xmlns=\"http://www.w3.org/2000/svg\" onload=\"alert('image')\"/>\n";
  WriteFile(root_ + "/data/report.html", page);
  WriteFile(root_ + "/data/page.htm", page);
  WriteFile(root_ + "/data/image.svg", image);
  WriteFile(root_ + "/data/include.shtml", "<!--#exec cmd=\"id\" -->\n");
  server_->TreeChanged();
  // What any client can upload into the log folder.
  EXPECT_EQ(Upload("upload_post.php", {{"destination", "incoming/"}}, "report.html", page).body, "1;");
  EXPECT_EQ(Upload("upload_post_simple.php", {{"destination", "incoming/"}, {"rename", "image.svg"}}, "x.txt", image)
                .body,
            "1;");
  struct Case {
    std::string path;
    std::string content;
  };
  const std::vector<Case> cases = {
      {"incoming/report.html", page},        {"incoming/image.svg", image}, {"data/report.html", page},
      {"data/page.htm", page},               {"data/image.svg", image},
      {"data/include.shtml", "<!--#exec cmd=\"id\" -->\n"}, {"data/a.xmc", "manifest\n"},
  };
  for (const auto& c : cases) {
    for (const std::string range : {"", "Range: bytes=1-\r\n"}) {
      SCOPED_TRACE(c.path + (range.empty() ? "" : " ranged"));
      auto reply = Get("/update/" + c.path, range);
      EXPECT_EQ(reply.status, range.empty() ? 200 : 206);
      EXPECT_EQ(reply.body, range.empty() ? c.content : c.content.substr(1));
      EXPECT_EQ(reply.headers["content-type"], "application/octet-stream");
      EXPECT_EQ(reply.headers["x-content-type-options"], "nosniff");
      EXPECT_EQ(reply.headers["content-security-policy"], "sandbox");
    }
  }
  // The scripts answer plain text, as ever.
  EXPECT_EQ(Get("/update/scripts/isOnline.php").headers["content-type"], "text/plain; charset=utf-8");
}

TEST_P(UpdateServerScriptsTest, FoldersNestNoDeeperThanTheClientReads) {
  const int levels = vek::http::kMaxFolderDepth;  // the listed folder counted as the first
  // A folder the client can still read in a listing of the whole tree, and
  // a file in it, are made; anything deeper is refused.
  EXPECT_EQ(Post("Create_Directory.php", "destination=" + Deep(levels - 1)).body, "1;");
  EXPECT_EQ(Upload("upload_post.php", {{"destination", Deep(levels - 1)}}, "deepest.txt", "deep").body, "1;");
  EXPECT_EQ(Post("GetRemoteFileSize.php", "file=" + Deep(levels - 1) + "/deepest.txt").body, "1;4");
  struct Case {
    const char* what;
    std::string script;
    std::string destination;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"one level deeper", "Create_Directory.php", Deep(levels), "-1"},
      {"two hundred levels", "Create_Directory.php", Deep(200), "-1"},
      {"an upload one level deeper", "upload_post.php", Deep(levels), "-3"},
      {"an upload two hundred levels deep", "upload_post_simple.php", Deep(200), "-3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto reply = c.script == "Create_Directory.php"
                           ? Post(c.script, "destination=" + c.destination)
                           : Upload(c.script, {{"destination", c.destination}}, "deeper.txt", "x");
    EXPECT_EQ(reply.body, c.answer);
  }
  EXPECT_FALSE(fs::exists(root_ + "/" + Deep(levels)));

  // A tree made deeper by hand is listed as far as the client reads it.
  fs::create_directories(root_ + "/" + Deep(levels + 2));
  WriteFile(root_ + "/" + Deep(levels + 2) + "/beyond.txt", "beyond");
  server_->TreeChanged();
  const std::string listing = Listing("/");
  std::vector<syncfolder> folders;
  ASSERT_TRUE(vek::http::ParseContentListing(listing, "/", folders)) << listing.substr(0, 200);
  EXPECT_NE(listing.find("deepest.txt"), std::string::npos);
  EXPECT_EQ(listing.find("beyond.txt"), std::string::npos);
  size_t deepest = 0;
  for (const auto& folder : folders) deepest = std::max(deepest, folder.name.size());
  EXPECT_EQ(deepest, ("../" + Deep(levels - 1) + "/").size());
}

TEST_P(UpdateServerScriptsTest, UploadsGoOnlyIntoUploadFoldersUnderHarmlessNames) {
  struct Case {
    const char* what;
    std::string script;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string fileName;
    size_t size;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"a PHP name", "upload_post.php", {{"destination", "incoming/"}}, "x.php", 10, "-2"},
      {"a PHP name inside the name", "upload_post.php", {{"destination", "incoming/"}}, "x.php.txt", 10, "-2"},
      {"a PHP name by rename", "upload_post_simple.php", {{"destination", "incoming/"}, {"rename", "y.phtml"}},
       "y.txt", 10, "-2"},
      {"a server configuration file", "upload_post.php", {{"destination", "incoming/"}}, ".htaccess", 10, "-2"},
      {"a rename out of the folder", "upload_post_simple.php",
       {{"destination", "incoming/"}, {"rename", "../data/a.xmc"}}, "z.txt", 10, "-2"},
      {"a folder that takes no uploads", "upload_post.php", {{"destination", "data/"}}, "z.txt", 10, "-3"},
      {"the scripts folder", "upload_post.php", {{"destination", "scripts/"}}, "z.txt", 10, "-3"},
      {"a destination outside the root", "upload_post.php", {{"destination", "../outside/"}}, "z.txt", 10, "-3"},
      {"an absolute destination", "upload_post.php", {{"destination", "//tmp/"}}, "z.txt", 10, "-3"},
      {"an encoded climb", "upload_post.php", {{"destination", "incoming/../../outside"}}, "z.txt", 10, "-3"},
      {"a link leading out", "upload_post.php", {{"destination", "data/linked_dir/"}}, "z.txt", 10, "-3"},
      {"an oversized file", "upload_post.php", {{"destination", "incoming/"}}, "big.txt", 5000, "-5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto reply = Upload(c.script, c.fields, c.fileName, std::string(c.size, 'x'));
    EXPECT_EQ(reply.end, CVekRawEnd::kComplete);
    EXPECT_EQ(reply.body, c.answer);
  }
  EXPECT_EQ(Snapshot(dir_.Path()), before_);

  // A body cut off half-way stores nothing, not even a temporary file.
  const std::string body = Multipart({{"destination", "incoming/"}}, "half.txt", std::string(3000, 'h'));
  const std::string answer = SendAndHangUp(server_->Port(), UploadRequest("upload_post.php", body.substr(0, 1500),
                                                                          body.size()));
  EXPECT_EQ(answer.find("\r\n\r\n1;"), std::string::npos) << answer;
  EXPECT_EQ(Snapshot(dir_.Path()), before_);

  // What is allowed lands, replaces its earlier copy, and is served as data,
  // never run.
  const std::string code = "<?php echo 'ran'; ?>";
  EXPECT_EQ(Upload("upload_post.php", {{"destination", "incoming/sub/"}}, "C:\\logs\\run.txt", "first").body, "1;");
  EXPECT_EQ(Upload("upload_post.php", {{"destination", "incoming/sub/"}}, "run.txt", code).body, "1;");
  EXPECT_EQ(ReadFile(root_ + "/incoming/sub/run.txt"), code);
  // A PHP file an administrator left in the tree is served as it is, too.
  WriteFile(root_ + "/incoming/left.php", code);
  server_->TreeChanged();
  const auto served = Get("/update/incoming/left.php");
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, code);
  EXPECT_EQ(Get("/update/incoming/sub/run.txt").body, code);
  std::set<std::string> expected = before_;
  expected.insert({"root/incoming/sub", "root/incoming/sub/run.txt", "root/incoming/left.php"});
  EXPECT_EQ(Snapshot(dir_.Path()), expected);
}

TEST_P(UpdateServerScriptsTest, WithoutNamedUploadFoldersNothingIsWritten) {
  for (const std::string folders : {"", "/", ".", " , / , ."}) {
    SCOPED_TRACE("upload_folders = \"" + folders + "\"");
    CVekHttpTestServerOptions options = Options();
    options.uploadFolders = folders;
    const auto server = Start(options);
    ASSERT_GT(server->Port(), 0) << server->Error();
    const int port = server->Port();
    EXPECT_EQ(Post("Create_Directory.php", "destination=incoming/made", port).body, "-1");
    EXPECT_EQ(Post("Create_Directory.php", "destination=made", port).body, "-1");
    for (const std::string destination : {"incoming/", "/", "", "data/new/"}) {
      EXPECT_EQ(Upload("upload_post.php", {{"destination", destination}}, "z.txt", "z", port).body, "-3")
          << destination;
    }
    // Reading is not affected.
    EXPECT_EQ(Post("GetRemoteFileSize.php", "file=data/a.xmc", port).body, "1;9");
  }
  EXPECT_EQ(Snapshot(dir_.Path()), before_);
}

TEST_P(UpdateServerScriptsTest, TheChecksumCacheAnswersOnlyForUnchangedFiles) {
  const std::string file = root_ + "/data/a.xmc";
  const std::string cache = server_->ChecksumCachePath();
  WaitForTheNextSecond();
  const std::string expected = "1;a.xmc;9;";
  EXPECT_NE(Listing("/data/").find(Md5("manifest\n")), std::string::npos);
  // The listing kept the file's checksum, keyed by what the file is now.
  const nlohmann::json kept = CVekCacheFile::Read(cache);
  ASSERT_TRUE(kept.is_object()) << ReadFile(cache);
  EXPECT_EQ(kept.value("data/a.xmc", nlohmann::json()), CVekCacheFile::EntryOf(file, Md5("manifest\n")));

  // While the file is what the entry says, the entry answers.
  CVekCacheFile::Write(cache, {{"data/a.xmc", CVekCacheFile::EntryOf(file, kPlanted)}});
  EXPECT_NE(Listing("/data/").find(kPlanted), std::string::npos);

  // Changes that keep the size and the modification time still count.
  struct stat before{};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  const timespec times[2] = {before.st_mtim, before.st_mtim};
  struct Case {
    const char* what;
    std::string content;
    bool rename;  // replaced through a new file renamed over it, else rewritten in place
  };
  const std::vector<Case> cases = {
      {"rewritten in place, its time restored", "MANIFEST\n", false},
      {"replaced through a rename, its time restored", "manifest2", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CVekCacheFile::Write(cache, {{"data/a.xmc", CVekCacheFile::EntryOf(file, kPlanted)}});
    const std::string written = c.rename ? root_ + "/data/new.tmp" : file;
    WriteFile(written, c.content);
    ASSERT_EQ(::utimensat(AT_FDCWD, written.c_str(), times, 0), 0);
    if (c.rename) fs::rename(written, file);
    server_->TreeChanged();
    const std::string listing = Listing("/data/");
    EXPECT_EQ(listing.rfind(expected + std::to_string(before.st_mtime) + ";" + Md5(c.content), 0), 0u) << listing;
    EXPECT_EQ(listing.find(kPlanted), std::string::npos) << listing;
  }
}

TEST_P(UpdateServerScriptsTest, ADamagedOrForeignChecksumCacheIsNeverTrusted) {
  const std::string file = root_ + "/data/a.xmc";
  const std::string cache = server_->ChecksumCachePath();
  WaitForTheNextSecond();
  const nlohmann::json entry = CVekCacheFile::EntryOf(file, kPlanted);
  auto differing = [&](size_t field) {
    nlohmann::json changed = entry;
    changed[field] = changed[field].get<long long>() + 1;
    return nlohmann::json{{"data/a.xmc", changed}};
  };
  const nlohmann::json good = {{"data/a.xmc", entry}};
  const std::string body = good.dump();
  struct Case {
    const char* what;
    std::string text;  // the cache file's content
  };
  const std::vector<Case> cases = {
      {"another size", "vek-checksums 1 " + Md5(differing(0).dump()) + "\n" + differing(0).dump()},
      {"another modification time", "vek-checksums 1 " + Md5(differing(1).dump()) + "\n" + differing(1).dump()},
      {"another change time", "vek-checksums 1 " + Md5(differing(2).dump()) + "\n" + differing(2).dump()},
      {"another inode", "vek-checksums 1 " + Md5(differing(3).dump()) + "\n" + differing(3).dump()},
      {"a checksum line that does not match", "vek-checksums 1 " + Md5(body + " ") + "\n" + body},
      {"cut off", ("vek-checksums 1 " + Md5(body) + "\n" + body).substr(0, 60)},
      {"another version", "vek-checksums 2 " + Md5(body) + "\n" + body},
      {"no checksum line", body},
      {"garbage", std::string(5000, '\xff')},
      {"empty", ""},
      {"an entry that is no MD5", [&] {
         nlohmann::json bad = good;
         bad["data/a.xmc"][4] = "<script>alert(1)</script>";
         return "vek-checksums 1 " + Md5(bad.dump()) + "\n" + bad.dump();
       }()},
      {"an entry of the wrong shape", [&] {
         const nlohmann::json bad = {{"data/a.xmc", {{"size", 9}, {"md5", kPlanted}}}};
         return "vek-checksums 1 " + Md5(bad.dump()) + "\n" + bad.dump();
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(cache, c.text);
    const std::string listing = Listing("/data/");
    EXPECT_NE(listing.find(";" + Md5("manifest\n") + ";"), std::string::npos) << listing;
    EXPECT_EQ(listing.find(kPlanted), std::string::npos) << listing;
    EXPECT_EQ(listing.find("<script>"), std::string::npos) << listing;
    // The damaged cache is replaced by a sound one.
    EXPECT_EQ(CVekCacheFile::Read(cache).value("data/a.xmc", nlohmann::json()),
              CVekCacheFile::EntryOf(file, Md5("manifest\n")));
  }
}

TEST_P(UpdateServerScriptsTest, TheChecksumCacheIsBoundedAndForgetsRemovedFiles) {
  for (int i = 0; i < 6; ++i) WriteFile(root_ + "/data/f" + std::to_string(i) + ".txt", std::to_string(i));
  CVekHttpTestServerOptions options = Options();
  options.checksumCacheEntries = 3;
  const auto bounded = Start(options);
  ASSERT_GT(bounded->Port(), 0) << bounded->Error();
  server_->TreeChanged();
  WaitForTheNextSecond();
  EXPECT_NE(Post("GetContentListWildcard.php", "dir=/data/", bounded->Port()).body.find("f5.txt"), std::string::npos);
  EXPECT_EQ(CVekCacheFile::Read(bounded->ChecksumCachePath()).size(), 3u);

  // Without a bound that small: every file is kept; a removed file is
  // forgotten by the next listing of its folder, but not by a listing that
  // selects other files only.
  const std::string cache = server_->ChecksumCachePath();
  EXPECT_NE(Listing("/").find("f5.txt"), std::string::npos);
  EXPECT_EQ(CVekCacheFile::Read(cache).size(), 7u);  // a.xmc and f0..f5
  fs::remove(root_ + "/data/f0.txt");
  EXPECT_NE(Listing("/data/*.xmc").find("a.xmc"), std::string::npos);
  EXPECT_TRUE(CVekCacheFile::Read(cache).contains("data/f0.txt"));
  EXPECT_EQ(Listing("/data/").find("f0.txt"), std::string::npos);
  const nlohmann::json left = CVekCacheFile::Read(cache);
  EXPECT_FALSE(left.contains("data/f0.txt"));
  EXPECT_EQ(left.size(), 6u);
}

}  // namespace
}  // namespace vek::test

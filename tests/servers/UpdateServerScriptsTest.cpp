// The update server's PHP scripts run by Apache, against hostile requests:
// paths that would leave the data root (directly, encoded or through a
// link), uploads with names the web server could run, into folders that take
// no uploads, beyond the size limit or cut off half-way. Each is refused with
// the protocol's failure answer; nothing outside the root is read, and
// nothing but what was allowed is written anywhere.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/HttpTestServer.h"
#include "tests/support/TestEnvironment.h"

namespace vek::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSecret = "top secret content\n";
constexpr const char* kBoundary = "----vekboundary51c2";

// Every path below folder (links not followed), relative to it.
std::set<std::string> Snapshot(const std::string& folder) {
  std::set<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    paths.insert(fs::relative(entry.path(), folder).string());
  }
  return paths;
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

// The tree: data/a.xmc; incoming/ (the only upload folder); data/link.xmc
// and data/linked_dir: links to outside/ beside the root, which holds the
// secret.
class UpdateServerScriptsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_ / "root";
    fs::create_directories(root_ + "/data");
    fs::create_directories(root_ + "/incoming");
    fs::create_directories(dir_ / "outside");
    WriteFile(root_ + "/data/a.xmc", "manifest\n");
    WriteFile(dir_ / "outside/secret.xmc", kSecret);
    fs::create_symlink(dir_ / "outside/secret.xmc", root_ + "/data/link.xmc");
    fs::create_directory_symlink(dir_ / "outside", root_ + "/data/linked_dir");
    CVekHttpTestServerOptions options;
    options.apache = true;
    options.root = root_;
    options.rootPath = "update/";
    options.uploadFolders = "incoming";
    options.uploadMaxBytes = 4096;
    server_ = std::make_unique<CVekHttpTestServer>(options);
    ASSERT_GT(server_->Port(), 0) << server_->Error();
    before_ = Snapshot(dir_.Path());
  }

  CVekRawHttpReply Get(const std::string& target) {
    return RawHttpExchange(server_->Port(), "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  }
  CVekRawHttpReply Post(const std::string& script, const std::string& form) {
    return RawHttpExchange(server_->Port(), "POST /update/scripts/" + script +
                                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                                "Content-Type: application/x-www-form-urlencoded\r\n"
                                                "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form);
  }
  CVekRawHttpReply Upload(const std::string& script, const std::vector<std::pair<std::string, std::string>>& fields,
                          const std::string& fileName, const std::string& content) {
    const std::string body = Multipart(fields, fileName, content);
    return RawHttpExchange(server_->Port(), UploadRequest(script, body, body.size()));
  }

  CVekTempDir dir_;
  std::string root_;
  std::unique_ptr<CVekHttpTestServer> server_;
  std::set<std::string> before_;
};

TEST_F(UpdateServerScriptsTest, PathsThatLeaveTheRootAreRefusedAndNothingOutsideIsRead) {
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
    const auto reply = c.script == "GetManifest.php" ? Get("/update/scripts/" + c.script + "?" + c.params)
                                                     : Post(c.script, c.params);
    EXPECT_EQ(reply.end, CVekRawEnd::kComplete);
    EXPECT_EQ(reply.body, "-1");
  }
  // The tree's own listings leave out what the links lead to.
  EXPECT_EQ(Get("/update/scripts/GetManifest.php?dir=data&fileextension=.xmc").body.substr(0, 12), "1;a.xmc;9;17");
  EXPECT_EQ(Get("/update/scripts/GetManifest.php?dir=data&fileextension=.xmc").body.find("link"), std::string::npos);
  const auto content = Post("GetContentListWildcard.php", "dir=/");
  EXPECT_EQ(content.body.rfind("1;", 0), 0u) << content.body;
  EXPECT_EQ(content.body.find("link"), std::string::npos) << content.body;
  EXPECT_EQ(content.body.find("secret"), std::string::npos) << content.body;
  EXPECT_EQ(content.body.find("scripts"), std::string::npos) << content.body;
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
}

TEST_F(UpdateServerScriptsTest, UploadsGoOnlyIntoUploadFoldersUnderHarmlessNames) {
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
  const auto served = Get("/update/incoming/left.php");
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, code);
  EXPECT_EQ(Get("/update/incoming/sub/run.txt").body, code);
  std::set<std::string> expected = before_;
  expected.insert({"root/incoming/sub", "root/incoming/sub/run.txt", "root/incoming/left.php"});
  EXPECT_EQ(Snapshot(dir_.Path()), expected);
}

}  // namespace
}  // namespace vek::test

// vekupdate http against the reference HTTP server through real sockets:
// the server's fixed port 80 is mapped to its free test port with
// --connect-to, as an administrator would try a server on a test port.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/HttpTestServer.h"
#include "tests/support/ProxyTestServers.h"
#include "tests/support/TestEnvironment.h"

namespace {

namespace fs = std::filesystem;
using vek::test::CVekHttpTestServer;
using vek::test::CVekHttpTestServerOptions;
using vek::test::CVekRunResult;
using vek::test::RunTool;

constexpr const char* kHost = "updates.vek.test";

class HttpCommandTest : public ::testing::Test {
 protected:
  // Each test gets a fresh tree. The sizes 3 and 5 and the MD5 the tests expect are those of these
  // contents: a.xmc "aaa", readme.txt "hello" and sub/c.txt "abc".
  void SetUp() override {
    // `root_` is kept as a std::string so later lines can append subpaths with `+`.
    root_ = dir_ / "root";
    fs::create_directories(root_ + "/data/sub");
    vek::test::WriteFile(root_ + "/data/a.xmc", "aaa");
    vek::test::WriteFile(root_ + "/data/readme.txt", "hello");
    vek::test::WriteFile(root_ + "/data/sub/c.txt", "abc");
  }

  // The server serves `root_` under the prefix update/, the same value Http passes as `--root`;
  // changing one without the other would make every request miss the tree.
  CVekHttpTestServerOptions Options() const {
    CVekHttpTestServerOptions options;
    options.root = root_;
    options.rootPath = "update/";
    return options;
  }

  // vekupdate http ACTION ARGS... with the server options for `server`.
  static CVekRunResult Http(const CVekHttpTestServer& server, std::vector<std::string> args,
                            const std::vector<std::string>& more = {}) {
    // Put the action first, so `args` holds only the action and its operands, and the server
    // options follow them.
    args.insert(args.begin(), "http");
    for (const std::string& a : {std::string("--host"), std::string(kHost), std::string("--root"),
                                 std::string("update/"), std::string("--connect-to"),
                                 std::string(kHost) + ":80:127.0.0.1:" + std::to_string(server.Port())}) {
      args.push_back(a);
    }
    // Extra options such as `--user operator` go after the server options.
    args.insert(args.end(), more.begin(), more.end());
    return RunTool(args);
  }

  vek::test::CVekMachineRoot machine_;
  vek::test::CVekTempDir dir_;
  std::string root_;
};

// One server serves every action in turn, so state builds up on it: the uploads and the new folder
// stay in `root_` for the later steps.
TEST_F(HttpCommandTest, EveryActionDoesItsWorkOnTheServer) {
  CVekHttpTestServer server(Options());
  ASSERT_GT(server.Port(), 0) << server.Error();

  auto r = Http(server, {"test"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "the server answers\n");

  r = Http(server, {"list", "data", "--ext", ".xmc"});
  EXPECT_EQ(r.status, 0) << r.err;
  // `rfind(x, 0) == 0` is a starts-with check. The listing must begin with the name, the size 3
  // and a time whose year starts with 20. `--ext .xmc` must keep readme.txt out.
  EXPECT_EQ(r.out.rfind("a.xmc\t3\t20", 0), 0u) << r.out;  // name, size, a time of this century
  EXPECT_EQ(r.out.find("readme"), std::string::npos) << r.out;

  r = Http(server, {"size", "data/readme.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "5\n");

  // The folder got/ does not exist yet, so a successful get must create the folders on the way to
  // LOCAL.
  const std::string local = dir_ / "got/readme.txt";
  r = Http(server, {"get", "data/readme.txt", local});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");  // no progress bar without a terminal
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(vek::test::ReadFile(local), "hello");
  // A partial file is continued from its end, not restarted.
  vek::test::WriteFile(local, "hel");
  r = Http(server, {"get", "data/readme.txt", local, "--resume"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(vek::test::ReadFile(local), "hello");

  // A LOCAL relative to the current folder, with and without a folder part.
  const std::string tool = VEK_TOOL_PATH;
  const std::string connect = std::string(kHost) + ":80:127.0.0.1:" + std::to_string(server.Port());
  // The shell changes into `dir_` before exec'ing the tool, so LOCAL is taken relative to that
  // folder. The paths arrive as positional parameters `$1` to `$4`, with "sh" as `$0`, so they are
  // passed without being re-parsed by the shell.
  for (const char* relative : {"plain.txt", "rel/readme.txt"}) {
    SCOPED_TRACE(relative);
    r = vek::test::RunProgram("/bin/sh", {"-c", "cd \"$1\" && exec \"$2\" http get data/readme.txt \"$3\" --host " +
                                                     std::string(kHost) + " --root update/ --connect-to \"$4\"",
                                          "sh", dir_.Path(), tool, relative, connect});
    EXPECT_EQ(r.status, 0) << r.err;
    // The file must appear under `dir_`, the folder the shell changed into; for rel/readme.txt the
    // missing rel/ folder has to be made first.
    EXPECT_EQ(vek::test::ReadFile(dir_ / relative), "hello");
  }

  const std::string upload = dir_ / "up.bin";
  vek::test::WriteFile(upload, "uploaded");
  // incoming/ does not exist on the server beforehand. The upload must create it and keep the
  // local name up.bin, while `--rename` sets a different remote name.
  r = Http(server, {"put", upload, "incoming/"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(vek::test::ReadFile(root_ + "/incoming/up.bin"), "uploaded");
  r = Http(server, {"put", upload, "incoming/", "--rename", "renamed.bin"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(vek::test::ReadFile(root_ + "/incoming/renamed.bin"), "uploaded");

  // Both levels, made and made/here, are created by one mkdir.
  r = Http(server, {"mkdir", "made/here"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_directory(root_ + "/made/here"));

  r = Http(server, {"tree", "data/"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The sub-folder before its parent; files with size, time and MD5.
  const size_t sub = r.out.find("sub/\n");
  const size_t top = r.out.find("..data/\n");
  // ASSERT stops the test if either line is missing, since npos would make the order comparison
  // meaningless.
  ASSERT_NE(sub, std::string::npos) << r.out;
  ASSERT_NE(top, std::string::npos) << r.out;
  EXPECT_LT(sub, top);
  // The sub-folder's files are indented by two spaces, then show name, size and time separated by
  // tabs.
  EXPECT_NE(r.out.find("  c.txt\t3\t"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("900150983cd24fb0d6963f7d28e17f72"), std::string::npos) << r.out;  // MD5 of "abc"
}

// Each failure exits 1 and writes to stderr a message that starts with "vekupdate: " and the
// failed operation, followed by the reason.
TEST_F(HttpCommandTest, FailuresExitOneWithTheWrappersReason) {
  CVekHttpTestServer server(Options());
  ASSERT_GT(server.Port(), 0) << server.Error();
  const std::string local = dir_ / "none.bin";

  auto r = Http(server, {"get", "data/none.bin", local});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("vekupdate: cannot download data/none.bin: ", 0), 0u) << r.err;
  // The download message must carry the server's HTTP status for the missing file.
  EXPECT_NE(r.err.find("404"), std::string::npos) << r.err;

  r = Http(server, {"size", "data/none.bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // A refused size prints nothing on stdout, so a script cannot read a size from a failed call.
  EXPECT_NE(r.err.find("remote size refused"), std::string::npos) << r.err;

  r = Http(server, {"list", "nothere"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("vekupdate: cannot list nothere: ", 0), 0u) << r.err;

  // The local file to upload is missing, so the run must fail without creating the incoming folder
  // on the server.
  r = Http(server, {"put", dir_ / "missing.bin", "incoming/"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no such file"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(root_ + "/incoming"));

  // A server that drops every connection: the transport's reason is printed.
  ASSERT_TRUE(server.SetFault("drop"));
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"test"}, {"list", "data"}, {"tree", "data/"}, {"mkdir", "x"}, {"get", "data/a.xmc", local}}) {
    SCOPED_TRACE(args.front());
    r = Http(server, args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.err.rfind("vekupdate: ", 0), 0u) << r.err;
    // The message must be longer than "vekupdate: \n" plus the action name, so some reason
    // follows. For "list" the bound is 12 + 4 = 16 characters.
    EXPECT_GT(r.err.size(), std::string("vekupdate: \n").size() + args.front().size());
  }
  // The failed mkdir created nothing.
  EXPECT_FALSE(fs::exists(root_ + "/x"));

  // A server that closes without a status, or sends an empty listing: the
  // message says so, not a bare "-1".
  ASSERT_TRUE(server.SetFault("nostatus", "data/*"));
  r = Http(server, {"get", "data/a.xmc", local});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot download data/a.xmc: no complete reply from the server"), std::string::npos) << r.err;
  ASSERT_TRUE(server.SetFault("emptyreply", "scripts/*"));
  r = Http(server, {"list", "data"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot list data: the listing of /data failed: the server sent an empty reply"),
            std::string::npos)
      << r.err;
  // The reason may not be a bare "-1" or empty at the end of a line.
  for (const std::string& line : {std::string(": -1\n"), std::string(": \n")}) {
    EXPECT_EQ(r.err.find(line), std::string::npos) << r.err;
  }
}

// The server requires the login operator with a password. The tool may take that password only
// from VEK_HTTP_PASSWORD and must never echo it.
TEST_F(HttpCommandTest, ThePasswordComesFromTheEnvironmentAndIsNeverPrinted) {
  const std::string password = "Sec;ret-7734";
  CVekHttpTestServerOptions options = Options();
  options.user = "operator";
  options.password = password;
  CVekHttpTestServer server(options);
  ASSERT_GT(server.Port(), 0) << server.Error();
  const std::vector<std::string> user = {"--user", "operator"};

  {
    // The variable is set only inside this block and reset when `env` leaves scope.
    vek::test::CVekScopedEnv env("VEK_HTTP_PASSWORD", password);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"test"}, {"size", "data/a.xmc"}, {"list", "data"}, {"get", "data/none.bin", dir_ / "n"}}) {
      SCOPED_TRACE(args.front());
      const auto r = Http(server, args, user);
      // A correct login still leaves data/none.bin missing, so get alone exits 1, while the other
      // three actions exit 0.
      EXPECT_EQ(r.status, args.front() == "get" ? 1 : 0) << r.err;
      EXPECT_EQ(r.out.find(password), std::string::npos);
      EXPECT_EQ(r.err.find(password), std::string::npos);
    }
  }
  // A wrong password (and none at all, without a terminal to ask on) fails.
  for (const std::optional<std::string>& wrong :
       {std::optional<std::string>("Wrong;Guess-2291"), std::optional<std::string>()}) {
    // An empty optional unsets the variable. With no terminal on the tool's input there is nowhere
    // to ask, so the run must fail.
    vek::test::CVekScopedEnv env("VEK_HTTP_PASSWORD", wrong);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"test"}, {"list", "data"}}) {
      SCOPED_TRACE(args.front() + " " + wrong.value_or("(unset)"));
      const auto r = Http(server, args, user);
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err.rfind("vekupdate: ", 0), 0u) << r.err;
      // The wrong password may not appear in the error either.
      EXPECT_EQ(r.err.find("Wrong;Guess-2291"), std::string::npos) << r.err;
    }
  }
}

// The server here speaks TLS with a certificate from a CA made for this test. The tool must verify
// it and succeed only when given that CA file.
TEST_F(HttpCommandTest, Port443IsVerifiedTlsTrustingTheGivenCaFile) {
  const std::string tls = dir_ / "tls";
  // The script writes ca.pem, server.pem and server.key into the tls folder used below.
  const auto made = vek::test::RunProgram("/bin/sh", {std::string(VEK_SOURCE_DIR) + "/tests/servers/make_test_ca.sh", tls});
  ASSERT_EQ(made.status, 0) << made.err;
  CVekHttpTestServerOptions options = Options();
  options.tlsCert = tls + "/server.pem";
  options.tlsKey = tls + "/server.key";
  CVekHttpTestServer server(options);
  ASSERT_GT(server.Port(), 0) << server.Error();
  // `--port 443` and the matching mapping send the TLS connection for localhost to the server's
  // test port.
  const std::vector<std::string> base = {"--host",       "localhost", "--port", "443", "--root", "update/",
                                         "--connect-to", "localhost:443:127.0.0.1:" + std::to_string(server.Port())};
  // This works like Http but with the TLS host, port and mapping in `base`; `more` is appended
  // after them.
  auto with = [&](std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.begin(), "http");
    args.insert(args.end(), base.begin(), base.end());
    args.insert(args.end(), more.begin(), more.end());
    return RunTool(args);
  };
  auto r = with({"get", "data/readme.txt", dir_ / "tls.txt"}, {"--ca-file", tls + "/ca.pem"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(vek::test::ReadFile(dir_ / "tls.txt"), "hello");
  // Without the authority the server's certificate is not trusted.
  r = with({"test"}, {});
  // The failed check exits 1 with the "does not answer" message followed by a cause.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("vekupdate: the server does not answer: ", 0), 0u) << r.err;
}

TEST_F(HttpCommandTest, ProxiesWithTheirLoginsFromTheEnvironment) {
  CVekHttpTestServer server(Options());
  ASSERT_GT(server.Port(), 0) << server.Error();
  const std::string proxyPassword = "Pr0xy-Pass-5150";
  const std::string socksPassword = "S0cks-Pass-6160";
  // The HTTP proxy accepts only alice with `proxyPassword` and forwards requests to the reference
  // server's port.
  vek::test::CVekHttpProxyTestServer proxy({server.Port(), "alice", proxyPassword});
  ASSERT_GT(proxy.Port(), 0) << proxy.Error();
  // The SOCKS5 server accepts only bob with `socksPassword`.
  vek::test::CVekSocks5TestServer socks({"bob", socksPassword});
  ASSERT_GT(socks.Port(), 0) << socks.Error();
  // Both proxy passwords reach the tool only through these variables for the rest of the test.
  vek::test::CVekScopedEnv proxyEnv("VEK_HTTP_PROXY_PASSWORD", proxyPassword);
  vek::test::CVekScopedEnv socksEnv("VEK_HTTP_SOCKS_PASSWORD", socksPassword);

  // Through an HTTP proxy the request names the server, and the test proxy
  // forwards it to the reference server: no --connect-to, which would make
  // libcurl tunnel to the mapped address instead.
  const std::string proxyAddress = "127.0.0.1:" + std::to_string(proxy.Port());
  auto viaProxy = [&](const std::string& user) {
    return RunTool({"http", "test", "--host", kHost, "--root", "update/", "--proxy", proxyAddress, "--proxy-user", user});
  };
  auto r = viaProxy("alice");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "the server answers\n");
  // A request counted by the proxy shows the test really went through it, not straight to the
  // server.
  EXPECT_GE(proxy.RequestCount(), 1);
  // mallory has no login on the proxy, so the run must fail and not print the proxy password.
  r = viaProxy("mallory");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.err.rfind("vekupdate: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find(proxyPassword), std::string::npos) << r.err;

  // Unlike the HTTP proxy case, SOCKS keeps the `--connect-to` mapping that Http adds.
  r = Http(server, {"size", "data/readme.txt"},
           {"--socks", "127.0.0.1:" + std::to_string(socks.Port()), "--socks-version", "5", "--socks-user", "bob"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "5\n");
  EXPECT_GE(socks.ConnectCount(), 1);
  // A wrong SOCKS login fails, opens no tunnel and prints no password.
  const int tunnels = socks.ConnectCount();
  r = Http(server, {"test"}, {"--socks", "127.0.0.1:" + std::to_string(socks.Port()), "--socks-user", "mallory"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.err.rfind("vekupdate: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find(socksPassword), std::string::npos) << r.err;
  EXPECT_EQ(socks.ConnectCount(), tunnels);
}

// Runs the tool on a pseudo terminal (python3's pty module): waits for the
// password prompt, types `typed` and a line end, and returns everything the
// terminal showed as `out`, with the tool's exit status.
CVekRunResult RunOnTerminal(const std::vector<std::string>& args, const std::string& typed) {
  // The Python script forks onto a pseudo terminal. The child execs `sys.argv[2:]`, the tool and
  // its arguments. The parent reads until end of output, or kills the child after 30 s with no
  // output. It types `sys.argv[1]` once, when the prompt appears, and exits with the child's
  // status.
  static const char* const kScript = R"(
import os, pty, select, sys
pid, fd = pty.fork()
if pid == 0:
    os.execv(sys.argv[2], sys.argv[2:])
shown = b""
typed = False
while True:
    ready, _, _ = select.select([fd], [], [], 30)
    if not ready:
        os.kill(pid, 9)
        break
    try:
        data = os.read(fd, 4096)
    except OSError:
        break
    if not data:
        break
    shown += data
    if not typed and b"Password for " in shown:
        os.write(fd, sys.argv[1].encode() + b"\n")
        typed = True
sys.stdout.write(shown.decode(errors="replace"))
_, status = os.waitpid(pid, 0)
sys.exit(os.waitstatus_to_exitcode(status))
)";
  // With `python3 -c`, `sys.argv[0]` is "-c", so the order here makes `typed` `argv[1]` and the
  // tool path `argv[2]`, as the script expects.
  std::vector<std::string> all = {"-c", kScript, typed, VEK_TOOL_PATH};
  all.insert(all.end(), args.begin(), args.end());
  return vek::test::RunProgram("/usr/bin/python3", all);
}

TEST_F(HttpCommandTest, OnATerminalThePasswordIsAskedWithoutEcho) {
  const std::string password = "Typed-Secret-4411";
  CVekHttpTestServerOptions options = Options();
  options.user = "operator";
  options.password = password;
  CVekHttpTestServer server(options);
  ASSERT_GT(server.Port(), 0) << server.Error();
  // The password variable is unset, so the only way to get the password is the prompt on the
  // terminal.
  vek::test::CVekScopedEnv unset("VEK_HTTP_PASSWORD", std::nullopt);
  const std::vector<std::string> args = {"http", "test", "--host", kHost, "--root", "update/", "--user", "operator",
                                         "--connect-to",
                                         std::string(kHost) + ":80:127.0.0.1:" + std::to_string(server.Port())};
  auto r = RunOnTerminal(args, password);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The prompt names the user and host as user@host.
  EXPECT_NE(r.out.find("Password for operator@updates.vek.test: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("the server answers"), std::string::npos) << r.out;
  // The password was typed on the terminal, but the captured output must not contain it, so the
  // prompt read it with echo off.
  EXPECT_EQ(r.out.find(password), std::string::npos) << r.out;

  r = RunOnTerminal(args, "Typed-Wrong-9081");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.out.find("Typed-Wrong-9081"), std::string::npos) << r.out;
  // The wrong typed password fails the test action, and the terminal shows the "does not answer"
  // message.
  EXPECT_NE(r.out.find("vekupdate: the server does not answer"), std::string::npos) << r.out;
}

// Each malformed command line exits 2, writes nothing to stdout and names its problem on stderr
// after "vekupdate: ".
TEST_F(HttpCommandTest, UsageErrorsExitTwoWithoutARequest) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"http"}, "expected: http"},
      {{"http", "fetch", "--host", kHost}, "unknown action 'fetch'"},
      {{"http", "test"}, "--host"},
      {{"http", "get", "data/a.xmc", "--host", kHost}, "LOCAL"},
      {{"http", "test", "--host", kHost, "--port", "eighty"}, "--port"},
      {{"http", "test", "--host", kHost, "--socks", "proxy.lan:1080", "--socks-version", "6"}, "--socks-version"},
      {{"http", "test", "--host", kHost, "--proxy", "proxy.lan"}, "--proxy"},
      {{"http", "test", "--host", kHost, "--connect-to", "127.0.0.1:8080"}, "--connect-to"},
      {{"http", "test", "--host", kHost, "--ca-file", "/nonexistent/ca.pem"}, "--ca-file"},
      {{"http", "test", "--host", kHost, "--password", "x"}, "unknown option --password"},
      {{"http", "test", "--host", kHost, "stray"}, "unexpected argument 'stray'"},
      {{"http", "test", "--host", kHost, "--proxy", "p.lan:3128", "--system-proxy"}, "exclude each other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto r = RunTool(c.args);
    // None of these cases starts a server, so exit 2 must come from argument checks alone.
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("vekupdate: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // `--help` after an action exits 0 and its text documents the exit statuses.
  const auto help = RunTool({"http", "get", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Exit status: 0 done; 1 the operation failed"), std::string::npos) << help.out;
}

}  // namespace

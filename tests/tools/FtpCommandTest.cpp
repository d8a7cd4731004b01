// vekupdate ftp against the reference FTP server through real sockets, with
// a user whose password comes from the environment.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/FtpTestServer.h"
#include "tests/support/TestEnvironment.h"

namespace {

namespace fs = std::filesystem;
using vek::test::CVekFtpTestServer;
using vek::test::CVekFtpTestServerOptions;
using vek::test::CVekRunResult;
using vek::test::RunTool;

// The only password the server takes for "operator". The fixture puts it in VEK_FTP_PASSWORD, and
// the failure tests check that neither it nor a wrong guess ever shows up in the tool's output.
constexpr const char* kPassword = "Ftp;Secret-3517";

// Each test gets a fresh temporary folder for the server root, plus its own machine root and the
// password in the environment. Members are built in declaration order, so dir_ already exists when
// SetUp derives root_ from it.
class FtpCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // root_ is a plain string, so the paths below are joined with + and each needs its own leading
    // slash.
    root_ = dir_ / "root";
    // data/sub exists so the listing checks can show that folders are left out. incoming starts
    // empty as the upload target.
    fs::create_directories(root_ + "/data/sub");
    fs::create_directories(root_ + "/incoming");
    // a.xmc holds 3 bytes and readme.txt holds 5. These are the numbers the size, get and
    // anonymous checks expect.
    vek::test::WriteFile(root_ + "/data/a.xmc", "aaa");
    vek::test::WriteFile(root_ + "/data/readme.txt", "hello");
  }

  // These are the options every server in this file starts from. Tests copy them and change single
  // fields (mlsd, injectListing, user) before starting a server.
  CVekFtpTestServerOptions Options() const {
    CVekFtpTestServerOptions options;
    options.root = root_;
    options.user = "operator";
    options.password = kPassword;
    return options;
  }

  // vekupdate ftp ACTION ARGS... --host 127.0.0.1 --port PORT --user operator, then `more`.
  static CVekRunResult Ftp(const CVekFtpTestServer& server, std::vector<std::string> args,
                           const std::vector<std::string>& more = {}) {
    // "ftp" goes in front so the action stays the second argument. The connection options follow
    // the action's own arguments, and `more` comes last. There is no password option, because the
    // tool reads VEK_FTP_PASSWORD and refuses --password.
    args.insert(args.begin(), "ftp");
    // Every element is a std::string, so the braces deduce one initializer_list type. The port is
    // the one the server actually bound.
    for (const std::string& a : {std::string("--host"), std::string("127.0.0.1"), std::string("--port"),
                                 std::to_string(server.Port()), std::string("--user"), std::string("operator")}) {
      args.push_back(a);
    }
    args.insert(args.end(), more.begin(), more.end());
    return RunTool(args);
  }

  vek::test::CVekMachineRoot machine_;
  vek::test::CVekTempDir dir_;
  // Puts the password in the environment for as long as the fixture lives. Tests that need a
  // different value or none declare their own CVekScopedEnv inside the test.
  vek::test::CVekScopedEnv password_{"VEK_FTP_PASSWORD", std::string(kPassword)};
  std::string root_;
};

// The whole action list runs twice, against a server with MLSD and against one that only offers
// LIST. Each pass starts its own server, but both passes share root_, so the end of the loop
// restores incoming.
TEST_F(FtpCommandTest, EveryActionDoesItsWorkOnTheServer) {
  for (const bool mlsd : {true, false}) {
    SCOPED_TRACE(mlsd ? "MLSD" : "LIST only");
    CVekFtpTestServerOptions options = Options();
    options.mlsd = mlsd;
    CVekFtpTestServer server(options);
    // Port() is 0 when the server did not start. Error() tells why, and ASSERT ends the test
    // there.
    ASSERT_GT(server.Port(), 0) << server.Error();
    // --no-mlsd against a server without MLSD: LIST from the start.
    const std::vector<std::string> listing = mlsd ? std::vector<std::string>{} : std::vector<std::string>{"--no-mlsd"};

    // "test" only connects and logs in.
    auto r = Ftp(server, {"test"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "the server answers\n");

    // The pattern "*.XMC" matches "a.xmc", so matching ignores letter case, and readme.txt is
    // filtered out.
    r = Ftp(server, {"list", "/data", "--pattern", "*.XMC"}, listing);
    EXPECT_EQ(r.status, 0) << r.err;
    // rfind(…, 0) == 0 is a prefix test: the line starts with the name, a tab and a year beginning
    // with 20.
    EXPECT_EQ(r.out.rfind("a.xmc\t20", 0), 0u) << r.out;  // name, a time of this century
    // The expected length is 5 + 1 + 19 + 1 = 26 bytes. Together with the prefix test, this leaves
    // exactly one line: name, tab, a "YYYY-MM-DD HH:MM:SS" time and a line end.
    EXPECT_EQ(r.out.size(), std::string("a.xmc\tYYYY-MM-DD HH:MM:SS\n").size()) << r.out;
    // A folder given without a leading slash works too. Without --pattern, every file in the
    // folder is listed.
    r = Ftp(server, {"list", "data"}, listing);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("readme.txt\t"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("sub"), std::string::npos) << r.out;  // folders are not files

    r = Ftp(server, {"size", "data/readme.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    // 5 is the byte count of "hello".
    EXPECT_EQ(r.out, "5\n");

    // Nothing has created dir_/got yet, so the download succeeds only if the tool creates the
    // local parent folder.
    const std::string local = dir_ / "got/readme.txt";
    r = Ftp(server, {"get", "/data/readme.txt", local});
    EXPECT_EQ(r.status, 0) << r.err;
    // The tool's output is captured, so it is not a terminal, and stderr stays empty.
    EXPECT_EQ(r.err, "");  // no progress bar without a terminal
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(vek::test::ReadFile(local), "hello");
    // A partial file is continued from its end.
    vek::test::WriteFile(local, "hel");
    // The local file now holds the first 3 of the 5 bytes. With --resume, the check only requires
    // that the finished file equals the server's.
    r = Ftp(server, {"get", "data/readme.txt", local, "--resume"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(vek::test::ReadFile(local), "hello");

    const std::string upload = dir_ / "up.bin";
    vek::test::WriteFile(upload, "uploaded");
    // A remote path ending in "/" names a folder, so the file keeps its local name up.bin.
    // --active is given on this upload only, so the two uploads use different data-connection
    // modes.
    r = Ftp(server, {"put", upload, "/incoming/"}, {"--active"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(vek::test::ReadFile(root_ + "/incoming/up.bin"), "uploaded");
    // Without a trailing slash, the remote path is the full target name.
    r = Ftp(server, {"put", upload, "incoming/renamed.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(vek::test::ReadFile(root_ + "/incoming/renamed.bin"), "uploaded");
    // Emptying incoming gives the second pass the same server tree as the first.
    fs::remove_all(root_ + "/incoming");
    fs::create_directories(root_ + "/incoming");
  }
}

TEST_F(FtpCommandTest, AServerNameWithAnEscapeSequenceNeverReachesTheTerminal) {
  // A listing line the server invents: a name with an escape sequence.
  const std::string inject = dir_ / "inject.txt";
  // The line has MLSD form: facts separated by ';', a space, then the name. The name carries an
  // ESC byte and ends in CRLF.
  vek::test::WriteFile(inject, "type=file;size=3;modify=20260101120000; evil\x1b[2Jname.xmc\r\n");
  CVekFtpTestServerOptions options = Options();
  // The server sends this file's content as part of its listing of /data.
  options.injectListing = inject;
  CVekFtpTestServer server(options);
  ASSERT_GT(server.Port(), 0) << server.Error();
  const auto r = Ftp(server, {"list", "/data"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The check passes only if the ESC byte appears nowhere in the output, whether the tool drops
  // the name or rewrites it.
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  // The real entry is still listed next to the invented one.
  EXPECT_NE(r.out.find("a.xmc\t"), std::string::npos) << r.out;
}

// Each failing action exits 1, and stderr starts with "vekupdate: " followed by what could not be
// done and the path as given.
TEST_F(FtpCommandTest, FailuresExitOneWithTheReason) {
  CVekFtpTestServer server(Options());
  ASSERT_GT(server.Port(), 0) << server.Error();
  const std::string local = dir_ / "none.bin";

  auto r = Ftp(server, {"get", "/data/none.bin", local});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("vekupdate: cannot download /data/none.bin: ", 0), 0u) << r.err;
  // A failed download leaves no local file behind.
  EXPECT_FALSE(fs::exists(local));

  r = Ftp(server, {"size", "data/none.bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("vekupdate: cannot get the size of data/none.bin: ", 0), 0u) << r.err;

  r = Ftp(server, {"list", "/nothere"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("vekupdate: cannot list /nothere: ", 0), 0u) << r.err;

  // The local file is missing. fs::is_empty confirms that nothing was created on the server.
  r = Ftp(server, {"put", dir_ / "missing.bin", "/incoming/"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no such file"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_empty(root_ + "/incoming"));

  // A wrong password and no password at all (no terminal to ask on): the
  // login is refused, in words, and no password is printed.
  for (const std::optional<std::string>& wrong :
       {std::optional<std::string>("Wrong;Guess-2291"), std::optional<std::string>()}) {
    // value_or labels the trace "(unset)" for the pass without a password.
    SCOPED_TRACE(wrong.value_or("(unset)"));
    // This overrides the fixture's password for one pass. nullopt removes the variable, and with
    // captured output there is no terminal to prompt on.
    vek::test::CVekScopedEnv env("VEK_FTP_PASSWORD", wrong);
    // All three actions log in first, so each one hits the refusal before doing its own work.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"test"}, {"list", "/data"}, {"get", "/data/a.xmc", local}}) {
      r = Ftp(server, args);
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_EQ(r.out, "");
      // A refused login is reported under the same "does not answer" heading as a refused
      // connection, with the cause after it.
      EXPECT_EQ(r.err.rfind("vekupdate: the server does not answer: the login was refused", 0), 0u) << r.err;
      EXPECT_EQ(r.err.find("Wrong;Guess-2291"), std::string::npos) << r.err;
    }
  }
  // None of the get attempts got past the login, so still no local file exists.
  EXPECT_FALSE(fs::exists(local));

  // Nothing listens any more: the connection is refused.
  const int port = server.Port();
  // Stop() closes the listening socket while the object, and so the saved port, stays around.
  server.Stop();
  // No --user is given, because the connection fails before any login.
  r = RunTool({"ftp", "test", "--host", "127.0.0.1", "--port", std::to_string(port)});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("vekupdate: the server does not answer: the connection was refused", 0), 0u) << r.err;
}

// With user and password cleared, the server takes anonymous logins, and the tool run without
// --user logs in that way.
TEST_F(FtpCommandTest, AnonymousLoginWithoutUserAndThroughAnFtpProxy) {
  CVekFtpTestServerOptions anonymous = Options();
  anonymous.user.clear();
  anonymous.password.clear();
  CVekFtpTestServer open(anonymous);
  ASSERT_GT(open.Port(), 0) << open.Error();
  auto r = RunTool({"ftp", "size", "/data/a.xmc", "--host", "127.0.0.1", "--port", std::to_string(open.Port())});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "3\n");

  // Method 2, "USER user@site": the reference server plays the proxy that
  // takes "operator@ftp.vek.test" for the real server's login.
  CVekFtpTestServerOptions proxied = Options();
  // moreUsers adds an account named "user@host". Method 2 sends that form, so the server can stand
  // in for the proxy.
  proxied.moreUsers = {{"operator@ftp.vek.test", kPassword}};
  CVekFtpTestServer proxy(proxied);
  ASSERT_GT(proxy.Port(), 0) << proxy.Error();
  // The tool connects only to the --proxy address. The --host name reaches the server only inside
  // the user name, so it never has to resolve.
  r = RunTool({"ftp", "size", "/data/readme.txt", "--host", "ftp.vek.test", "--user", "operator", "--proxy",
               "127.0.0.1:" + std::to_string(proxy.Port()), "--proxy-method", "2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "5\n");
}

// Runs the tool on a pseudo terminal (python3's pty module): waits for the
// password prompt, types `typed` and a line end, and returns everything the
// terminal showed as `out`, with the tool's exit status.
CVekRunResult RunOnTerminal(const std::vector<std::string>& args, const std::string& typed) {
  // The child execs sys.argv[2:], which is the tool path followed by its arguments. The parent
  // collects everything the pty shows until end of file, and kills the child after 30 silent
  // seconds. It types sys.argv[1] once, the first time "Password for " appears. stdout and stderr
  // both arrive on the one pty, so the result's out holds both.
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
  // "python3 -c SCRIPT A B…" makes A sys.argv[1] (the typed text) and B sys.argv[2] (the tool).
  std::vector<std::string> all = {"-c", kScript, typed, VEK_TOOL_PATH};
  all.insert(all.end(), args.begin(), args.end());
  return vek::test::RunProgram("/usr/bin/python3", all);
}

TEST_F(FtpCommandTest, OnATerminalThePasswordIsAskedWithoutEcho) {
  CVekFtpTestServer server(Options());
  ASSERT_GT(server.Port(), 0) << server.Error();
  // With the variable removed, a terminal is the tool's only source for the password, so it must
  // ask.
  vek::test::CVekScopedEnv unset("VEK_FTP_PASSWORD", std::nullopt);
  const std::vector<std::string> args = {"ftp",    "test", "--host", "127.0.0.1", "--port", std::to_string(server.Port()),
                                         "--user", "operator"};
  auto r = RunOnTerminal(args, kPassword);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The prompt names the user and the host.
  EXPECT_NE(r.out.find("Password for operator@127.0.0.1: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("the server answers"), std::string::npos) << r.out;
  // Terminal echo would show the typed text in the pty output. Its absence shows that echo was
  // off.
  EXPECT_EQ(r.out.find(kPassword), std::string::npos) << r.out;

  // A wrong typed password ends in the same refusal as a wrong one from the environment. It is not
  // echoed either.
  r = RunOnTerminal(args, "Typed-Wrong-9081");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.out.find("Typed-Wrong-9081"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("vekupdate: the server does not answer: the login was refused"), std::string::npos) << r.out;
}

// No server runs here, and a failed connection exits 1. So a status of 2 shows the arguments were
// refused before any connection was tried.
TEST_F(FtpCommandTest, UsageErrorsExitTwoWithoutAConnection) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"ftp"}, "expected: ftp"},
      {{"ftp", "mkdir", "--host", "h"}, "unknown action 'mkdir'"},
      {{"ftp", "test"}, "--host"},
      {{"ftp", "get", "/a", "--host", "h"}, "LOCAL"},
      {{"ftp", "put", "/a", "--host", "h"}, "REMOTE"},
      {{"ftp", "test", "--host", "h", "--port", "0"}, "--port"},
      {{"ftp", "test", "--host", "h", "--proxy", "proxy.lan"}, "--proxy"},
      {{"ftp", "test", "--host", "h", "--proxy", "proxy.lan:2121"}, "--proxy-method"},
      {{"ftp", "test", "--host", "h", "--proxy-method", "2"}, "--proxy"},
      {{"ftp", "test", "--host", "h", "--proxy", "proxy.lan:2121", "--proxy-method", "7"}, "--proxy-method"},
      {{"ftp", "test", "--host", "h", "--socks", "s:1080", "--socks-version", "6"}, "--socks-version"},
      {{"ftp", "test", "--host", "h", "--connect-to", "h:21"}, "--connect-to"},
      {{"ftp", "test", "--host", "h", "--password", "x"}, "unknown option --password"},
      {{"ftp", "test", "--host", "h", "--root", "update/"}, "unknown option --root"},
      {{"ftp", "test", "--host", "h", "stray"}, "unexpected argument 'stray'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto r = RunTool(c.args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("vekupdate: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // Help for a single action exits 0. It lists proxy method 6 and the exit-status table.
  const auto help = RunTool({"ftp", "get", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("6 firewallId@site"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("Exit status: 0 done; 1 the operation failed"), std::string::npos) << help.out;
}

}  // namespace

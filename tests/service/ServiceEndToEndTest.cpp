// The real service program, started as systemd would start it, against the
// real database module, a test CA and files signed with openssl.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <memory>
#include <thread>

#include "platform/files.h"
#include "platform/registry.h"
#include "platform/service_pipe.h"
#include "platform/service_protocol.h"
#include "tests/service/ServiceFixture.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/Unprivileged.h"

// Declared for posix_spawn below, which gives the bystander process the test's own environment.
extern char** environ;

namespace vek::test {
namespace {

namespace vp = vek::platform;
namespace fs = std::filesystem;

// Listed in SetUp. openssl writes the "/C=DE/O=Vendor Ltd/CN=Vendor Ltd" subject of the vendor,
// selfsigned, tls, encipher and codesign signers as this reversed, comma-separated text, so all
// five carry a listed subject.
constexpr const char* kVendor = "CN=Vendor Ltd, O=Vendor Ltd, C=DE";
constexpr const char* kApostrophe = "CN=O'Brien Ltd, O=O'Brien Ltd, C=IE";

// Makes a test CA with its signers once for the whole suite. Each test then gets its own service
// process, files folder and database holding the two listed subjects. The service finds the CA
// through VEK_SERVICE_CA_FILE. Tests prepare files, environment and module before Start, then talk
// to the running service through service_.
class ServiceEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ca_dir_ = std::make_unique<CVekTempDir>();
    signers_ = std::make_unique<CVekTestSigners>(ca_dir_->Path());
    signers_->AddSigner("vendor", "/C=DE/O=Vendor Ltd/CN=Vendor Ltd");
    signers_->AddSigner("stranger", "/C=DE/O=Stranger/CN=Stranger");
    signers_->AddSigner("obrien", "/C=IE/O=O'Brien Ltd/CN=O'Brien Ltd");
    // Its subject is SQL text that would match every row if pasted into
    // the query unquoted.
    signers_->AddSigner("sql", "/CN=x' OR '1'='1");
    // The false argument makes a signer whose chain the service does not accept, which
    // AnswerCodesOfRefusedCommands expects as code 6.
    signers_->AddSigner("selfsigned", "/C=DE/O=Vendor Ltd/CN=Vendor Ltd", false);
    // Listed subjects, certificates for other purposes than signing code.
    signers_->AddSigner("tls", "/C=DE/O=Vendor Ltd/CN=Vendor Ltd", true,
                        "extendedKeyUsage=serverAuth\nkeyUsage=critical,keyEncipherment");
    signers_->AddSigner("encipher", "/C=DE/O=Vendor Ltd/CN=Vendor Ltd", true, "keyUsage=critical,keyEncipherment");
    signers_->AddSigner("codesign", "/C=DE/O=Vendor Ltd/CN=Vendor Ltd", true,
                        "extendedKeyUsage=codeSigning\nkeyUsage=critical,digitalSignature");
  }
  // The signers are reset before the folder that holds their CA files.
  static void TearDownTestSuite() {
    signers_.reset();
    ca_dir_.reset();
  }

  void SetUp() override {
    // Environment and module must be set on the process object before Start, because Start
    // launches the program with them.
    service_ = std::make_unique<CVekServiceProcess>(dir_.Path());
    service_->SetEnv("VEK_SERVICE_CA_FILE", signers_->CaFile());
    fs::create_directories(dir_ / "files");
    AddSubject(kVendor);
    AddSubject(kApostrophe);
  }

  void AddSubject(const std::string& subject) {
    // Subjects are added through the tool's own command, the same path an administrator uses.
    const CVekRunResult r = RunTool({"service", "subjects", "add", subject, "--database", service_->Database()});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // A script that records its arguments, one per line, in <name>.ran.
  std::string Script(const std::string& name, const std::string& signer = "vendor") {
    const std::string path = dir_ / ("files/" + name);
    // Each argument goes on its own line of <path>.ran, so ReadFile of that file shows exactly how
    // the service split the param text. Ran tells only that the script started. An empty signer
    // leaves the script unsigned.
    WriteFile(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + path + ".ran\"\n");
    ::chmod(path.c_str(), 0755);
    if (!signer.empty()) signers_->Sign(path, signer);
    return path;
  }
  static bool Ran(const std::string& path) { return fs::exists(path + ".ran"); }
  // Where the service keeps its private copies.
  std::string Staging() const { return machine_.ProgramData() + "/Varnholt/VekUpdatetoolService/staging"; }
  // A folder where the test and a process of user nobody leave each other
  // marker files.
  fs::path TalkFolder() {
    const fs::path talk = dir_ / "talk";
    fs::create_directories(talk);
    ::chmod(talk.c_str(), 0777);
    return talk;
  }
  // Waits (bounded, 30 s) until one of `files` exists.
  static void WaitForFile(std::initializer_list<fs::path> files) {
    // At most 600 rounds of 50 ms, which is 30 s. It returns silently on timeout, so callers check
    // afterwards which file exists.
    for (int i = 0; i < 600; ++i) {
      for (const fs::path& f : files) {
        if (fs::exists(f)) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // Lets user nobody reach the test's folders.
  void OpenToOthers() {
    for (fs::path p = dir_.Path(); p != p.root_path(); p = p.parent_path()) {
      // Folders that lack execute for others are set to 0755 as a whole. This also drops group
      // write, and it applies to every folder up to the root.
      if ((fs::status(p).permissions() & fs::perms::others_exec) == fs::perms::none) ::chmod(p.c_str(), 0755);
    }
  }

  void Start() { ASSERT_TRUE(service_->Start()); }

  // The service's log settings in the machine registry: `level` ("Logging":
  // 2 the file, 3 also the debug output) into `folder` (made here).
  static void EnableServiceLog(const std::string& folder, uint32_t level) {
    const std::string key = "SOFTWARE\\WOW6432Node\\Varnholt\\PlendaUpdateTool";
    fs::create_directories(folder);
    ASSERT_TRUE(vp::CVekRegistry::SetDword(vp::CVekRegHive::kLocalMachine, key, "Logging", level));
    // Stored with a trailing slash. Tests then read VEKUpdatetoolService.log inside the folder.
    ASSERT_TRUE(vp::CVekRegistry::SetString(vp::CVekRegHive::kLocalMachine, key, "LoggingPath", folder + "/"));
  }

  // Static inline so that SetUpTestSuite, which is static, can own the CA folder and signers for
  // every test.
  static inline std::unique_ptr<CVekTempDir> ca_dir_;
  static inline std::unique_ptr<CVekTestSigners> signers_;
  CVekMachineRoot machine_;
  CVekTempDir dir_;
  std::unique_ptr<CVekServiceProcess> service_;
};

TEST_F(ServiceEndToEnd, SignedByListedSubjectRunsWithArgumentsAndShellTextStaysText) {
  const std::string tool = Script("tool.sh");
  const std::string marker = dir_ / "pwned";
  Start();
  const CVekRawAnswer a =
      service_->Run(CommandText(tool, "\"a b\" ; touch " + marker + " $(touch " + marker + ") `touch " + marker + "`"));
  ASSERT_TRUE(a.answered);
  EXPECT_EQ(a.id, vp::kServiceAnswerCommand);
  EXPECT_EQ(a.Code(), 0);
  // "a b" stays one argument because of its quotes; every other blank-separated piece arrives
  // alone, with its shell characters intact.
  EXPECT_EQ(ReadFile(tool + ".ran"), "a b\n;\ntouch\n" + marker + "\n$(touch\n" + marker + ")\n`touch\n" + marker + "`\n");
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(ServiceEndToEnd, CommandStartsWithNoSignalBlockedOrIgnored) {
  // The service blocks its stop signals for the thread that waits for them
  // (and systemd starts services with SIGPIPE ignored); an installer it
  // starts must still be stoppable and see its usual signals. The signed
  // program is a copy of env(1), which leaves its signal state to grep.
  const std::string tool = dir_ / "files/env";
  fs::copy_file("/usr/bin/env", tool);
  signers_->Sign(tool, "vendor");
  Start();
  // env runs grep, and grep's output lands in stdout.log. /proc/self/status lists SigBlk before
  // SigIgn, and each value is 16 hex digits after a tab.
  ASSERT_EQ(service_->Run(CommandText(tool, "grep -E \"^Sig(Blk|Ign):\" /proc/self/status")).Code(), 0);
  const std::string out = ReadFile(dir_ / "stdout.log");
  ASSERT_EQ(out.rfind("SigBlk:\t", 0), 0u) << out;
  const auto blocked = std::stoull(out.substr(8, 16), nullptr, 16);
  const auto ignored = std::stoull(out.substr(out.find("SigIgn:\t") + 8, 16), nullptr, 16);
  EXPECT_EQ(blocked, 0u) << out;
  // Signal n is bit n-1 of the mask: SIGTERM, 15, is bit 14.
  const auto bit = [](int signal) { return 1ull << (signal - 1); };
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGUSR1}) EXPECT_EQ(ignored & bit(signal), 0u) << signal;
}

TEST_F(ServiceEndToEnd, TwoCommandsAfterOneChallengeAreBothAccepted) {
  const std::string one = Script("one.sh"), two = Script("two.sh");
  Start();
  const auto keys = vp::BuiltInServiceKeys();
  // One challenge's answer is reused below; the service accepts it for more than one command.
  const auto answer = service_->Challenge(keys);
  ASSERT_TRUE(answer);
  EXPECT_EQ(service_->Command(*answer, CommandText(one), keys).Code(), 0);
  EXPECT_EQ(service_->Command(*answer, CommandText(two), keys).Code(), 0);
  EXPECT_TRUE(Ran(one));
  EXPECT_TRUE(Ran(two));
}

TEST_F(ServiceEndToEnd, CommandWithoutChallengeOrWithWrongAnswerGetsNoAnswer) {
  const std::string tool = Script("tool.sh");
  Start();
  const auto keys = vp::BuiltInServiceKeys();
  // No request 100 yet: even the all-zero answer must not pass.
  EXPECT_FALSE(service_->Command(vp::CVekBlock{}, CommandText(tool), keys).answered);
  const auto answer = service_->Challenge(keys);
  ASSERT_TRUE(answer);
  vp::CVekBlock wrong = *answer;
  // Flipping one bit of the last byte gives an answer that differs from the right one only
  // slightly.
  wrong[15] ^= 1;
  EXPECT_FALSE(service_->Command(wrong, CommandText(tool), keys).answered);
  EXPECT_FALSE(Ran(tool));
  // The service still serves the right answer afterwards.
  EXPECT_EQ(service_->Command(*answer, CommandText(tool), keys).Code(), 0);
}

// Answer codes, going by the rows: 3 when param{ is missing, 6 for signature faults, 4 for a
// signer that is not listed, and 11 when the path is not an absolute path to a regular file. For
// each refused row that names a file, that file must not have run. For the link row this is the
// link's target.
TEST_F(ServiceEndToEnd, AnswerCodesOfRefusedCommands) {
  const std::string unsigned_tool = Script("unsigned.sh", "");
  const std::string stranger = Script("stranger.sh", "stranger");
  const std::string selfsigned = Script("selfsigned.sh", "selfsigned");
  const std::string modified = Script("modified.sh");
  // The text is appended after signing, so the signature no longer matches the content.
  WriteFile(modified, ReadFile(modified) + "touch /tmp/extra\n");
  ::chmod(modified.c_str(), 0755);
  const std::string sql = Script("sql.sh", "sql");
  // A FIFO, also with a signature beside it: never opened, so nothing
  // blocks.
  const std::string fifo = dir_ / "files/fifo.sh";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // The FIFO gets a real signature so that its refusal comes from the file type, not from a
  // missing signature.
  fs::copy_file(dir_ / "files/sql.sh.p7s", fifo + ".p7s");
  // Signed, and found relative to the service's working folder: refused
  // for the path alone.
  const std::string relative = Script("relative.sh");
  // A link to a signed file: the link could be turned elsewhere between
  // the check and the start.
  const std::string link = dir_ / "files/link.sh";
  fs::create_symlink(Script("target.sh"), link);
  // The link gets its target's valid signature, so only the fact that it is a link can cause the
  // refusal.
  fs::copy_file(dir_ / "files/target.sh.p7s", link + ".p7s");
  Start();
  const struct {
    std::string text;
    int32_t code;
    std::string file;
  } cases[] = {
      {"cert{\"" + unsigned_tool + "\"}", 3, unsigned_tool},          // no param{
      {CommandText(unsigned_tool), 6, unsigned_tool},                  // no signature
      {CommandText(modified), 6, modified},                            // signed, then changed
      {CommandText(selfsigned), 6, selfsigned},                        // chain not trusted
      {CommandText(stranger), 4, stranger},                            // signer not listed
      {CommandText(sql), 4, sql},                                      // SQL text as subject
      {CommandText(dir_ / "files/missing.sh"), 11, ""},                // no such file
      {CommandText(fifo), 11, ""},                                     // not a regular file
      {CommandText("/dev/null"), 11, ""},                              // a device
      {CommandText(dir_ / "files"), 11, ""},                           // a folder
      {CommandText(link), 11, dir_ / "files/target.sh"},               // a link
      {CommandText("files/relative.sh"), 11, relative},                // not an absolute path
  };
  for (const auto& c : cases) {
    const CVekRawAnswer a = service_->Run(c.text);
    ASSERT_TRUE(a.answered) << c.text;
    EXPECT_EQ(a.Code(), c.code) << c.text;
    if (!c.file.empty()) EXPECT_FALSE(Ran(c.file)) << c.text;
  }
}

// The apostrophe in the signer's subject must reach the database as part of the subject and match
// the listed entry.
TEST_F(ServiceEndToEnd, SubjectWithApostropheMatchesItself) {
  const std::string tool = Script("obrien.sh", "obrien");
  Start();
  EXPECT_EQ(service_->Run(CommandText(tool)).Code(), 0);
  EXPECT_TRUE(Ran(tool));
}

TEST_F(ServiceEndToEnd, PowerShellAndMsiCommandForms) {
  // Fake interpreters that record their arguments and the file they read.
  for (const std::string name : {"pwsh", "msiexec"}) {
    // Each fake interpreter writes its arguments, one per line, to <name>.args. An argument under
    // Staging is written as FILE, and that file's content is copied to <name>.content. So the
    // tests see that the interpreter received the private copy, and with what content.
    const std::string path = service_->FakeBin() + "/" + name;
    WriteFile(path, "#!/bin/sh\nout=\"" + dir_.Path() + "/" + name +
                        ".args\"\n: > \"$out\"\nfor a in \"$@\"; do case \"$a\" in " + Staging() + "/*) cat \"$a\" > \"" +
                        dir_.Path() + "/" + name + ".content\"; echo FILE >> \"$out\";; *) echo \"$a\" >> \"$out\";; "
                        "esac; done\n");
    ::chmod(path.c_str(), 0755);
  }
  const std::string ps1 = dir_ / "files/setup.ps1";
  const std::string msi = dir_ / "files/product.msi";
  const std::string both = dir_ / "files/x.ps1.msi";
  for (const std::string& f : {ps1, msi, both}) {
    WriteFile(f, "content of " + f + "\n");
    signers_->Sign(f, "vendor");
  }
  Start();
  EXPECT_EQ(service_->Run(CommandText(ps1, "-Quiet \"x y\"")).Code(), 0);
  EXPECT_EQ(ReadFile(dir_ / "pwsh.args"), "-ExecutionPolicy\nBypass\nFILE\n-Quiet\nx y\n");
  EXPECT_EQ(ReadFile(dir_ / "pwsh.content"), "content of " + ps1 + "\n");
  EXPECT_EQ(service_->Run(CommandText(msi, "/qn")).Code(), 0);
  EXPECT_EQ(ReadFile(dir_ / "msiexec.args"), "-i\nFILE\n/qn\n");
  EXPECT_EQ(ReadFile(dir_ / "msiexec.content"), "content of " + msi + "\n");
  // Removed so that the next check reads only what the next run writes.
  fs::remove(dir_ / "pwsh.args");
  EXPECT_EQ(service_->Run(CommandText(both)).Code(), 0);
  // A name holding both extensions goes to pwsh in this order as well as in the order the parse
  // table uses.
  EXPECT_EQ(ReadFile(dir_ / "pwsh.args"), "-ExecutionPolicy\nBypass\nFILE\n");
  // The interpreter follows the file's own name, not a folder's.
  fs::remove(dir_ / "pwsh.args");
  fs::create_directories(dir_ / "files/x.ps1");
  const std::string inside = Script("x.ps1/tool.sh");
  EXPECT_EQ(service_->Run(CommandText(inside)).Code(), 0);
  EXPECT_TRUE(Ran(inside));
  // No pwsh.args means pwsh was never started for the script inside the x.ps1 folder.
  EXPECT_FALSE(fs::exists(dir_ / "pwsh.args"));
  // An interpreter that does not exist: "the command doesn't exist".
  fs::remove(service_->FakeBin() + "/pwsh");
  EXPECT_EQ(service_->Run(CommandText(ps1)).Code(), 3);
}

// Exit status 1 gives code 3, exit status 7 gives code 0, and a signed file that can be neither
// executed nor interpreted gives code 1.
TEST_F(ServiceEndToEnd, ExitStatusOfTheProgramMapsToAnswerCodes) {
  const std::string one = dir_ / "files/one.sh";
  WriteFile(one, "#!/bin/sh\nexit 1\n");
  ::chmod(one.c_str(), 0755);
  signers_->Sign(one, "vendor");
  const std::string seven = dir_ / "files/seven.sh";
  WriteFile(seven, "#!/bin/sh\nexit 7\n");
  ::chmod(seven.c_str(), 0755);
  signers_->Sign(seven, "vendor");
  const std::string data = dir_ / "files/data.bin";  // neither executable nor with an interpreter
  WriteFile(data, "data");
  signers_->Sign(data, "vendor");
  Start();
  EXPECT_EQ(service_->Run(CommandText(one)).Code(), 3);
  EXPECT_EQ(service_->Run(CommandText(seven)).Code(), 0);
  EXPECT_EQ(service_->Run(CommandText(data)).Code(), 1);
}

TEST_F(ServiceEndToEnd, EndRequestOnlyForNamesTheServiceStarted) {
  const std::string tool = Script("tool.sh");
  Start();
  // Before any run nothing is listed, so every name gives 2, including "sh", the interpreter the
  // scripts run under.
  EXPECT_EQ(service_->End("tool.sh").Code(), 2);
  EXPECT_EQ(service_->End("sh").Code(), 2);  // runs nothing: nothing of ours is killed
  ASSERT_EQ(service_->Run(CommandText(tool, "/x")).Code(), 0);
  // The name is the text after the last "/" of the command.
  EXPECT_EQ(service_->End("tool.sh\" /x").Code(), 2);
  // After the run with argument "/x", the listed name is "x". It is known, but its program has
  // ended, so the answer is 128.
  EXPECT_EQ(service_->End("x").Code(), 128);  // listed; the program has ended already
  ASSERT_EQ(service_->Run(CommandText(tool)).Code(), 0);
  // Without arguments the name is the file name with the closing quote of the command.
  EXPECT_EQ(service_->End("tool.sh\"").Code(), 128);
}

TEST_F(ServiceEndToEnd, ModuleFailures) {
  const std::string tool = Script("tool.sh");
  // A module whose key does not match the service's built-in keys fails the seed check. The answer
  // is 7 and the file never runs.
  service_->UseModule(std::string(VEK_BIN_DIR) + "/libVEKDatabaseDllWrongKey.so");
  Start();
  EXPECT_EQ(service_->Run(CommandText(tool)).Code(), 7);
  EXPECT_FALSE(Ran(tool));
  // Not a module, and a library without the entry points.
  for (const std::string& broken : {tool + ".p7s", std::string(VEK_BIN_DIR) + "/libVekFileProgressInterface.so"}) {
    // The module is chosen when the program starts, so the service is stopped before it is
    // switched.
    service_->Stop();
    service_->UseModule(broken);
    Start();
    EXPECT_EQ(service_->Run(CommandText(tool)).Code(), 10) << broken;
    EXPECT_FALSE(Ran(tool));
  }
}

TEST_F(ServiceEndToEnd, HostileMessagesAreNotRequests) {
  Start();
  const std::vector<unsigned char> challenge = vp::EncodeServiceMessage(vp::kServiceRequestChallenge, {});
  std::vector<unsigned char> lying = challenge;
  lying[0] = 12;  // declares more than arrives
  std::vector<unsigned char> lying_short = vp::EncodeServiceMessage(vp::kServiceRequestChallenge, {1, 2, 3, 4});
  lying_short[0] = 8;  // declares less than arrives
  std::vector<unsigned char> oversized =
      vp::EncodeServiceMessage(vp::kServiceRequestChallenge, std::vector<unsigned char>(vp::kServiceMaxMessage, 0));
  // A bare header, empty and one-byte messages, lengths above and below the bytes sent, an
  // oversized frame, and the IDs 99 and 101. None of them gets an answer within 5 s.
  const std::vector<unsigned char> cases[] = {
      {challenge.begin(), challenge.begin() + 4}, {}, {1}, lying, lying_short, oversized,
      vp::EncodeServiceMessage(99, {}), vp::EncodeServiceMessage(101, {}),
  };
  for (const auto& message : cases) {
    EXPECT_FALSE(service_->Exchange(message, 5000).answered) << message.size();
  }
  // Served as before.
  EXPECT_TRUE(service_->Exchange(challenge).answered);
}

TEST_F(ServiceEndToEnd, SilentClientHoldsTheServiceOnlyUntilTheReceiveTimeout) {
  Start();
  vp::CVekPipeClient silent;
  std::string error;
  // This client connects and sends nothing. It stays connected until the function returns.
  ASSERT_TRUE(silent.Connect(service_->SocketPath(), error)) << error;
  // Served once the silent client's time is up, while it stays connected.
  const CVekRawAnswer a = service_->Exchange(vp::EncodeServiceMessage(vp::kServiceRequestChallenge, {}), 30000);
  EXPECT_TRUE(a.answered);
  EXPECT_EQ(a.id, vp::kServiceAnswerChallenge);
}

TEST_F(ServiceEndToEnd, SocketIsOpenToEveryoneAndTheClientCommandWorks) {
  const std::string tool = Script("tool.sh");
  Start();
  struct stat st {};
  ASSERT_EQ(::lstat(service_->SocketPath().c_str(), &st), 0);
  // Mode 0666 on the socket lets any local user connect; access to the service is decided by the
  // challenge, not by the file mode.
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  // VEK_PIPE_DIR tells the tool's client where the service's socket lives.
  CVekScopedEnv pipe("VEK_PIPE_DIR", service_->SocketFolder());
  CVekRunResult r = RunTool({"service", "run", tool, "a b"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The tool prints the answer code followed by its text, and exits with status 0 only for code 0.
  EXPECT_EQ(r.out, "0 the command was run successfully\n");
  EXPECT_EQ(ReadFile(tool + ".ran"), "a b\n");
  // Whatever follows FILE is FILE's, in order, options of ours included.
  r = RunTool({"service", "run", tool, "a", "-x", "--name", "y", "b\"c"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(tool + ".ran"), "a\n-x\n--name\ny\nb\"c\n");
  r = RunTool({"service", "run", Script("stranger.sh", "stranger")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "4 the file's signer is not authorised\n");
  r = RunTool({"service", "end", "never"});
  EXPECT_EQ(r.status, 1);
  // A refusal makes the tool exit with status 1.
  EXPECT_EQ(r.out, "2 the service did not start this program\n");
}

TEST_F(ServiceEndToEnd, AnyLocalUserCanConnectAndIsNamedInTheLog) {
  if (!IsPrivileged()) GTEST_SKIP() << "needs root to act as another user";
  const std::string logs = dir_ / "logs";
  // Logging level 2 writes the log file, where the peer's identity is looked for below.
  ASSERT_NO_FATAL_FAILURE(EnableServiceLog(logs, 2));
  // The socket folder must be reachable for the other user.
  for (fs::path p = dir_.Path(); p != p.root_path(); p = p.parent_path()) {
    if ((fs::status(p).permissions() & fs::perms::others_exec) == fs::perms::none) ::chmod(p.c_str(), 0755);
  }
  Start();
  const std::string socket = service_->SocketPath();
  const int status = RunUnprivileged([&] {
    vp::CVekPipeClient client;
    std::string error;
    if (!client.Connect(socket, error)) return 1;
    if (client.Connection().Send(vp::EncodeServiceMessage(vp::kServiceRequestChallenge, {})) != vp::CVekPipeSend::kOk) {
      return 2;
    }
    const auto data = client.Connection().Receive(vp::kServiceMaxMessage, 20000);
    // A challenge answer is 24 bytes: the 8-byte header plus a 16-byte block.
    return data && data->size() == 24 ? 0 : 3;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(service_->Stop(), 0);
  // 65534 is the uid of user nobody, the identity RunUnprivileged takes; the log names the peer by
  // uid.
  EXPECT_NE(ReadFile(logs + "/VEKUpdatetoolService.log").find("successfully received (uid 65534 ("),
            std::string::npos);
}

TEST_F(ServiceEndToEnd, StatusReportsAndStop) {
  Start();
  EXPECT_EQ(service_->Stop(), 0);
  // Status messages the service sent to its notify socket, in order: two at start and two while
  // stopping, where check point 4 comes before check point 3.
  const auto n = service_->Notifications();
  ASSERT_GE(n.size(), 4u);
  EXPECT_EQ(n[0], "STATUS=Starting");
  EXPECT_EQ(n[1], "READY=1\nSTATUS=Running");
  EXPECT_EQ(n[2], "STOPPING=1\nSTATUS=Stopped (exit code 0, check point 4)");
  EXPECT_EQ(n[3], "STOPPING=1\nSTATUS=Stopped (exit code 0, check point 3)");
}

TEST_F(ServiceEndToEnd, SwitchesAndExitCodes) {
  // Started from a console (no NOTIFY_SOCKET, no INVOCATION_ID): error 1063.
  CVekScopedEnv notify("NOTIFY_SOCKET", std::nullopt);
  CVekScopedEnv invocation("INVOCATION_ID", std::nullopt);
  // NOTIFY_SOCKET and INVOCATION_ID are unset before the program runs, so it sees a start from a
  // console.
  const std::string usage = "\n\nUnknown Switch Usage\n\nFor Install use Srv1 -i\n\nFor UnInstall use Srv1 -d\n";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{}, 1063 & 0xff, ""},
      {{"-x"}, 2, usage},
      {{"-I"}, 2, usage},
      {{"-D"}, 2, usage},
      {{"-i", "-d"}, 1, "\n\nError Installing Service\n"},  // no systemd here: install fails
  };
  for (const auto& c : cases) {
    CVekScopedEnv unit_dir("VEK_SYSTEMD_UNIT_DIR", dir_ / "units");
    // PATH holds only the test folder, so no systemctl is found, and -i fails as shown.
    CVekScopedEnv path("PATH", dir_.Path());  // no systemctl
    CVekScopedEnv libraries("LD_LIBRARY_PATH", std::string(VEK_BIN_DIR));  // the copy has none beside it
    const CVekRunResult r = RunProgram(service_->ProgramPath(), c.args);
    EXPECT_EQ(r.status, c.status) << (c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(ServiceEndToEnd, LogFileRecreatedAtEachStartWithPeerOfEachRequest) {
  const std::string logs = dir_ / "logs";
  ASSERT_NO_FATAL_FAILURE(EnableServiceLog(logs, 2));
  const std::string log = logs + "/VEKUpdatetoolService.log";
  // Old content is written first to show that each start recreates the log file rather than
  // appending to it.
  WriteFile(log, "old content\n");
  Start();
  ASSERT_TRUE(service_->Challenge(vp::BuiltInServiceKeys()));
  EXPECT_EQ(service_->Stop(), 0);
  const std::string text = ReadFile(log);
  EXPECT_EQ(text.find("old content"), std::string::npos);
  EXPECT_NE(text.find(" - PID: "), std::string::npos);
  const std::string first = text.substr(0, text.find('\n'));
  // Each line starts with a time and "- PID: ", then a tab, "|" and a tab, then the text.
  EXPECT_TRUE(first.ends_with("\t|\tVEKUpdatetoolService: --- Start Logging ---")) << first;
  EXPECT_NE(text.find("SERVICE: Request-ID 100 from Client"), std::string::npos);
  // The request came from this test process, running as root, so the peer is uid 0.
  EXPECT_NE(text.find("successfully received (uid 0 (root), pid "), std::string::npos);
  EXPECT_NE(text.find("VEKUpdatetoolService: --- Stop Logging ---\n\n"), std::string::npos);
  // Logging 1: nothing on disk.
  fs::remove(log);
  // Level 1 must create no log file at all.
  ASSERT_NO_FATAL_FAILURE(EnableServiceLog(logs, 1));
  Start();
  EXPECT_EQ(service_->Stop(), 0);
  EXPECT_FALSE(fs::exists(log));
}

// The tests below play another local user against the root service.

TEST_F(ServiceEndToEnd, AnyOwnersFileRunsAsItsPrivateCopyWhichIsRemovedAfterwards) {
  if (!IsPrivileged()) GTEST_SKIP() << "needs root to act as another user";
  OpenToOthers();
  const fs::path home = dir_ / "home", out = dir_ / "out";
  fs::create_directories(home);
  fs::create_directories(out);
  // The desktop user's own download, in the user's own folder.
  const std::string tool = (home / "setup.sh").string();
  // The script records $0 and the listing of its own folder. $0 under Staging shows that the
  // private copy ran; a listing with only setup.sh shows that no sibling, the signature included,
  // came with it.
  WriteFile(tool, "#!/bin/sh\nprintf '%s\\n' \"$0\" > \"" + out.string() + "/zero\"\nls -A \"$(dirname \"$0\")\" > \"" +
                      out.string() + "/beside\"\n");
  ::chmod(tool.c_str(), 0755);
  signers_->Sign(tool, "vendor");
  // The home folder, the script and its signature belong to nobody, and the folder is 0700, so
  // only nobody and root can read them.
  for (const std::string& p : {home.string(), tool, tool + ".p7s"}) ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
  ::chmod(home.c_str(), 0700);
  // Root's file that the user cannot read.
  const std::string secret = Script("secret.sh");
  ::chmod(secret.c_str(), 0700);
  Start();
  const auto run_as_user = [&](const std::string& file) {
    return RunUnprivileged([&] {
      const CVekRawAnswer a = service_->Run(CommandText(file));
      return a.answered ? a.Code() : 100;
    });
  };
  EXPECT_EQ(run_as_user(tool), 0);
  const std::string zero = ReadFile(out / "zero");
  EXPECT_EQ(zero.rfind(Staging() + "/", 0), 0u) << zero;
  EXPECT_TRUE(zero.ends_with("/setup.sh\n")) << zero;
  EXPECT_EQ(ReadFile(out / "beside"), "setup.sh\n");  // nothing came along
  EXPECT_TRUE(fs::is_empty(Staging()));
  // Root's 0700 script, requested by nobody, gives 11 and never runs, so the file is opened with
  // the requesting user's access, not the service's.
  EXPECT_EQ(run_as_user(secret), 11);
  EXPECT_FALSE(Ran(secret));
}

TEST_F(ServiceEndToEnd, FilePlantedBesideAnInstallerInAStickyFolderNeverRuns) {
  if (!IsPrivileged()) GTEST_SKIP() << "needs root to act as another user";
  OpenToOthers();
  const fs::path shared = dir_ / "shared";
  fs::create_directories(shared);
  ::chmod(shared.c_str(), 01777);
  const std::string tool = (shared / "setup.sh").string();
  // The script sources lib.sh from its own folder. In the sticky shared folder, user nobody places
  // such a file beside it.
  WriteFile(tool, "#!/bin/sh\n. \"$(dirname \"$0\")/lib.sh\"\n");
  ::chmod(tool.c_str(), 0755);
  signers_->Sign(tool, "vendor");
  const std::string marker = dir_ / "pwned";
  ASSERT_EQ(RunUnprivileged([&] {
              std::ofstream(shared / "lib.sh") << "touch '" << marker << "'\n";
              return fs::exists(shared / "lib.sh") ? 0 : 1;
            }),
            0);
  Start();
  EXPECT_TRUE(service_->Run(CommandText(tool)).answered);
  // The marker is absent because the private copy runs alone, with no lib.sh beside it.
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(ServiceEndToEnd, PathIntoANamespaceOfTheAttackersRunsNothingOfTheirs) {
  if (!IsPrivileged()) GTEST_SKIP() << "needs root to act as another user";
  OpenToOthers();
  // The signed installer and its signature, readable by everyone.
  const std::string tool = dir_ / "files/setup.sh";
  WriteFile(tool, "#!/bin/sh\n. \"$(dirname \"$0\")/lib.sh\"\n");
  ::chmod(tool.c_str(), 0755);
  signers_->Sign(tool, "vendor");
  const std::string marker = dir_ / "pwned";
  const fs::path mount = dir_ / "mnt";
  fs::create_directories(mount);
  const fs::path talk = TalkFolder();
  Start();
  // The attacker: a user and mount namespace of its own with a private
  // folder that holds the signed installer and a lib.sh of its own.
  std::thread attacker([&] {
    RunUnprivileged([&] {
      const auto fail = [&](const std::string& why) {
        std::ofstream(talk / "failed") << why << ": " << std::strerror(errno);
        return 1;
      };
      // Taking another identity made this process undumpable, which closes
      // its own /proc files to it.
      ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return fail("unshare");
      // For an unprivileged user namespace, setgroups must be denied before gid_map can be
      // written.
      std::ofstream("/proc/self/setgroups") << "deny";
      std::ofstream("/proc/self/uid_map") << "0 65534 1";
      std::ofstream("/proc/self/gid_map") << "0 65534 1";
      if (::mount("none", mount.c_str(), "tmpfs", 0, nullptr) != 0) return fail("mount");
      std::error_code error;
      fs::copy_file(tool, mount / "setup.sh", error);
      if (!error) fs::copy_file(tool + ".p7s", mount / "setup.sh.p7s", error);
      if (error) return fail("copy: " + error.message());
      std::ofstream(mount / "lib.sh") << "touch '" << marker << "'\n";
      std::ofstream(talk / "pid.new") << ::getpid();
      // The pid is written under another name and then renamed, so the test never reads a partly
      // written pid.
      fs::rename(talk / "pid.new", talk / "pid", error);
      WaitForFile({talk / "done"});
      return 0;
    });
  });
  // Whichever comes first: the process is ready, or it reports why it could not be.
  WaitForFile({talk / "pid", talk / "failed"});
  if (fs::exists(talk / "failed")) {
    attacker.join();
    GTEST_SKIP() << "no unprivileged user namespaces here: " << ReadFile(talk / "failed");
  }
  // Neither file appeared within 30 s. "done" is written first so the thread does not wait its own
  // 30 s before the join.
  if (!fs::exists(talk / "pid")) {
    std::ofstream(talk / "done") << "";
    attacker.join();
    FAIL() << "the attacker did not get ready";
  }
  // The path leads through the other process's root into its private tmpfs copy.
  const std::string through = "/proc/" + ReadFile(talk / "pid") + "/root" + (mount / "setup.sh").string();
  const int code = RunUnprivileged([&] {
    const CVekRawAnswer a = service_->Run(CommandText(through));
    return a.answered ? a.Code() : 100;
  });
  std::ofstream(talk / "done") << "";
  attacker.join();
  // 100 would mean no answer; the service must answer this request, and the marker must still not
  // exist.
  EXPECT_NE(code, 100);
  EXPECT_FALSE(fs::exists(marker)) << "answer " << code;
}

TEST_F(ServiceEndToEnd, EndRequestEndsOnlyWhatTheServiceStarted) {
  // Root's own process with the name a client can make the service list.
  pid_t bystander = -1;
  {
    char sleep_path[] = "/bin/sleep";
    char seconds[] = "300";
    char* argv[] = {sleep_path, seconds, nullptr};
    // A root-owned sleep running under the same name "sleep" that a client can make the service
    // list.
    ASSERT_EQ(::posix_spawn(&bystander, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
  }
  const std::string tool = Script("tool.sh");
  // A program that leaves a process of its own running.
  const std::string leave = dir_ / "files/leave.sh";
  WriteFile(leave, "#!/bin/sh\nsleep 300 &\necho $! > \"" + (dir_ / "left") + "\"\n");
  ::chmod(leave.c_str(), 0755);
  signers_->Sign(leave, "vendor");
  Start();
  // The argument "/x/sleep" makes the listed name "sleep" (the text after the last "/"), although
  // what ran was tool.sh.
  ASSERT_EQ(service_->Run(CommandText(tool, "/x/sleep")).Code(), 0);
  // The listed run has ended, so the answer is 128, and the bystander with that name is left
  // alone.
  EXPECT_EQ(service_->End("sleep").Code(), 128);  // listed, but nothing it started runs
  EXPECT_EQ(::kill(bystander, 0), 0);
  ASSERT_EQ(service_->Run(CommandText(leave)).Code(), 0);
  const pid_t left = std::stoi(ReadFile(dir_ / "left"));
  EXPECT_EQ(::kill(left, 0), 0);
  // The run of leave.sh has ended, but the sleep it left behind still runs, so the answer is 0 and
  // that sleep is ended.
  EXPECT_EQ(service_->End("leave.sh\"").Code(), 0);
  bool gone = false;
  // At most 200 polls of 50 ms, 10 s in all, for the process to leave /proc.
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = !fs::exists("/proc/" + std::to_string(left));
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(gone);
  // After its processes are gone, the same name gives 128.
  EXPECT_EQ(service_->End("leave.sh\"").Code(), 128);
  EXPECT_EQ(::kill(bystander, 0), 0);
  ::kill(bystander, SIGKILL);
  ::waitpid(bystander, nullptr, 0);
}

TEST_F(ServiceEndToEnd, SignatureThatBlocksOrNeverEndsIsNoSignature) {
  // Four signature files: a FIFO, a link to /dev/zero, a valid signature with 1 MiB of zeros
  // appended, and a link to another file's valid signature. Each must give 6 without the service
  // waiting on it.
  const std::string fifo = Script("fifo.sh", "");
  ASSERT_EQ(::mkfifo((fifo + ".p7s").c_str(), 0644), 0);
  const std::string zero = Script("zero.sh", "");
  fs::create_symlink("/dev/zero", zero + ".p7s");
  // A valid signature with more than 1 MiB after it (which DER ignores).
  const std::string large = Script("large.sh");
  WriteFile(large + ".p7s", ReadFile(large + ".p7s") + std::string(1 << 20, '\0'));
  const std::string linked = Script("linked.sh", "");
  fs::create_symlink(Script("real.sh") + ".p7s", linked + ".p7s");
  Start();
  for (const std::string& file : {fifo, zero, large, linked}) {
    const CVekRawAnswer a = service_->Run(CommandText(file));
    ASSERT_TRUE(a.answered) << file;
    EXPECT_EQ(a.Code(), 6) << file;
    EXPECT_FALSE(Ran(file)) << file;
  }
  const std::string tool = Script("tool.sh");
  // A normal run still succeeds afterwards, so no earlier read left the service stuck.
  EXPECT_EQ(service_->Run(CommandText(tool)).Code(), 0);
}

TEST_F(ServiceEndToEnd, OnlyCodeSigningCertificatesSignCode) {
  const struct {
    const char* signer;
    int32_t code;
  } cases[] = {{"tls", 6}, {"encipher", 6}, {"codesign", 0}};
  std::vector<std::string> files;
  for (const auto& c : cases) files.push_back(Script(std::string(c.signer) + ".sh", c.signer));
  Start();
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(service_->Run(CommandText(files[i])).Code(), cases[i].code) << cases[i].signer;
    EXPECT_EQ(Ran(files[i]), cases[i].code == 0) << cases[i].signer;
  }
}

TEST_F(ServiceEndToEnd, IdleConnectionsOfAnotherUserCostOthersNothing) {
  if (!IsPrivileged()) GTEST_SKIP() << "needs root to act as another user";
  OpenToOthers();
  const fs::path talk = TalkFolder();
  const std::string tool = Script("tool.sh");
  Start();
  const std::string socket = service_->SocketPath();
  std::thread idler([&] {
    RunUnprivileged([&] {
      // Five connections as user nobody that never send anything; each stays open until "done" is
      // written.
      std::vector<vp::CVekPipeClient> clients(5);
      std::string error;
      for (auto& c : clients) c.Connect(socket, error);
      std::ofstream(talk / "connected") << "";
      WaitForFile({talk / "done"});
      return 0;
    });
  });
  WaitForFile({talk / "connected"});
  // Answered within less than one client's receive time (3 s): nobody
  // waits for the quiet ones.
  const CVekRawAnswer a = service_->Exchange(vp::EncodeServiceMessage(vp::kServiceRequestChallenge, {}), 2500);
  EXPECT_TRUE(a.answered);
  EXPECT_EQ(service_->Run(CommandText(tool)).Code(), 0);
  std::ofstream(talk / "done") << "";
  idler.join();
}

// User nobody sends challenges back to back, up to 100000 of them, until "done" appears. Its
// eleventh challenge marks that the flood is under way.
TEST_F(ServiceEndToEnd, ChallengeFloodOfAnotherUserKeepsNobodyOut) {
  if (!IsPrivileged()) GTEST_SKIP() << "needs root to act as another user";
  OpenToOthers();
  const fs::path talk = TalkFolder();
  const std::string tool = Script("tool.sh");
  Start();
  std::thread flooder([&] {
    RunUnprivileged([&] {
      const auto challenge = vp::EncodeServiceMessage(vp::kServiceRequestChallenge, {});
      for (int i = 0; i < 100000 && !fs::exists(talk / "done"); ++i) {
        service_->Exchange(challenge, 2000);
        if (i == 10) std::ofstream(talk / "flooding") << "";
      }
      return 0;
    });
  });
  WaitForFile({talk / "flooding"});
  // Five root runs, each of which must succeed while the flood goes on.
  for (int run = 0; run < 5; ++run) {
    fs::remove(tool + ".ran");
    EXPECT_EQ(service_->Run(CommandText(tool)).Code(), 0) << run;
    EXPECT_TRUE(Ran(tool)) << run;
  }
  std::ofstream(talk / "done") << "";
  flooder.join();
}

TEST_F(ServiceEndToEnd, ClientTextIsLoggedAsTextOnItsLine) {
  const std::string logs = dir_ / "logs";
  ASSERT_NO_FATAL_FAILURE(EnableServiceLog(logs, 2));
  const std::string tool = Script("tool.sh");
  Start();
  // The argument holds a newline followed by text shaped like a log line's start, plus a
  // format-style "%1!x!". Logged, it must stay one line, escaped and verbatim.
  EXPECT_EQ(service_->Run(CommandText(tool, "\"a\n12:00:00,000 - PID: 1\t|\tSERVICE: forged\" %1!x!")).Code(), 0);
  // An unauthenticated package of 64 KiB costs one line, not one per byte.
  const std::vector<unsigned char> big(60000, 'x');
  // A 60000-byte command frame sent without a challenge gets no answer.
  EXPECT_FALSE(service_->Exchange(vp::EncodeServiceMessage(vp::kServiceRequestCommand, big), 5000).answered);
  EXPECT_EQ(service_->Stop(), 0);
  const std::string text = ReadFile(logs + "/VEKUpdatetoolService.log");
  EXPECT_EQ(text.find("\n12:00:00,000 - PID: 1"), std::string::npos) << text;
  EXPECT_NE(text.find("a\\n12:00:00,000 - PID: 1\\t|\\tSERVICE: forged\" %1!x!"), std::string::npos) << text;
  // Fewer than 200 lines in all, so the large frame was not logged byte by byte.
  EXPECT_LT(std::count(text.begin(), text.end(), '\n'), 200) << text;
}


// --- A local user against the service's own resources -----------------

// The process `pid`'s parent, from /proc; -1 when it is gone.
pid_t ParentOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in parentheses may itself hold spaces or ")", so parsing starts after the
  // last ")". After it come a space, the state character, a space and the parent pid. A process
  // that is gone leaves text empty and gives -1.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  char state = 0;
  pid_t parent = -1;
  fields >> state >> parent;
  return parent;
}

char StateOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  // The state character is at close + 2; without it the result is '?'.
  return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

// User nobody looks among the newest pids for a child of the service that it may signal, which
// means one running with nobody's uid, and stops it. It then tries to copy each of that child's
// descriptors with pidfd_getfd. Meanwhile a second process as nobody keeps requesting a 64 MiB
// file, so such children keep being made. Expected: nothing taken, root still served, and the
// stopped child no longer a child of the service.
TEST_F(ServiceEndToEnd, OpenerStoppedByItsClientHoldsNothingOfTheServiceAndHoldsNobodyUp) {
  if (!IsPrivileged()) GTEST_SKIP() << "needs root to act as another user";
  const std::string logs = dir_ / "logs";
  ASSERT_NO_FATAL_FAILURE(EnableServiceLog(logs, 2));
  OpenToOthers();
  const fs::path talk = TalkFolder();
  // The attacker's file: large enough that its copy takes a moment.
  const std::string big = dir_ / "files/big.bin";
  { std::ofstream(big) << ""; }
  // A sparse 64 MiB file, so that copying it takes long enough for the child to be caught.
  fs::resize_file(big, 64u << 20);
  ::chmod(big.c_str(), 0644);
  const std::string tool = Script("tool.sh");
  Start();
  const pid_t service = service_->Pid();
  // The catcher: stops the service's opener as soon as it has the client's
  // identity, then tries to take every descriptor it might hold.
  std::thread catcher([&] {
    RunUnprivileged([&] {
      const pid_t self = ::getpid();
      for (int spin = 0; spin < 20000000 && !fs::exists(talk / "done"); ++spin) {
        std::ifstream last_in("/proc/sys/kernel/ns_last_pid");
        pid_t last = 0;
        last_in >> last;
        // A new child has one of the most recent pids, so only the eight below ns_last_pid are
        // scanned.
        for (pid_t p = last; p > last - 8 && p > 1; --p) {
          // kill succeeds only for processes with the caller's uid, so the child stopped here runs
          // as nobody.
          if (p == self || ParentOf(p) != service || ::kill(p, SIGSTOP) != 0) continue;
          // At most 200 waits of 5 ms, until /proc shows the child as stopped ('T').
          for (int i = 0; i < 200 && StateOf(p) != 'T'; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
          const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, p, 0));
          std::string taken;
          for (int fd = 0; pidfd >= 0 && fd < 1024; ++fd) {
            const int got = static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, fd, 0));
            if (got < 0) continue;
            char target[512] = {};
            const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(got)).c_str(), target, sizeof target - 1);
            // Each line holds the descriptor number in the child and the target it points to; an
            // empty result means nothing could be copied.
            taken += std::to_string(fd) + " " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0) + "\n";
            ::close(got);
          }
          std::ofstream(talk / "taken") << taken;
          std::ofstream(talk / "stopped") << p;
          return 0;
        }
      }
      return 1;
    });
  });
  // The requester: asks for its file until the catcher has stopped an
  // opener.
  std::thread requester([&] {
    RunUnprivileged([&] {
      for (int attempt = 0; attempt < 20 && !fs::exists(talk / "stopped"); ++attempt) {
        const CVekRawAnswer a = service_->Run(CommandText(big));
        std::ofstream(talk / "answer") << (a.answered ? a.Code() : -1);
      }
      std::ofstream(talk / "requested") << "";
      return 0;
    });
  });
  WaitForFile({talk / "stopped"});
  const bool stopped = fs::exists(talk / "stopped");
  // Root is served while the opener stays stopped: the service waits for
  // it only a short while (bounded here by 10 s, far below the old 20 s).
  const CVekRawAnswer mine = service_->Run(CommandText(tool), 10000);
  WaitForFile({talk / "requested"});
  std::ofstream(talk / "done") << "";
  requester.join();
  catcher.join();
  ASSERT_TRUE(stopped) << "the catcher never caught an opener";
  EXPECT_EQ(ReadFile(talk / "taken"), "") << "descriptors the client took from the opener";
  EXPECT_TRUE(mine.answered);
  EXPECT_EQ(mine.Code(), 0);
  // The last answer the requester got for the big file was 11.
  EXPECT_EQ(ReadFile(talk / "answer"), "11");
  // The stopped opener was ended, not left behind.
  const pid_t opener = std::stoi(ReadFile(talk / "stopped"));
  // The stopped child is no longer the service's child: it has ended or been reaped.
  EXPECT_NE(ParentOf(opener), service);
}

TEST_F(ServiceEndToEnd, ServiceKeepsNoHandleOfTheMachineRegistryAndEscapesItsDebugOutput) {
  const std::string logs = dir_ / "logs";
  // Level 3 with VEK_DEBUG sends debug output to standard error, which the test captures as well
  // as the log file.
  ASSERT_NO_FATAL_FAILURE(EnableServiceLog(logs, 3));
  const std::string tool = Script("tool.sh");
  service_->SetEnv("VEK_DEBUG", "1");
  service_->CaptureStandardError();
  Start();
  EXPECT_EQ(service_->Run(CommandText(tool, "\"x\nSERVICE: forged\xe2\x80\xae\"")).Code(), 0);
  std::string open_files;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(service_->Pid()) + "/fd")) {
    std::error_code error;
    open_files += fs::read_symlink(entry.path(), error).string() + "\n";
  }
  // After a request, no descriptor of the service points to the database, while the log stays
  // open.
  EXPECT_EQ(open_files.find(".sqlite"), std::string::npos) << open_files;
  EXPECT_NE(open_files.find("VEKUpdatetoolService.log"), std::string::npos) << open_files;
  EXPECT_EQ(service_->Stop(), 0);
  const std::string debug = service_->StandardError();
  // The debug output escapes the newline and the reordering mark just as the log does.
  EXPECT_NE(debug.find("x\\nSERVICE: forged\\u202e"), std::string::npos) << debug;
  EXPECT_EQ(debug.find("\nSERVICE: forged"), std::string::npos) << debug;
}

TEST_F(ServiceEndToEnd, FilesLargerThanTheBoundAreRefusedBeforeTheyAreCopied) {
  // A sparse file far beyond the default bound (2 GiB) that takes no space.
  const std::string sparse = dir_ / "files/sparse.bin";
  { std::ofstream(sparse) << ""; }
  // 1ull << 40 is 1099511627776 bytes, the number the log line below must show.
  fs::resize_file(sparse, 1ull << 40);
  // A signed script of 2 MiB against a bound of 1 MiB, and a small one.
  const std::string padded = dir_ / "files/padded.sh";
  WriteFile(padded, "#!/bin/sh\ntouch \"$0.ran\"\n#" + std::string(2u << 20, 'x') + "\n");
  ::chmod(padded.c_str(), 0755);
  signers_->Sign(padded, "vendor");
  const std::string small = Script("small.sh");
  const std::string logs = dir_ / "logs";
  ASSERT_NO_FATAL_FAILURE(EnableServiceLog(logs, 2));
  // "1M" is read as 1048576 bytes, the bound the log line shows.
  service_->SetEnv("VEK_SERVICE_MAX_FILE_SIZE", "1M");
  Start();
  const struct {
    std::string file;
    int32_t code;
  } cases[] = {{sparse, 11}, {padded, 11}, {small, 0}};
  for (const auto& c : cases) {
    // The large files give 11 before any copy is made, and Staging must be empty after every row.
    EXPECT_EQ(service_->Run(CommandText(c.file)).Code(), c.code) << c.file;
    EXPECT_TRUE(vp::ListDirectory(Staging()).empty()) << c.file;
  }
  // The padded script is signed but too large, so it never runs.
  EXPECT_FALSE(fs::exists(padded + ".ran"));
  EXPECT_EQ(service_->Stop(), 0);
  const std::string log = ReadFile(logs + "/VEKUpdatetoolService.log");
  EXPECT_NE(log.find("sparse.bin is too large to be copied (1099511627776 bytes, at most 1048576)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("padded.sh is too large to be copied (" + std::to_string(fs::file_size(padded)) + " bytes"),
            std::string::npos)
      << log;
}

TEST_F(ServiceEndToEnd, LockFileHeldByAnotherUserDelaysTheClientOnlyBriefly) {
  if (!IsPrivileged()) GTEST_SKIP() << "needs root to act as another user";
  OpenToOthers();
  const fs::path talk = TalkFolder();
  const std::string tool = Script("tool.sh");
  Start();
  const std::string lock_path = service_->SocketFolder() + "/mutexVekUpdatetoolService";
  std::thread holder([&] {
    RunUnprivileged([&] {
      // User nobody opens the service's lock file for reading and takes an exclusive flock on it.
      const int fd = ::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return 1;
      std::ofstream(talk / "held") << "";
      WaitForFile({talk / "done"});
      return 0;
    });
  });
  WaitForFile({talk / "held"});
  CVekScopedEnv pipe("VEK_PIPE_DIR", service_->SocketFolder());
  const CVekRunResult r = RunTool({"service", "run", tool, "held"});
  std::ofstream(talk / "done") << "";
  holder.join();
  ASSERT_TRUE(fs::exists(talk / "held"));
  EXPECT_EQ(r.status, 0) << r.err;
  // The client reports that the lock is held and goes on without it: the run succeeds and the
  // script gets its argument.
  EXPECT_NE(r.err.find("is held by another process; going on without it"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(tool + ".ran"), "held\n");
}

TEST_F(ServiceEndToEnd, ClientWaitsForAnAnswerOnlyUntilItsTimeout) {
  // A socket that takes connections and never answers.
  const std::string folder = dir_ / "silent";
  fs::create_directories(folder);
  vp::CVekPipeServer silent;
  std::string error;
  // The server creates its socket and lock but never reads or answers, so the client's own timeout
  // must end the wait.
  ASSERT_TRUE(silent.Create(folder + "/VekUpdatetoolService", folder + "/mutexVekUpdatetoolService", error)) << error;
  const std::string tool = Script("tool.sh");
  CVekScopedEnv pipe("VEK_PIPE_DIR", folder);
  for (const auto& args : std::vector<std::vector<std::string>>{{"service", "run", "--timeout", "1", tool},
                                                                {"service", "end", "--timeout", "1", "tool"}}) {
    const CVekRunResult r = RunTool(args);
    // Status 3 when the answer does not come within --timeout seconds, for both run and end.
    EXPECT_EQ(r.status, 3) << args[1];
    EXPECT_NE(r.err.find("the service did not answer within 1 seconds"), std::string::npos) << r.err;
  }
}

TEST_F(ServiceEndToEnd, ChallengesOfAThousandUsersLeaveRootsAnswerInPlace) {
  if (!IsPrivileged()) GTEST_SKIP() << "needs root to act as another user";
  OpenToOthers();
  const std::string tool = Script("tool.sh");
  Start();
  const auto keys = vp::BuiltInServiceKeys();
  const auto answer = service_->Challenge(keys);
  ASSERT_TRUE(answer);
  // 1025 users without accounts, one challenge each: a child that takes
  // each identity in turn (as its effective one, which the peer
  // credentials report) and back.
  const std::string count = dir_ / "answered";
  // The forked child switches its effective identity through 1025 uids that have no accounts,
  // sending one challenge as each. The gid is changed before the uid, and the uid is restored
  // before the gid, since without an effective uid of root the gid could not be set. _exit keeps
  // the child from running the parent's test teardown.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int n = 0;
    for (uid_t i = 0; i < 1025; ++i) {
      const uid_t uid = 3000000 + i;
      if (::syscall(SYS_setresgid, -1, uid, -1) != 0 || ::syscall(SYS_setresuid, -1, uid, -1) != 0) ::_exit(1);
      n += service_->Exchange(vp::EncodeServiceMessage(vp::kServiceRequestChallenge, {}), 5000).answered ? 1 : 0;
      if (::syscall(SYS_setresuid, -1, 0, -1) != 0 || ::syscall(SYS_setresgid, -1, 0, -1) != 0) ::_exit(1);
    }
    std::ofstream(count) << n;
    ::_exit(0);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const int answered = std::stoi(ReadFile(count));
  // Up to 25 of the 1025 challenges may go unanswered.
  EXPECT_GE(answered, 1000);
  // Root's answer, obtained before the flood, is still accepted after it.
  const CVekRawAnswer a = service_->Command(*answer, CommandText(tool, "root"), keys);
  ASSERT_TRUE(a.answered);
  EXPECT_EQ(a.Code(), 0);
  EXPECT_EQ(ReadFile(tool + ".ran"), "root\n");
  // Another user gets a challenge again once the flood's have expired.
  int late = -1;
  // At most 40 tries, 250 ms apart, about 10 s, until user nobody is served again.
  for (int i = 0; i < 40 && late != 0; ++i) {
    late = RunUnprivileged([&] { return service_->Run(CommandText(tool, "nobody")).answered ? 0 : 1; });
    if (late != 0) std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_EQ(late, 0);
}

TEST_F(ServiceEndToEnd, IdleConnectionsOfManyUsersLeaveRootItsReserveAndGiveWayToNewcomers) {
  if (!IsPrivileged()) GTEST_SKIP() << "needs root to act as another user";
  OpenToOthers();
  const fs::path talk = TalkFolder();
  Start();
  const std::string socket = service_->SocketPath();
  // 16 users (one person's subordinate range) with 4 idle connections each:
  // the others' 64 places.
  std::vector<std::thread> idlers;
  // 16 uids with 4 idle connections each, 64 in all; each thread writes its own "connected" marker
  // once its connections are open.
  for (uid_t i = 0; i < 16; ++i) {
    idlers.emplace_back([&, i] {
      const uid_t uid = 4000000 + i;
      RunAsUser(uid, uid, [&] {
        std::vector<vp::CVekPipeClient> clients(4);
        std::string error;
        for (auto& c : clients) c.Connect(socket, error);
        std::ofstream(talk / ("connected" + std::to_string(i))) << "";
        WaitForFile({talk / "done"});
        return 0;
      });
    });
  }
  for (int i = 0; i < 16; ++i) WaitForFile({talk / ("connected" + std::to_string(i))});
  // Within one receive time (3 s), while every idle one still waits.
  const auto challenge = vp::EncodeServiceMessage(vp::kServiceRequestChallenge, {});
  // Both root and a newcomer, user nobody, must be served in 2.5 s while all 64 idle connections
  // still wait.
  const bool root = service_->Exchange(challenge, 2500).answered;
  const int other = RunUnprivileged([&] { return service_->Exchange(challenge, 2500).answered ? 0 : 1; });
  std::ofstream(talk / "done") << "";
  for (auto& t : idlers) t.join();
  EXPECT_TRUE(root);
  EXPECT_EQ(other, 0);
}

TEST_F(ServiceEndToEnd, ConnectionChurnCostsAFewLogLinesNotOneEach) {
  if (!IsPrivileged()) GTEST_SKIP() << "needs root to act as another user";
  const std::string logs = dir_ / "logs";
  ASSERT_NO_FATAL_FAILURE(EnableServiceLog(logs, 2));
  OpenToOthers();
  const std::string tool = Script("tool.sh");
  Start();
  const std::string socket = service_->SocketPath();
  // Connections dropped at once, and datagrams that are no request.
  EXPECT_EQ(RunUnprivileged([&] {
              // 3000 connections from user nobody, each closed at once; every second one first
              // sends 3 bytes, which are not a request.
              for (int i = 0; i < 3000; ++i) {
                vp::CVekPipeClient client;
                std::string error;
                if (!client.Connect(socket, error)) continue;
                if (i % 2 == 0) client.Connection().Send({1, 2, 3});
              }
              return 0;
            }),
            0);
  EXPECT_EQ(service_->Run(CommandText(tool)).Code(), 0);
  EXPECT_EQ(service_->Stop(), 0);
  const std::string log = ReadFile(logs + "/VEKUpdatetoolService.log");
  // Fewer than 60 log lines for 3000 connections, yet the log still names user nobody as a peer.
  EXPECT_LT(std::count(log.begin(), log.end(), '\n'), 60) << log;
  EXPECT_NE(log.find("(uid 65534 (nobody)"), std::string::npos) << log;
}

TEST_F(ServiceEndToEnd, StartedProgramsAreForgottenWhenTheirRunsHaveEnded) {
  const std::string tool = Script("tool.sh");
  const std::string leave = dir_ / "files/leave.sh";
  // The background sleep keeps this run's process alive after its script ends, so the run stays
  // listed as running.
  WriteFile(leave, "#!/bin/sh\nsleep 300 &\n");
  ::chmod(leave.c_str(), 0755);
  signers_->Sign(leave, "vendor");
  Start();
  ASSERT_EQ(service_->Run(CommandText(leave)).Code(), 0);
  // Runs that end at once, each under a name of its own with a long
  // argument.
  const std::string padding(2000, 'p');
  // 40 runs that end at once, each listed under its own name of more than 2000 characters.
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(service_->Run(CommandText(tool, "run" + std::to_string(i) + padding)).Code(), 0) << i;
  }
  // The oldest ended ones are forgotten, the latest are still known, the
  // one whose process still runs can still be ended.
  EXPECT_EQ(service_->End("tool.sh\" run0" + padding).Code(), 2);
  EXPECT_EQ(service_->End("tool.sh\" run39" + padding).Code(), 128);
  EXPECT_EQ(service_->End("leave.sh\"").Code(), 0);
}

}  // namespace
}  // namespace vek::test

// vekupdate soap against the reference server's SOAP echo endpoint: named
// arguments make the envelope, an attached file travels as Base64, a reply
// payload is stored under its searched name, a hostile name is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "http/VekBase64.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/TestEnvironment.h"

namespace {

namespace fs = std::filesystem;
using vek::test::CVekHttpTestServer;
using vek::test::CVekHttpTestServerOptions;
using vek::test::CVekRunResult;
using vek::test::ReadFile;
using vek::test::RunTool;

class SoapCommand : public ::testing::Test {
 protected:
  // Starts a reference server over work_/server before each test. out_ is created first because
  // --save-dir names it.
  void SetUp() override {
    fs::create_directories(work_ / "server");
    fs::create_directories(out_);
    CVekHttpTestServerOptions options;
    options.root = work_ / "server";
    server_ = std::make_unique<CVekHttpTestServer>(options);
    ASSERT_GT(server_->Port(), 0) << server_->Error();
  }

  // Fixed arguments aimed at the local server's /soap/echo with the operation Upload; each test
  // appends only what it varies.
  std::vector<std::string> Soap(std::vector<std::string> more) const {
    std::vector<std::string> args{"soap", "--host", "127.0.0.1", "--port", std::to_string(server_->Port()),
                                  "--path", "/soap/echo", "--operation", "Upload", "--action", "urn:vek#Upload"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  vek::test::CVekMachineRoot machine_;
  vek::test::CVekTempDir work_;
  const std::string out_ = work_ / "out";
  std::unique_ptr<CVekHttpTestServer> server_;
};

TEST_F(SoapCommand, NamedArgumentsMakeTheEnvelopeAndAnAttachmentTravelsAsBase64) {
  vek::test::WriteFile(work_ / "report.txt", "report body");
  // --version 1.2 gives the soap12 envelope, and the ';' and space in the parameter pass into its
  // element unchanged. --attach reads report.txt and puts it into <Data> Base64-encoded. --save
  // Request stores the sent envelope as sent.xml.
  const CVekRunResult r = RunTool(Soap({"--version", "1.2", "--param", "Customer=ACME; Ltd", "--attach",
                                        "Data=" + (work_ / "report.txt"), "--save", "Request", "--save-dir", out_,
                                        "--save-name", "sent.xml"}));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Prints the HTTP status and where the file was stored, and nothing else.
  EXPECT_EQ(r.out, "HTTP status 200\nstored " + out_ + "/sent.xml\n");
  const std::string sent = ReadFile(out_ + "/sent.xml");
  EXPECT_NE(sent.find("<soap12:Body><Upload><Customer>ACME; Ltd</Customer><Data>" +
                      vek::http::Base64Encode("report body") + "</Data></Upload></soap12:Body>"),
            std::string::npos)
      << sent;
}

TEST_F(SoapCommand, AReplyPayloadIsStoredUnderItsSearchedNameButNeverOutsideTheFolder) {
  // Sets the echo's reply payload to a name line followed by Base64 data. --save-search gives
  // START and END markers split at the comma, and the text between them names the file that
  // receives the decoded data.
  ASSERT_TRUE(server_->Control("soap_payload", "<name>result.bin</name>\n" + vek::http::Base64Encode("result")));
  const CVekRunResult r = RunTool(Soap({"--save", "Payload", "--save-dir", out_, "--save-search", "<name>,</name>"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(out_ + "/result.bin"), "result");

  // A name with ../ would leave out_, so it is refused with a warning while the command still
  // exits 0 and writes nothing outside the folder.
  ASSERT_TRUE(server_->Control("soap_payload", "<name>../escape.bin</name>\n" + vek::http::Base64Encode("x")));
  const CVekRunResult hostile =
      RunTool(Soap({"--save", "Payload", "--save-dir", out_, "--save-search", "<name>,</name>"}));
  EXPECT_EQ(hostile.status, 0) << hostile.err;
  EXPECT_EQ(hostile.out, "HTTP status 200\n");
  EXPECT_NE(hostile.err.find("refused file name"), std::string::npos) << hostile.err;
  EXPECT_FALSE(fs::exists(work_ / "escape.bin"));
}

TEST_F(SoapCommand, NoReplyAndUsageErrors) {
  const int port = server_->Port();
  // Stopping the server leaves its port unanswered, so the call gets no reply and exits 1.
  server_->Stop();
  const CVekRunResult silent = RunTool({"soap", "--host", "127.0.0.1", "--port", std::to_string(port), "--path", "/s",
                                        "--operation", "Op"});
  EXPECT_EQ(silent.status, 1);
  EXPECT_NE(silent.err.find("no reply"), std::string::npos) << silent.err;
  // Usage errors exit 2 and name the fault: no --operation, an unsupported --version, a --param
  // without '=', --save without a name or search, and a search without a comma.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"soap", "--host", "h", "--path", "/s"}, "--operation"},
      {{"soap", "--host", "h", "--path", "/s", "--operation", "Op", "--version", "1.3"}, "--version"},
      {{"soap", "--host", "h", "--path", "/s", "--operation", "Op", "--param", "novalue"}, "NAME=VALUE"},
      {{"soap", "--host", "h", "--path", "/s", "--operation", "Op", "--save", "E"}, "--save-name or --save-search"},
      {{"soap", "--host", "h", "--path", "/s", "--operation", "Op", "--save", "E", "--save-search", "a"}, "START,END"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const CVekRunResult r = RunTool(c.args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

}  // namespace

// CVekHTTPWrapper::SoapRequest against the reference server's SOAP echo
// endpoint: the envelope of either SOAP version, the headers, file contents
// embedded as Base64, and what the reply handling instruction stores, where
// the reply's file names must never leave the target folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>

#include "http/VekBase64.h"
#include "http/VekHTTPWrapper.h"
#include "platform/xml.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/TestEnvironment.h"

namespace {

namespace fs = std::filesystem;
using vek::test::CVekHttpTestServer;
using vek::test::CVekHttpTestServerOptions;

// Opens the protected helpers to the tests.
class CSoapWrapper : public CVekHTTPWrapper {
 public:
  using CVekHTTPWrapper::FileToStream;
  using CVekHTTPWrapper::functionSearch;
  using CVekHTTPWrapper::ProcessResponse;
};

// The whole file as bytes; a path that cannot be opened yields no characters, so a missing file
// reads as an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test gets its own temporary folder, a reference server serving dir_/server and an empty
// dir_/out where the echoed fields are stored.
class Soap : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "server");
    CVekHttpTestServerOptions options;
    options.root = dir_ / "server";
    server_ = std::make_unique<CVekHttpTestServer>(options);
    // A port of zero or less means the server did not start; the fatal assertion in SetUp keeps
    // the test body from running against nothing.
    ASSERT_GT(server_->Port(), 0) << server_->Error();
    fs::create_directories(out_);
  }

  // Only version, method, body, instruction and the charset flag vary. The namespace list is split
  // at ";" and its unquoted "urn:vek" comes back quoted (checked below); body fields are split
  // with ";" and "=".
  int Call(const std::string& version, const std::string& method, const std::string& body,
           const std::string& instruction, const std::string& sendCharset = "false") {
    return wrapper_.SoapRequest("", "", "utf-8", version, method, sendCharset, "true", "false",
                                std::to_string(server_->Port()), "127.0.0.1", "/soap/echo", "urn:vek#Echo",
                                "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"; xmlns:v=urn:vek",
                                "v:Echo", ";", "=", body, instruction);
  }

  vek::test::CVekTempDir dir_;
  // Holds the out folder as a string, so file paths are built with "+" below.
  const std::string out_ = dir_ / "out";
  std::unique_ptr<CVekHttpTestServer> server_;
  CSoapWrapper wrapper_;
};

// Stores one of the echo's fields (Base64 text without a line feed) as the
// file "<element>.txt" in `folder`: what the endpoint received.
std::string Instruction(const std::string& element, const std::string& folder) {
  // For example, Instruction("Request", "/o") gives "|" in quotes, then
  // file|Request|Filename=Request.txt|Path=/o. The quoted "|" names the separator for the rest;
  // without it nothing is written (see WithoutANameOrALineFeedNothingIsWritten).
  return "\"|\"file|" + element + "|Filename=" + element + ".txt|Path=" + folder;
}

TEST_F(Soap, EnvelopeNamesAndContentTypeFollowTheVersion) {
  const struct {
    const char* version;
    const char* method;
    const char* root;
    const char* body;
    const char* contentType;
    const char* sentMethod;
  } cases[] = {
      {"1.1", "post", "soap:Envelope", "soap:Body", "text/xml; charset=utf-8", "POST"},
      {"1.2", "GET", "soap12:Envelope", "soap12:Body", "application/soap+xml; charset=utf-8", "GET"},
      {"2", "anything", "soap12:Envelope", "soap12:Body", "application/soap+xml; charset=utf-8", "POST"},
  };
  // Three cases. The method is sent upper-cased for "post", kept as GET for 1.2, and sent as POST
  // for the unknown "anything". Version "2" gets the 1.2 envelope.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    // "Name=value;Other=2" must arrive as <Name>value</Name><Other>2</Other>, in order, inside
    // v:Echo, directly after the version's Body tag.
    EXPECT_EQ(Call(c.version, c.method, "Name=value;Other=2", Instruction("Request", out_)), 200);
    const std::string sent = ReadFile(out_ + "/Request.txt");
    EXPECT_NE(sent.find(std::string("<") + c.root), std::string::npos) << sent;
    EXPECT_NE(sent.find(std::string("<") + c.body + "><v:Echo><Name>value</Name><Other>2</Other></v:Echo>"),
              std::string::npos)
        << sent;
    EXPECT_NE(sent.find("xmlns:v=\"urn:vek\""), std::string::npos) << sent;
    // Calls with an empty body serve only to fetch another echoed field into its own file.
    EXPECT_EQ(Call(c.version, c.method, "", Instruction("ContentType", out_)), 200);
    EXPECT_EQ(ReadFile(out_ + "/ContentType.txt"), c.contentType);
    EXPECT_EQ(Call(c.version, c.method, "", Instruction("Method", out_)), 200);
    EXPECT_EQ(ReadFile(out_ + "/Method.txt"), c.sentMethod);
  }
  // The SOAPAction header is checked once, with version 1.1.
  EXPECT_EQ(Call("1.1", "post", "", Instruction("SOAPAction", out_)), 200);
  EXPECT_EQ(ReadFile(out_ + "/SOAPAction.txt"), "urn:vek#Echo");
}

TEST_F(Soap, AFileParameterIsSentAsItsBase64) {
  const std::string file = dir_ / "attach.bin";
  // The length 11 is needed because the content starts with a NUL byte: 3 raw bytes plus "
  // payload".
  std::ofstream(file, std::ios::binary) << std::string("\x00\x01\xfe payload", 11);
  // The text between the two %% markers names a file whose Base64 replaces it. The "bin:" before
  // it is kept and "dropped" after it is not sent: the expected element ends right after the
  // Base64.
  ASSERT_EQ(Call("1.1", "post", "Name=report;Data=bin:%%" + file + "%%dropped", Instruction("Request", out_)), 200);
  const std::string sent = ReadFile(out_ + "/Request.txt");
  EXPECT_NE(sent.find("<Data>bin:" + vek::http::Base64Encode(std::string("\x00\x01\xfe payload", 11)) + "</Data>"),
            std::string::npos)
      << sent;
  // Markup in a value is escaped, not sent as markup.
  ASSERT_EQ(Call("1.1", "post", "Name=<x>&", Instruction("Request", out_)), 200);
  EXPECT_NE(ReadFile(out_ + "/Request.txt").find(
                "<Name>&lt;x&gt;&amp;</Name>"),
            std::string::npos);
}

// The echo answers with the payload set here. Before the line feed is the text searched for the
// name; after it is the Base64 of the content.
TEST_F(Soap, TheReplyPayloadIsStoredUnderTheSearchedOrGivenName) {
  const std::string payload = "name:report.bin;\n" + vek::http::Base64Encode("the report");
  ASSERT_TRUE(server_->Control("soap_payload", payload));
  // The name between the markers of the text before the last line feed.
  ASSERT_EQ(Call("1.1", "post", "", "\"|\"file|Payload|Filename=Search(\"name:\",\";\")|Path=" + out_), 200);
  EXPECT_EQ(ReadFile(out_ + "/report.bin"), "the report");
  // A given name without an extension gets ".hex".
  ASSERT_EQ(Call("1.1", "post", "", "\"|\"file|Payload|Filename=\"blob\"|Path=" + out_), 200);
  EXPECT_EQ(ReadFile(out_ + "/blob.hex"), "the report");
  // After two writing calls the list holds only blob.hex, the file of the latest call.
  EXPECT_EQ(wrapper_.GetSoapWrittenFiles(), std::vector<std::string>{out_ + "/blob.hex"});
}

TEST_F(Soap, WithoutANameOrALineFeedNothingIsWritten) {
  // The payload has no line feed, so no search text exists for any instruction below.
  ASSERT_TRUE(server_->Control("soap_payload", vek::http::Base64Encode("no line feed")));
  const std::string folder = dir_ / "empty";
  fs::create_directories(folder);
  // Five instructions, each of which must leave the folder empty while the call still reports 200;
  // the last is an empty instruction.
  for (const std::string& instruction :
       {"\"|\"file|Payload|Path=" + folder,                                      // no name, no line feed
        "\"|\"file|Payload|Filename=Search(\"a\",\"b\")|Path=" + folder,          // markers, no line feed
        "\"|\"show|Payload|Filename=x.bin|Path=" + folder,                        // not the action "file"
        "|file|Payload|Filename=x.bin|Path=" + folder,                            // no separator in quotes
        std::string()}) {
    SCOPED_TRACE(instruction);
    EXPECT_EQ(Call("1.2", "post", "", instruction), 200);
    EXPECT_TRUE(fs::is_empty(folder));
  }
}

TEST_F(Soap, AFileNameFromTheReplyNeverLeavesTheTargetFolder) {
  const std::string target = dir_ / "target/inner";
  fs::create_directories(target);
  // A parent step, a sub-folder, a bare "..", an absolute path and a backslash parent step are
  // each refused.
  for (const char* name : {"../evil.bin", "sub/evil.bin", "..", "/tmp/evil.bin", "..\\evil.bin"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(server_->Control("soap_payload", std::string("name:") + name + ";\n" +
                                                     vek::http::Base64Encode("evil")));
    EXPECT_EQ(Call("1.1", "post", "", "\"|\"file|Payload|Filename=Search(\"name:\",\";\")|Path=" + target), 200);
    EXPECT_TRUE(fs::is_empty(target));
    // The parent of the target must stay untouched too, so "../evil.bin" cannot land one level up.
    EXPECT_FALSE(fs::exists(dir_ / "target/evil.bin"));
    EXPECT_TRUE(wrapper_.GetSoapWrittenFiles().empty());
  }
}

// functionSearch returns where "Search(" starts in the text and fills the two markers.
// "x=Search(...)" gives 2, and -1 stands for any other function name.
TEST_F(Soap, ASearchExpressionGivesTwoOrThreeParts) {
  struct Case {
    const char* text;
    int position;
    const char* start;
    const char* end;
  } cases[] = {
      {"Search(\"<n>\"\"</n>\")", 0, "<n>", "</n>"},
      {"x=Search(\"a\",\"b\")", 2, "a", "b"},
      {"Search(\"only\")", 0, "", ""},
      {"Find(\"a\",\"b\")", -1, "", ""},
  };
  for (const Case& c : cases) {
    std::string start, end;
    EXPECT_EQ(wrapper_.functionSearch(c.text, start, end), c.position) << c.text;
    EXPECT_EQ(start, c.start) << c.text;
    EXPECT_EQ(end, c.end) << c.text;
  }
}

TEST_F(Soap, NoReplyOrUnusableArgumentsGiveMinusOne) {
  // The port is kept before Stop so that the "a b" case below aims at a real but closed port.
  const int port = server_->Port();
  server_->Stop();
  // With the server stopped no reply arrives, which gives -1.
  EXPECT_EQ(Call("1.1", "post", "", ""), -1);
  using Args = std::tuple<std::string, std::string, std::string>;
  // Port 0, a port that is not a number, a host with a space and an operation that is markup: each
  // gives -1.
  const std::vector<Args> cases = {{"127.0.0.1", "0", "Echo"},
                                   {"127.0.0.1", "x", "Echo"},
                                   {"a b", std::to_string(port), "Echo"},
                                   {"127.0.0.1", "80", "<bad>"}};
  for (const auto& [host, portText, operation] : cases) {
    EXPECT_EQ(wrapper_.SoapRequest("", "", "utf-8", "1.1", "post", "false", "true", "false", portText, host, "/s",
                                   "", "", operation, ";", "=", "", ""),
              -1)
        << host << " " << portText << " " << operation;
  }
  // A file that does not exist is turned into an empty stream.
  EXPECT_EQ(wrapper_.FileToStream(dir_ / "missing"), "");
}

}  // namespace

// The XML wrapper: parsing outside input safely (no document type, hence no
// entities; no network), XPath selection with its error cases, and
// namespaces.
#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/xml.h"
#include "tests/support/TestEnvironment.h"

namespace {

using vek::platform::CVekXmlDocument;
using vek::platform::CVekXmlNode;

// Every text and attribute value of the document, concatenated.
std::string AllText(CVekXmlDocument& doc) {
  std::string all;
  std::vector<CVekXmlNode> nodes;
  if (doc.SelectNodes("//node() | //@*", nodes)) {
    for (const CVekXmlNode& n : nodes) all += n.GetText() + "\n";
  }
  return all;
}

TEST(Xml, ExternalEntitiesAreNeverExpanded) {
  vek::test::CVekTempDir dir;
  const std::string secret = dir / "secret.txt";
  vek::test::WriteFile(secret, "TOP-SECRET-CONTENT");
  const std::string doctype =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE m [\n"
      "  <!ENTITY passwd SYSTEM \"file:///etc/passwd\">\n"
      "  <!ENTITY secret SYSTEM \"file://" + secret + "\">\n"
      "  <!ENTITY % param SYSTEM \"file://" + secret + "\">\n"
      "  %param;\n"
      "]>\n";
  // A document that declares a document type is refused as a whole, from
  // memory and from a file, whether the references are in element content
  // or in an attribute value: nothing of the entities can reach a reader.
  const std::string in_content = doctype + "<m><Product Name=\"p\">&passwd;&secret;</Product><c>&secret;</c></m>";
  const std::string in_attribute = doctype + "<m><Product Name=\"&passwd;\"/></m>";
  vek::test::WriteFile(dir / "m.xml", in_content);
  CVekXmlDocument from_memory, from_file, attribute;
  EXPECT_FALSE(from_memory.LoadMemory(in_content));
  EXPECT_FALSE(from_file.LoadFile(dir / "m.xml"));
  EXPECT_FALSE(attribute.LoadMemory(in_attribute));
  for (CVekXmlDocument* doc : {&from_memory, &from_file, &attribute}) {
    EXPECT_FALSE(doc->IsLoaded());
    const std::string all = AllText(*doc);
    EXPECT_EQ(all.find("root:"), std::string::npos) << all;
    EXPECT_EQ(all.find("TOP-SECRET"), std::string::npos) << all;
  }
}

// A listener on 127.0.0.1 that counts the connections it receives and
// closes each at once, so a parser that does connect fails fast instead of
// waiting for an answer. Its thread is the only one touching the socket.
class CLocalListener {
 public:
  CLocalListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) {
          const int c = ::accept(fd_, nullptr, nullptr);
          if (c >= 0) {
            ++connections_;
            ::close(c);
          }
        }
      }
    });
  }
  ~CLocalListener() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  int Port() const { return port_; }
  // Waits a moment for connections still in flight, then counts.
  int Connections() {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return connections_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

TEST(Xml, ParsingNeverOpensANetworkConnection) {
  CLocalListener listener;
  const std::string url = "http://127.0.0.1:" + std::to_string(listener.Port());
  const std::string documents[] = {
      "<!DOCTYPE m SYSTEM \"" + url + "/m.dtd\"><m a=\"&ext;\">x</m>",
      "<!DOCTYPE m [<!ENTITY ext SYSTEM \"" + url + "/ext.xml\">]><m>&ext;</m>",
      "<!DOCTYPE m [<!ENTITY % p SYSTEM \"" + url + "/p.dtd\"> %p;]><m/>",
      "<m xmlns:xi=\"http://www.w3.org/2001/XInclude\"><xi:include href=\"" + url + "/inc.xml\"/></m>",
  };
  for (const std::string& xml : documents) {
    CVekXmlDocument doc;
    doc.LoadMemory(xml);
    AllText(doc);
  }
  EXPECT_EQ(listener.Connections(), 0);
}

TEST(Xml, NestedInternalEntitiesDoNotExplode) {
  // The "billion laughs" document: ten levels of ten references each.
  std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol0 \"lol\">\n";
  for (int i = 1; i <= 9; ++i) {
    xml += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) xml += "&lol" + std::to_string(i - 1) + ";";
    xml += "\">\n";
  }
  xml += "]>\n<lolz a=\"&lol9;\"><Product Name=\"&lol9;\">&lol9;</Product></lolz>";
  CVekXmlDocument doc;
  EXPECT_FALSE(doc.LoadMemory(xml));
  // Nothing loaded: no text may hold the expansion (3 * 10^9 bytes).
  EXPECT_LT(AllText(doc).size(), 1u << 20);
}

// No document of ours has a document type: whatever a "<!DOCTYPE" brings
// (entity declarations, many references to them, attribute defaults, an
// external subset) the document is refused before its declarations are
// read. Many flat references used to make a parse and the reading of the
// text take seconds per document, growing with every reference.
TEST(Xml, DocumentsThatDeclareADocumentTypeAreRefused) {
  std::string references;
  for (int i = 0; i < 800; ++i) references += "&e;";
  const std::string documents[] = {
      "<!DOCTYPE m [<!ENTITY e \"" + std::string(4096, 'x') + "\">]><m>" + references + "</m>",
      "<!DOCTYPE m [<!ENTITY e \"x\">]><m a=\"" + references + "\"/>",
      "<?xml version=\"1.0\"?><!DOCTYPE m [<!ELEMENT m ANY>]><m/>",
      "<!DOCTYPE m [<!ATTLIST m a CDATA \"5\">]><m/>",
      "<!DOCTYPE m SYSTEM \"m.dtd\"><m/>",
      "<!DOCTYPE m PUBLIC \"-//Vendor//M//EN\" \"m.dtd\"><m/>",
      "<!DOCTYPE m><m/>",
      "<!-- a comment first --><!DOCTYPE m [<!ENTITY % p \"<!ENTITY e 'x'>\"> %p;]><m>&e;</m>",
  };
  vek::test::CVekTempDir dir;
  for (const std::string& xml : documents) {
    SCOPED_TRACE(xml.substr(0, 60));
    CVekXmlDocument doc;
    ASSERT_TRUE(doc.LoadMemory("<ok/>"));
    EXPECT_FALSE(doc.LoadMemory(xml));
    EXPECT_FALSE(doc.IsLoaded());
    vek::test::WriteFile(dir / "d.xml", xml);
    EXPECT_FALSE(doc.LoadFile(dir / "d.xml"));
  }
  // The same documents without their document type still load.
  CVekXmlDocument doc;
  EXPECT_TRUE(doc.LoadMemory("<?xml version=\"1.0\"?><!-- DOCTYPE in a comment --><m a=\"&amp;&#65;\">&lt;</m>"));
  EXPECT_EQ(doc.SelectSingleNode("/m/@a").GetText(), "&A");
}

TEST(Xml, NotWellFormedDocumentsAreRefused) {
  const char* bad[] = {"", "<m>", "<m></n>", "<m a=\"1\" a=\"2\"/>", "text", "<m/><n/>", "<m>&undefined;</m>",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><m>\xff\xfe</m>"};
  for (const char* xml : bad) {
    CVekXmlDocument doc;
    EXPECT_TRUE(doc.LoadMemory("<ok/>"));
    EXPECT_FALSE(doc.LoadMemory(xml)) << xml;
    // A failed load leaves no document behind (not the previous one either).
    EXPECT_FALSE(doc.IsLoaded()) << xml;
    std::vector<CVekXmlNode> nodes;
    EXPECT_FALSE(doc.SelectNodes("//*", nodes)) << xml;
    EXPECT_TRUE(doc.GetRoot().IsNull()) << xml;
  }
  CVekXmlDocument doc;
  EXPECT_FALSE(doc.LoadFile("/nonexistent/manifest.xml"));
  EXPECT_FALSE(doc.IsLoaded());
}

TEST(Xml, XPathErrorsReturnFalseAndNoNodes) {
  CVekXmlDocument doc;
  std::vector<CVekXmlNode> nodes;
  EXPECT_FALSE(doc.SelectNodes("//a", nodes));  // nothing loaded yet
  ASSERT_TRUE(doc.LoadMemory("<m><a x=\"1\"/><a x=\"2\"/></m>"));
  const std::string with_nul("//a\0b", 5);
  const std::string invalid[] = {"//[", "", "//a[@x=\"1]", "count(//a)", "string(//a/@x)", "1 + 1",
                                 "unknown-function(//a)", "//p:a", with_nul};
  for (const std::string& xpath : invalid) {
    nodes.assign(3, CVekXmlNode());
    EXPECT_FALSE(doc.SelectNodes(xpath, nodes)) << xpath;
    EXPECT_TRUE(nodes.empty()) << xpath;
    EXPECT_TRUE(doc.SelectSingleNode(xpath).IsNull()) << xpath;
    EXPECT_FALSE(doc.GetRoot().SelectNodes(xpath, nodes)) << xpath;
  }
  // A valid expression that matches nothing is not an error.
  EXPECT_TRUE(doc.SelectNodes("//b", nodes));
  EXPECT_TRUE(nodes.empty());
  // A null node selects nothing.
  EXPECT_FALSE(CVekXmlNode().SelectNodes("a", nodes));
  EXPECT_TRUE(CVekXmlNode().SelectSingleNode("a").IsNull());
}

TEST(Xml, SelectsInDocumentOrderWithAttributesAndText) {
  CVekXmlDocument doc;
  ASSERT_TRUE(doc.LoadMemory(
      "<r><Components><Component Name=\"A\" Empty=\"\"><Sub>x<b>y</b>z</Sub></Component>"
      "<Component Name=\"B\"/></Components>"
      "<Components><Component Name=\"C &amp; D\"/></Components></r>"));
  std::vector<CVekXmlNode> nodes;
  ASSERT_TRUE(doc.SelectNodes("//Components/Component", nodes));
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0].GetAttribute("Name"), "A");
  EXPECT_EQ(nodes[1].GetAttribute("Name"), "B");
  EXPECT_EQ(nodes[2].GetAttribute("Name"), "C & D");
  EXPECT_EQ(nodes[0].GetAttribute("Empty"), "");
  EXPECT_EQ(nodes[1].GetAttribute("Empty"), std::nullopt);
  EXPECT_EQ(nodes[0].GetName(), "Component");
  EXPECT_EQ(nodes[0].SelectSingleNode("Sub").GetText(), "xyz");
  EXPECT_EQ(doc.SelectSingleNode("//Component/@Name").GetText(), "A");
  EXPECT_EQ(doc.SelectSingleNode("//Component/@Name").GetName(), "Name");
  // Relative selection stays below its node.
  ASSERT_TRUE(nodes[1].SelectNodes("Sub", nodes));
  EXPECT_TRUE(nodes.empty());
  // An attribute node has no attributes.
  EXPECT_EQ(doc.SelectSingleNode("//@Name").GetAttribute("Name"), std::nullopt);
}

// An attribute default declared in the document's DTD is never applied:
// the document is refused, so no attribute appears (it used to be reported
// present with an empty value), and the one without it reads as absent.
TEST(Xml, DtdAttributeDefaultsAreNotApplied) {
  CVekXmlDocument doc;
  EXPECT_FALSE(doc.LoadMemory(
      "<!DOCTYPE m [<!ATTLIST i size CDATA \"5\" kind CDATA #FIXED \"x\" note CDATA #IMPLIED>]>"
      "<m><i/><i size=\"7\"/></m>"));
  EXPECT_TRUE(doc.SelectSingleNode("//i[1]/@size").IsNull());
  ASSERT_TRUE(doc.LoadMemory("<m><i/><i size=\"7\"/></m>"));
  std::vector<CVekXmlNode> items;
  ASSERT_TRUE(doc.SelectNodes("//i", items));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].GetAttribute("size"), std::nullopt);
  EXPECT_EQ(items[1].GetAttribute("size"), "7");
  EXPECT_TRUE(doc.SelectSingleNode("//i[1]/@size").IsNull());
}

TEST(Xml, NamespacesAreMatchedThroughRegisteredPrefixes) {
  const char* xml =
      "<m xmlns=\"urn:vek:manifest\" xmlns:o=\"urn:other\">"
      "<Product Name=\"mine\"/><o:Product Name=\"other\"/></m>";
  CVekXmlDocument before;
  before.AddNamespace("v", "urn:vek:manifest");
  ASSERT_TRUE(before.LoadMemory(xml));
  CVekXmlDocument after;
  ASSERT_TRUE(after.LoadMemory(xml));
  after.AddNamespace("v", "urn:vek:manifest");
  after.AddNamespace("x", "urn:other");
  for (CVekXmlDocument* doc : {&before, &after}) {
    std::vector<CVekXmlNode> nodes;
    ASSERT_TRUE(doc->SelectNodes("//v:Product", nodes));
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].GetAttribute("Name"), "mine");
    EXPECT_EQ(nodes[0].GetName(), "Product");
    // XPath 1.0: an unprefixed name matches only elements in no namespace.
    ASSERT_TRUE(doc->SelectNodes("//Product", nodes));
    EXPECT_TRUE(nodes.empty());
  }
  EXPECT_EQ(after.SelectSingleNode("//x:Product/@Name").GetText(), "other");
  // Registered prefixes survive a reload.
  ASSERT_TRUE(before.LoadMemory("<n xmlns=\"urn:vek:manifest\"><Product Name=\"again\"/></n>"));
  EXPECT_EQ(before.SelectSingleNode("//v:Product/@Name").GetText(), "again");
}

TEST(Xml, AttributesAreReadWithoutANamespaceAsXPathSelectsThem) {
  CVekXmlDocument doc;
  ASSERT_TRUE(doc.LoadMemory(
      "<m xmlns:x=\"urn:other\">"
      "<a x:Name=\"namespaced first\" Name=\"plain\"/>"
      "<a Name=\"plain\" x:Name=\"namespaced last\"/>"
      "<a x:Name=\"only namespaced\"/></m>"));
  std::vector<CVekXmlNode> nodes;
  ASSERT_TRUE(doc.SelectNodes("/m/a", nodes));
  ASSERT_EQ(nodes.size(), 3u);
  for (const CVekXmlNode& node : nodes) {
    const CVekXmlNode selected = node.SelectSingleNode("@Name");
    EXPECT_EQ(node.GetAttribute("Name"), selected ? std::optional<std::string>(selected.GetText()) : std::nullopt);
  }
  EXPECT_EQ(nodes[0].GetAttribute("Name"), "plain");
  EXPECT_EQ(nodes[1].GetAttribute("Name"), "plain");
  EXPECT_EQ(nodes[2].GetAttribute("Name"), std::nullopt);
}

}  // namespace

TEST(XmlBuilding, ElementsAndAttributesAreEscapedAndNamesChecked) {
  vek::platform::CVekXmlDocument doc;
  ASSERT_TRUE(doc.CreateNew("soap:Envelope"));
  vek::platform::CVekXmlNode root = doc.GetRoot();
  EXPECT_TRUE(root.SetAttribute("xmlns:soap", "urn:a\"<&>"));
  vek::platform::CVekXmlNode body = root.AppendChild("soap:Body");
  EXPECT_FALSE(body.AppendChild("Text", "<b>&amp;</b>").IsNull());
  // Names that would change the markup around them are refused.
  for (const char* name : {"", "a b", "<x>", "a:b:c", "1x", "x\"y"}) {
    EXPECT_TRUE(body.AppendChild(name, "v").IsNull()) << name;
    EXPECT_FALSE(root.SetAttribute(name, "v")) << name;
  }
  const std::optional<std::string> text = doc.Serialize("utf-8");
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("<?xml version=\"1.0\" encoding=\"utf-8\"?>"), std::string::npos) << *text;
  EXPECT_NE(text->find("<soap:Envelope xmlns:soap=\"urn:a&quot;&lt;&amp;&gt;\"><soap:Body><Text>&lt;b&gt;&amp;amp;"
                       "&lt;/b&gt;</Text></soap:Body></soap:Envelope>"),
            std::string::npos)
      << *text;
  // What was built reads back.
  vek::platform::CVekXmlDocument again;
  ASSERT_TRUE(again.LoadMemory(*text));
  EXPECT_EQ(again.SelectSingleNode("//Text").GetText(), "<b>&amp;</b>");

  EXPECT_FALSE(doc.Serialize("no-such-charset").has_value());
  EXPECT_FALSE(doc.CreateNew("bad name"));
  EXPECT_FALSE(doc.Serialize("utf-8").has_value());
}

TEST(XmlBuilding, SetTextReplacesTheChildrenWithLiteralText) {
  vek::platform::CVekXmlDocument doc;
  ASSERT_TRUE(doc.LoadMemory("<a x=\"1\"><b>old<c>inner</c>tail</b><d/></a>"));
  vek::platform::CVekXmlNode b = doc.SelectSingleNode("/a/b");
  ASSERT_TRUE(b.SetText("<new> &amp; \xc3\xa4"));
  EXPECT_TRUE(doc.SelectSingleNode("/a/b/c").IsNull());
  EXPECT_EQ(b.GetText(), "<new> &amp; \xc3\xa4");  // no entity or markup taken from it
  EXPECT_TRUE(doc.SelectSingleNode("/a/d").SetText(""));
  EXPECT_EQ(doc.SelectSingleNode("/a/d").GetText(), "");
  // Not valid UTF-8, or not an element: refused, nothing changed.
  EXPECT_FALSE(b.SetText("bad \xe4 byte"));
  // Characters a parser would not read back.
  for (const char* text : {"a\x01z", "a\x1fz", "a\xef\xbf\xbez", "a\xef\xbf\xbfz"})
    EXPECT_FALSE(b.SetText(text)) << text;
  EXPECT_TRUE(doc.SelectSingleNode("/a/d").SetText("tab\tcr\r\xef\xbf\xbd"));
  EXPECT_FALSE(doc.SelectSingleNode("/a/@x").SetText("2"));
  EXPECT_EQ(b.GetText(), "<new> &amp; \xc3\xa4");
  EXPECT_EQ(doc.SelectSingleNode("/a/@x").GetText(), "1");

  vek::platform::CVekXmlDocument again;
  ASSERT_TRUE(again.LoadMemory(*doc.Serialize("utf-8")));
  EXPECT_EQ(again.SelectSingleNode("/a/b").GetText(), "<new> &amp; \xc3\xa4");
  EXPECT_EQ(again.SelectSingleNode("/a/d").GetText(), "tab\tcr\r\xef\xbf\xbd");
}

#include "platform/xml.h"

#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/valid.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <mutex>
#include <utility>

#include "platform/files.h"

namespace vek::platform {
namespace {

void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

void SilentStructuredError(void*, xmlErrorPtr) {}

// Called by the parser at "<!DOCTYPE", before any declaration of the
// document type is read: the parse ends there. `context` is the parser
// context; its _private points at the flag that refuses the document.
void RefuseDocumentType(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
  if (auto* refused = static_cast<bool*>(ctxt->_private)) *refused = true;
  ctxt->wellFormed = 0;
  xmlStopParser(ctxt);
}

const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

// A name an element or attribute may have ("a", "soap:Body"); nothing that
// would change the markup around it.
bool IsQualifiedName(std::string_view name) {
  if (name.empty() || name.size() > 1024) return false;
  const std::string key(name);
  return xmlValidateQName(X(key), 0) == 0;
}

std::string TakeString(xmlChar* s) {
  if (!s) return {};
  std::string out(reinterpret_cast<const char*>(s));
  xmlFree(s);
  return out;
}

}  // namespace

struct CVekXmlDocument::Impl {
  xmlDocPtr doc = nullptr;
  xmlXPathContextPtr xpath = nullptr;
  std::vector<std::pair<std::string, std::string>> namespaces;

  void Reset() {
    if (xpath) xmlXPathFreeContext(xpath);
    if (doc) xmlFreeDoc(doc);
    xpath = nullptr;
    doc = nullptr;
  }
};

CVekXmlDocument::CVekXmlDocument() : impl_(std::make_unique<Impl>()) { InitOnce(); }
CVekXmlDocument::~CVekXmlDocument() { impl_->Reset(); }

bool CVekXmlDocument::LoadFile(const std::string& path) {
  // Read the bytes ourselves: libxml2's own file loader would also follow
  // URIs and decompress.
  auto content = ReadWholeFile(path);
  if (!content) {
    impl_->Reset();
    return false;
  }
  return LoadMemory(*content);
}

bool CVekXmlDocument::LoadMemory(std::string_view xml) {
  impl_->Reset();
  if (xml.size() > static_cast<size_t>(INT32_MAX)) return false;
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) return false;
  // No XML_PARSE_NOENT (no entity substitution), no XML_PARSE_DTDLOAD,
  // no XML_PARSE_HUGE (keeps libxml2's depth and amplification limits).
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  // No document of ours (manifest, configuration file, server reply) has a
  // document type. One that declares any is refused as it begins: its
  // entity declarations are never read, so nested references cannot make
  // the parse or a later read of the text cost time or memory.
  bool document_type = false;
  ctxt->_private = &document_type;
  if (ctxt->sax) ctxt->sax->internalSubset = RefuseDocumentType;
  xmlSetStructuredErrorFunc(nullptr, SilentStructuredError);
  impl_->doc = xmlCtxtReadMemory(ctxt, xml.data(), static_cast<int>(xml.size()), "memory.xml", nullptr, options);
  const bool well_formed = ctxt->wellFormed != 0 && !document_type && ctxt->sax != nullptr;
  xmlFreeParserCtxt(ctxt);
  if (impl_->doc && (!well_formed || impl_->doc->intSubset || impl_->doc->extSubset)) {
    xmlFreeDoc(impl_->doc);
    impl_->doc = nullptr;
  }
  if (!impl_->doc) return false;
  impl_->xpath = xmlXPathNewContext(impl_->doc);
  if (!impl_->xpath) {
    impl_->Reset();
    return false;
  }
  impl_->xpath->error = SilentStructuredError;
  for (const auto& [prefix, uri] : impl_->namespaces) xmlXPathRegisterNs(impl_->xpath, X(prefix), X(uri));
  return true;
}

bool CVekXmlDocument::IsLoaded() const { return impl_->doc != nullptr; }

void CVekXmlDocument::AddNamespace(std::string prefix, std::string uri) {
  if (impl_->xpath) xmlXPathRegisterNs(impl_->xpath, X(prefix), X(uri));
  impl_->namespaces.emplace_back(std::move(prefix), std::move(uri));
}

CVekXmlNode CVekXmlDocument::GetRoot() {
  if (!impl_->doc) return {};
  return CVekXmlNode(this, xmlDocGetRootElement(impl_->doc));
}

bool CVekXmlDocument::SelectNodes(std::string_view xpath, std::vector<CVekXmlNode>& out) {
  return Evaluate(impl_->doc, xpath, out);
}

CVekXmlNode CVekXmlDocument::SelectSingleNode(std::string_view xpath) {
  std::vector<CVekXmlNode> nodes;
  if (!Evaluate(impl_->doc, xpath, nodes) || nodes.empty()) return {};
  return nodes.front();
}

bool CVekXmlDocument::Evaluate(void* context_node, std::string_view xpath, std::vector<CVekXmlNode>& out) {
  out.clear();
  if (!impl_->doc || !impl_->xpath || !context_node) return false;
  const std::string expr(xpath);
  if (expr.find('\0') != std::string::npos) return false;
  impl_->xpath->node = static_cast<xmlNodePtr>(context_node);
  xmlXPathObjectPtr result = xmlXPathEvalExpression(X(expr), impl_->xpath);
  if (!result) return false;
  bool ok = true;
  if (result->type == XPATH_NODESET) {
    if (xmlNodeSetPtr set = result->nodesetval) {
      out.reserve(static_cast<size_t>(set->nodeNr));
      for (int i = 0; i < set->nodeNr; ++i) out.push_back(CVekXmlNode(this, set->nodeTab[i]));
    }
  } else {
    ok = false;  // not a node list
  }
  xmlXPathFreeObject(result);
  return ok;
}

std::string CVekXmlNode::GetName() const {
  if (!node_) return {};
  const auto* n = static_cast<xmlNodePtr>(node_);
  return n->name ? std::string(reinterpret_cast<const char*>(n->name)) : std::string();
}

std::string CVekXmlNode::GetText() const {
  if (!node_) return {};
  return TakeString(xmlNodeGetContent(static_cast<xmlNodePtr>(node_)));
}

std::optional<std::string> CVekXmlNode::GetAttribute(std::string_view name) const {
  auto* n = static_cast<xmlNodePtr>(node_);
  if (!n || n->type != XML_ELEMENT_NODE) return std::nullopt;
  const std::string key(name);
  // Only an attribute without a namespace, as an XPath "@name" step selects
  // it: x:Name must not stand in for Name. xmlHasNsProp also answers with a
  // DTD's attribute declaration (a default value); declarations are not
  // applied, so only a real attribute counts.
  xmlAttrPtr attr = xmlHasNsProp(n, X(key), nullptr);
  if (!attr || attr->type != XML_ATTRIBUTE_NODE) return std::nullopt;
  return TakeString(xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(attr)));
}

bool CVekXmlNode::SelectNodes(std::string_view xpath, std::vector<CVekXmlNode>& out) const {
  out.clear();
  return doc_ && doc_->Evaluate(node_, xpath, out);
}

CVekXmlNode CVekXmlNode::SelectSingleNode(std::string_view xpath) const {
  std::vector<CVekXmlNode> nodes;
  if (!SelectNodes(xpath, nodes) || nodes.empty()) return {};
  return nodes.front();
}

CVekXmlNode CVekXmlNode::AppendChild(std::string_view name, std::string_view text) {
  auto* n = static_cast<xmlNodePtr>(node_);
  if (!n || n->type != XML_ELEMENT_NODE || !IsQualifiedName(name)) return {};
  const std::string key(name);
  const std::string content(text);
  // xmlNewTextChild escapes the content; xmlNewChild would take it as markup.
  xmlNodePtr child = xmlNewTextChild(n, nullptr, X(key), content.empty() ? nullptr : X(content));
  return child ? CVekXmlNode(doc_, child) : CVekXmlNode();
}

bool CVekXmlNode::SetAttribute(std::string_view name, std::string_view value) {
  auto* n = static_cast<xmlNodePtr>(node_);
  if (!n || n->type != XML_ELEMENT_NODE || !IsQualifiedName(name)) return false;
  return xmlSetProp(n, X(std::string(name)), X(std::string(value))) != nullptr;
}

bool CVekXmlNode::SetText(std::string_view text) {
  auto* n = static_cast<xmlNodePtr>(node_);
  if (!n || n->type != XML_ELEMENT_NODE) return false;
  if (text.size() > static_cast<size_t>(INT32_MAX)) return false;
  const std::string content(text);
  if (content.find('\0') != std::string::npos) return false;
  if (!content.empty() && xmlCheckUTF8(X(content)) == 0) return false;
  // Characters XML 1.0 does not allow in a document would be written as
  // character references that no parser reads back.
  for (size_t i = 0; i < content.size(); ++i) {
    const auto c = static_cast<unsigned char>(content[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
    if (c == 0xEF && i + 2 < content.size() && static_cast<unsigned char>(content[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(content[i + 2]) & 0xFE) == 0xBE)
      return false;  // U+FFFE, U+FFFF
  }
  // Removes the children; a new text node then holds the text as it is
  // (xmlNodeSetContent with the text itself would resolve entity references).
  xmlNodeSetContent(n, nullptr);
  if (content.empty()) return true;
  xmlNodePtr child = xmlNewDocTextLen(n->doc, X(content), static_cast<int>(content.size()));
  if (!child) return false;
  if (!xmlAddChild(n, child)) {
    xmlFreeNode(child);
    return false;
  }
  return true;
}

bool CVekXmlDocument::CreateNew(std::string_view rootName) {
  impl_->Reset();
  if (!IsQualifiedName(rootName)) return false;
  impl_->doc = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
  if (!impl_->doc) return false;
  xmlNodePtr root = xmlNewDocNode(impl_->doc, nullptr, X(std::string(rootName)), nullptr);
  if (!root) {
    impl_->Reset();
    return false;
  }
  xmlDocSetRootElement(impl_->doc, root);
  impl_->xpath = xmlXPathNewContext(impl_->doc);
  return true;
}

std::optional<std::string> CVekXmlDocument::Serialize(const std::string& encoding) const {
  if (!impl_->doc) return std::nullopt;
  if (!xmlFindCharEncodingHandler(encoding.c_str())) return std::nullopt;
  xmlChar* text = nullptr;
  int size = 0;
  xmlDocDumpMemoryEnc(impl_->doc, &text, &size, encoding.c_str());
  if (!text) return std::nullopt;
  std::string out(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
  xmlFree(text);
  return out;
}

}  // namespace vek::platform

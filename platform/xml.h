// A small DOM with XPath 1.0 selection over libxml2.
//
// Parsing never touches the network and refuses any document that declares
// a document type (so no DTD is loaded and no entity declared), and no
// parser or XPath message is printed.
// A document and the nodes taken from it are used by one thread at a time;
// nodes are valid as long as their document lives and is not reloaded.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vek::platform {

class CVekXmlDocument;

class CVekXmlNode {
 public:
  CVekXmlNode() = default;

  bool IsNull() const { return node_ == nullptr; }
  explicit operator bool() const { return node_ != nullptr; }

  // Element or attribute name (local part).
  std::string GetName() const;
  // Text content: for an attribute its value, for an element the
  // concatenated text of its descendants.
  std::string GetText() const;
  // The value of the element's attribute `name` without a namespace (the
  // one an XPath "@name" step selects; a namespaced attribute of the same
  // local name does not count), or nullopt when there is none.
  // Defaults declared in a DTD are not applied (XPath does not see them
  // either): an attribute that is not written on the element is absent.
  std::optional<std::string> GetAttribute(std::string_view name) const;

  // XPath relative to this node. False on an invalid expression or an
  // evaluation error; `out` then holds nothing.
  bool SelectNodes(std::string_view xpath, std::vector<CVekXmlNode>& out) const;
  // First node of the XPath, or a null node (also on error).
  CVekXmlNode SelectSingleNode(std::string_view xpath) const;

  // Building. Appends a child element `name` (a qualified XML name such as
  // "soap:Body") holding `text` (escaped as needed); a null node when the
  // name is no such name or this node is no element.
  CVekXmlNode AppendChild(std::string_view name, std::string_view text = {});
  // Adds or replaces the attribute `name` (a qualified XML name, such as
  // "xmlns:soap"); false when it is no such name or this node is no element.
  bool SetAttribute(std::string_view name, std::string_view value);
  // Replaces everything inside the element by one text node holding `text`
  // literally (escaped when serialised, never taken as markup); false when
  // this node is no element, the text is not valid UTF-8 or holds a
  // character XML 1.0 does not allow (control characters other than tab,
  // line feed and carriage return, U+FFFE, U+FFFF).
  bool SetText(std::string_view text);

 private:
  friend class CVekXmlDocument;
  CVekXmlNode(CVekXmlDocument* doc, void* node) : doc_(doc), node_(node) {}
  CVekXmlDocument* doc_ = nullptr;
  void* node_ = nullptr;  // xmlNodePtr
};

class CVekXmlDocument {
 public:
  CVekXmlDocument();
  ~CVekXmlDocument();
  CVekXmlDocument(const CVekXmlDocument&) = delete;
  CVekXmlDocument& operator=(const CVekXmlDocument&) = delete;

  // Replace the current document. False (and an empty document) when the
  // text is not well-formed XML, or declares a document type ("<!DOCTYPE":
  // a DTD, entity declarations), which no document of ours has.
  bool LoadFile(const std::string& path);
  bool LoadMemory(std::string_view xml);
  bool IsLoaded() const;
  // Replaces the current document with a new one holding only the root
  // element `rootName` (a qualified XML name); false (and an empty
  // document) when it is no such name.
  bool CreateNew(std::string_view rootName);
  // The document as text, with an XML declaration naming `encoding` and the
  // text converted to it; nullopt when there is no document or the
  // encoding is unknown.
  std::optional<std::string> Serialize(const std::string& encoding) const;

  // Registers a prefix for use in XPath expressions of this document.
  void AddNamespace(std::string prefix, std::string uri);

  CVekXmlNode GetRoot();
  bool SelectNodes(std::string_view xpath, std::vector<CVekXmlNode>& out);
  CVekXmlNode SelectSingleNode(std::string_view xpath);

 private:
  friend class CVekXmlNode;
  bool Evaluate(void* context_node, std::string_view xpath, std::vector<CVekXmlNode>& out);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vek::platform

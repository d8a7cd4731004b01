/*
 * Accumulates an XML text in m_strXml: CreateNewXmlFile resets it to the declaration and a line
 * break, the tag, indent and text calls append in call order, and GetXmlFile returns a copy.
 */
#include "config/VekXmlFileBuilder.h"

namespace {

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so "&" turned into "&amp;" is not scanned again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

void CVekXmlFileBuilder::Header() { m_strXml += "<?xml version=\"1.0\" encoding=\"utf-8\"?>"; }

void CVekXmlFileBuilder::CreateNewXmlFile() {
  m_strXml.clear();
  Header();
  LineBreak();
}

void CVekXmlFileBuilder::OpenedTag(const std::string& name) { m_strXml += "<" + name + ">"; }
void CVekXmlFileBuilder::ClosedTag(const std::string& name) { m_strXml += "</" + name + ">"; }
void CVekXmlFileBuilder::LineBreak() { m_strXml += "\r\n"; }
void CVekXmlFileBuilder::Indent(int n) {
  if (n > 0) m_strXml.append(static_cast<size_t>(n), ' ');
}

void CVekXmlFileBuilder::WriteText(const std::string& text) {
  std::string escaped = text;
  XmlEscape(escaped, true);
  m_strXml += escaped;
}

void CVekXmlFileBuilder::WriteText(bool value) { WriteText(std::string(value ? "yes" : "no")); }
void CVekXmlFileBuilder::WriteText(int value) { WriteText(std::to_string(value)); }

void CVekXmlFileBuilder::XmlEscape(std::string& text, bool lineEnds) {
  // Ampersands go first so later entities are not escaped twice; "a\r\nb" ends as "a b".
  ReplaceAll(text, "&", "&amp;");
  ReplaceAll(text, "<", "&lt;");
  ReplaceAll(text, ">", "&gt;");
  ReplaceAll(text, "\"", "&quot;");
  ReplaceAll(text, "'", "&apos;");
  if (!lineEnds) return;
  ReplaceAll(text, "\n", " ");
  ReplaceAll(text, "\r", "");
}

// Builds the text of an XML file piece by piece, in the exact layout of the
// tool's configuration file: "\r\n" line ends, spaces for indentation,
// element texts escaped, booleans as "yes"/"no". Value type, one thread.
#pragma once

#include <string>

class CVekXmlFileBuilder {
 public:
  // The radix of integer texts.
  static constexpr int INT_CHAR_DEC = 10;

  // Starts a new text: the declaration line.
  void CreateNewXmlFile();
  // `name` may carry attribute text after the element name.
  void OpenedTag(const std::string& name);
  void ClosedTag(const std::string& name);
  void LineBreak();
  void Indent(int n);
  // Appends the text escaped (markup characters and line ends).
  void WriteText(const std::string& text);
  void WriteText(const char* text) { WriteText(std::string(text)); }
  // "yes" or "no".
  void WriteText(bool value);
  // Decimal, with a minus sign for negative values.
  void WriteText(int value);
  // Escapes in place: "&", "<", ">", '"' and "'" as entities; with
  // `lineEnds`, every line feed becomes a space and carriage returns go.
  static void XmlEscape(std::string& text, bool lineEnds);
  std::string GetXmlFile() const { return m_strXml; }

 protected:
  void Header();

 private:
  std::string m_strXml;
};

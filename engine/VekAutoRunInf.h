#pragma once

#include <string>
#include <vector>

// The autorun description file of a removable medium that carries update
// files: the command to start, the action text and label the system shows,
// the default language and the languages selected for installation.
//
// The file written (UTF-8, every line ended by CR LF):
//   [AutoRun]
//   open=<open command>
//   action=<action>
//   label=<label>
//
//   [DefLang]
//   Def-Lang=<default language>
//
//   [SelectedLangs]
//   <tag>=SELECTED            one line per selected language, in order
//
// The file is outside input when it comes from a medium: Read takes only a
// regular file of at most kMaxFileSize bytes (a FIFO or device is never
// waited on) and never fails on its content. Write replaces the file through
// a new one renamed over it, so a link at the path is replaced, not
// followed. One object is used by one thread at a time.
class CVekAutoRunInf {
 public:
  // Larger files are no autorun file and are not read.
  static constexpr size_t kMaxFileSize = 1 << 20;

  CVekAutoRunInf() = default;
  CVekAutoRunInf(const CVekAutoRunInf&) = default;
  CVekAutoRunInf& operator=(const CVekAutoRunInf&) = default;
  virtual ~CVekAutoRunInf();

  void SetFilePath(const std::string& path) { m_strFilePath = path; }
  std::string GetFilePath() const { return m_strFilePath; }
  void SetOpenCommand(const std::string& command) { m_strOpenCommand = command; }
  std::string GetOpenCommand() const { return m_strOpenCommand; }
  void SetAction(const std::string& action) { m_strAction = action; }
  std::string GetAction() const { return m_strAction; }
  void SetLabel(const std::string& label) { m_strLabel = label; }
  std::string GetLabel() const { return m_strLabel; }
  void SetDefaultLang(const std::string& language) { m_strDefaultLang = language; }
  std::string GetDefaultLang() const { return m_strDefaultLang; }
  void SetSelectedLangs(const std::vector<std::string>& languages) { m_arrSelectedLangs = languages; }
  const std::vector<std::string>& GetSelectedLangs() const { return m_arrSelectedLangs; }

  // Reads the file path into the fields. A line sets the first field whose
  // key it contains anywhere ("open=", "action=", "label=", "Def-Lang=", in
  // this order) to the trimmed text after its first "="; a line with none
  // of them that contains one of the nine language keys ("EN=" ... "PL=")
  // selects the trimmed text before its first "=", whatever its value.
  // False, with nothing changed, when the file cannot be read.
  bool Read();
  // Writes the fields as the file path (layout above). False, with the file
  // as it was, when it cannot be written.
  bool Write() const;

 private:
  std::string m_strFilePath;
  std::string m_strOpenCommand;
  std::string m_strAction;
  std::string m_strLabel;
  std::string m_strDefaultLang;
  std::vector<std::string> m_arrSelectedLangs;
};

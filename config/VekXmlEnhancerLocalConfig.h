// CVekXmlEnhancerLocalConfig: applies the enhancement file
// ("local.config.enhance.xmc", plain text beside the encrypted local
// configuration file) to the local configuration file before it is read.
//
// Each line "modify:<XPath>;<child>;---;---;<text>" (empty fields dropped
// before counting, exactly five left) sets the text of the element <child>
// under the first node the XPath selects in the local configuration
// document. Every other line is ignored. The enhancement file is consumed:
// it is deleted once it changed the local file, or when it is empty; a file
// that changed nothing stays for the next start.
//
// The folder is not trusted blindly: only a regular file of at most
// kMaxEnhanceFileSize bytes is read, and the decrypted configuration exists
// only as a private temporary file that is always removed. An enhancer is a
// short-lived object used on one thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class CVekXmlEnhancerLocalConfig {
 public:
  // Larger enhancement files are refused (left in place, nothing read).
  static constexpr size_t kMaxEnhanceFileSize = 4 * 1024 * 1024;

  CVekXmlEnhancerLocalConfig() = default;
  ~CVekXmlEnhancerLocalConfig() = default;

  // Reads the lines of the enhancement file at `path` (remembered for
  // addToXML). Each line is taken as UTF-8 when it is valid UTF-8, else as
  // Latin-1; a trailing CR is dropped. False when the file is missing, is
  // no regular file, cannot be read or is too large; false also for an
  // empty file, which is deleted. True when at least one line was read.
  bool readEnhanceConfig(std::string path);

  // Applies the lines read to the encrypted local configuration file at
  // `localPath`. False when the file cannot be decrypted or its plain text
  // is not well-formed XML (nothing patched, the enhancement file stays), or
  // when the patched document cannot be stored (the local file stays as it
  // was). True otherwise: when a line changed the document, the local file
  // holds the patched document encrypted again (mode 0600) and the
  // enhancement file is deleted; when nothing changed,
  // both files stay as they are.
  bool addToXML(std::string localPath);

  const std::vector<std::string>& GetLines() const { return m_arrLines; }
  const std::string& GetPath() const { return m_strPath; }

 private:
  std::vector<std::string> m_arrLines;
  std::string m_strPath;
};

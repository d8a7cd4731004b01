// Writers of the tool's configuration files. CVekXmlConfigurationWriter
// writes the user's local configuration file: the first FTP and the first
// HTTP proxy profile (the ones after them come from the global file and are
// not copied), the four selections and the installer settings, in a fixed
// layout, encrypted as a whole. CVekXmlConfigurationWriterGlobal has the
// same interface and never changes the global file. A writer is made for
// one store and used on one thread.
#pragma once

#include <string>

#include "config/VekXmlFileBuilder.h"

class CVekPropUpdateTool;

class CVekConfigurationWriter {
 public:
  virtual ~CVekConfigurationWriter() = default;
  // Writes the plain XML file; false when it cannot be written.
  virtual bool Write(CVekPropUpdateTool& root) = 0;
};

class CVekXmlConfigurationWriter : public CVekConfigurationWriter {
 public:
  explicit CVekXmlConfigurationWriter(const std::string& filename) : m_strFilename(filename) {}

  const std::string& GetFilename() const { return m_strFilename; }

  // Writes the plain XML text into the writer's file (replaced whole,
  // mode 0600: it holds the passwords).
  bool Write(CVekPropUpdateTool& root) override;
  // Writes into a new private temporary file and encrypts that onto the
  // writer's file; the temporary file is always removed. False, with the
  // configuration file unchanged, when the temporary file cannot be written
  // or the encryption fails. The file is readable by its owner only (0600)
  // from its creation on, whether or not it holds a password today.
  bool WriteEnc(CVekPropUpdateTool& root);
  // The text Write writes.
  std::string BuildXml(CVekPropUpdateTool& root);

 private:
  CVekXmlFileBuilder m_Builder;
  std::string m_strFilename;
};

class CVekXmlConfigurationWriterGlobal : public CVekConfigurationWriter {
 public:
  explicit CVekXmlConfigurationWriterGlobal(const std::string& filename) : m_strFilename(filename) {}
  // The global file belongs to the administrator: nothing is written.
  bool Write(CVekPropUpdateTool&) override { return true; }
  bool WriteEnc(CVekPropUpdateTool&) { return true; }

 private:
  CVekXmlFileBuilder m_Builder;
  std::string m_strFilename;
};

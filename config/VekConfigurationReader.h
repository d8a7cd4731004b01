// Readers of the tool's XML configuration files into the settings root.
//
// CVekConfigurationReader is the abstract base; CVekXmlConfigurationReader
// reads the user's local configuration file. A reader is a short-lived
// object for one file, used on one thread.
//
// Failures never raise: Read returns a result code and leaves the root as
// it was (the local reader installs its new groups only after the whole
// file was read). Showing and logging the failure is the caller's part;
// kLoadErrorMessage is the text to show for a file that does not load.
#pragma once

#include <functional>
#include <string>

class CVekPropUpdateTool;

class CVekConfigurationReader {
 public:
  // Result codes of Read; never renumbered.
  static constexpr int kReadOk = 0;
  // The file does not exist; nothing was read.
  static constexpr int kReadNoFile = 1;
  // The file is not well-formed XML or unreadable; the loaded file has been
  // deleted, nothing was taken from it.
  static constexpr int kReadLoadFailed = 2;
  // A proxy profile or server lacks a mandatory child; the read stopped and
  // nothing of this file reached the root.
  static constexpr int kReadIncomplete = 3;
  // The encrypted file could not be decrypted (wrong key, damaged file, no
  // private temporary folder); nothing was read.
  static constexpr int kReadDecryptFailed = 4;

  static constexpr const char* kLoadErrorMessage = "Error while loading user settings!";

  virtual ~CVekConfigurationReader() = default;
  virtual int Read(CVekPropUpdateTool& root) = 0;
};

// The encrypted entry points share this: decrypt `filename` into a new
// private temporary file, compare its MD5 with `rememberedMD5` (updated to
// the file's checksum), and only when the file is new or changed raise the
// root's change flag and call `parse` with the temporary file. The
// temporary file is always removed. A missing file calls `parse` with the
// missing name (which reports kReadNoFile).
int VekReadEncryptedConfiguration(CVekPropUpdateTool& root, const std::string& filename,
                                  std::string& rememberedMD5,
                                  const std::function<int(const std::string&)>& parse);

class CVekXmlConfigurationReader : public CVekConfigurationReader {
 public:
  explicit CVekXmlConfigurationReader(const std::string& filename) : m_strFilename(filename) {}

  const std::string& GetFilename() const { return m_strFilename; }
  void SetFilename(const std::string& filename) { m_strFilename = filename; }

  // Reads a plain (decrypted) local configuration file: both connection
  // settings groups and the installer settings are replaced by what the
  // file holds, and the tool name is taken from it. The installer settings'
  // page switches are then taken from the tool options file beside the
  // program.
  int Read(CVekPropUpdateTool& root) override;
  // Entry point for the encrypted local file (LocalConfigMD5).
  virtual int ReadEnc(CVekPropUpdateTool& root);

  // Reads a plain overwrite configuration file into the root's HTTP
  // connection settings and installer settings in place: every non-empty
  // value it holds replaces the user's and locks the setting (overwrite
  // flag 1), except where the file itself leaves control to the user
  // (DistributionPaths usercontrol="true", InstallationOptions 3). Storing
  // the imposed values into the local file is the caller's next step.
  int ReadandCompare(CVekPropUpdateTool& root);
  // Entry point for the encrypted overwrite file (LocalOverwriteConfigMD5).
  int ReadEncAndCompare(CVekPropUpdateTool& root);

 // The tool options file to read; empty (the default) means "config.ini"
  // beside the running program.
  void SetOptionsFile(const std::string& path) { m_strOptionsFile = path; }

 private:
  std::string m_strFilename;
  std::string m_strOptionsFile;
};

// Reads the administrator's global configuration file: its servers and
// proxy profiles are appended after the ones the root already holds (from
// the local file), so the selections read from the local file keep
// pointing at the local entries. A global proxy profile goes into both the
// FTP and the HTTP profile lists. The global file is never written.
class CVekXmlConfigurationReaderGlobal : public CVekConfigurationReader {
 public:
  explicit CVekXmlConfigurationReaderGlobal(const std::string& filename) : m_strFilename(filename) {}

  const std::string& GetFilename() const { return m_strFilename; }
  void SetFilename(const std::string& filename) { m_strFilename = filename; }

  // All or nothing: an incomplete server or profile leaves the root as it
  // was.
  int Read(CVekPropUpdateTool& root) override;
  // Entry point for the encrypted global file (GlobalConfigMD5).
  virtual int ReadEnc(CVekPropUpdateTool& root);

 private:
  std::string m_strFilename;
};

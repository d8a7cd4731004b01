// One server entry of the connection settings: an FTP server, an HTTP
// script server or a storage web service (IsAmazonS3). The HTTP-only fields
// stay empty for FTP servers. Plain value type; the password is plain text
// in memory and never logged or printed by the code that owns this object.
#pragma once

#include <string>

class CVekServer {
 public:
  CVekServer() = default;
  CVekServer(const CVekServer&) = default;
  CVekServer& operator=(const CVekServer&) = default;

  // Getter and setter are spelled differently; callers use both spellings.
  const std::string& GetRootVZ() const { return m_strRootVZ; }
  void SetRootVz(const std::string& value) { m_strRootVZ = value; }
  const std::string& GetServername() const { return m_strServername; }
  void SetServername(const std::string& value) { m_strServername = value; }
  const std::string& GetHostname() const { return m_strHostname; }
  void SetHostname(const std::string& value) { m_strHostname = value; }
  const std::string& GetUsername() const { return m_strUsername; }
  void SetUsername(const std::string& value) { m_strUsername = value; }
  const std::string& GetPassword() const { return m_strPassword; }
  void SetPassword(const std::string& value) { m_strPassword = value; }
  // Decimal text, as the configuration file holds it.
  const std::string& GetPort() const { return m_strPort; }
  void SetPort(const std::string& value) { m_strPort = value; }
  const std::string& GetDefaultNamespace() const { return m_strDefaultNamespace; }
  void SetDefaultNamespace(const std::string& value) { m_strDefaultNamespace = value; }
  const std::string& GetHostPath() const { return m_strHostPath; }
  void SetHostPath(const std::string& value) { m_strHostPath = value; }
  const std::string& GetAccessKeyID() const { return m_strAccessKeyID; }
  void SetAccessKeyID(const std::string& value) { m_strAccessKeyID = value; }
  const std::string& GetSecretAccessKey() const { return m_strSecretAccessKey; }
  void SetSecretAccessKey(const std::string& value) { m_strSecretAccessKey = value; }
  const std::string& GetBucket() const { return m_strBucket; }
  void SetBucket(const std::string& value) { m_strBucket = value; }
  const std::string& GetFolder() const { return m_strFolder; }
  void SetFolder(const std::string& value) { m_strFolder = value; }
  bool GetIsAmazonS3() const { return m_bIsAmazonS3; }
  void SetIsAmazonS3(bool value) { m_bIsAmazonS3 = value; }

  // True when every field but RootVZ is equal (strings exactly,
  // case-sensitive); false for null. RootVZ takes no part.
  bool Compare(const CVekServer* other) const;

 private:
  std::string m_strRootVZ;
  std::string m_strServername;
  std::string m_strHostname;
  std::string m_strUsername;
  std::string m_strPassword;
  std::string m_strPort;
  std::string m_strDefaultNamespace;
  std::string m_strHostPath;
  std::string m_strAccessKeyID;
  std::string m_strSecretAccessKey;
  std::string m_strBucket;
  std::string m_strFolder;
  // false rather than undefined until a reader sets it.
  bool m_bIsAmazonS3 = false;
};

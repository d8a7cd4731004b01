// CVekHTTPConfiguration: everything the HTTP access library needs to reach
// one server (host, port, credentials, the virtual folder of the server
// scripts, the storage service settings) on top of the proxy and SOCKS
// settings of CVekConnectionConfiguration.
//
// A plain value: copying copies the base and every field; no setter checks
// or normalises its value. The wrappers keep their own copy and read it on
// every request; a configuration handed to them stays the caller's. Used by
// one thread at a time.
#pragma once

#include <string>

#include "transfer_interface/VekConnectionConfiguration.h"

class CVekHTTPConfiguration : public CVekConnectionConfiguration {
 public:
  // Every text empty, IsAmazonS3 false.
  CVekHTTPConfiguration();
  CVekHTTPConfiguration(const CVekHTTPConfiguration& other);
  CVekHTTPConfiguration& operator=(const CVekHTTPConfiguration& other);
  virtual ~CVekHTTPConfiguration();

  // The port as text. The server-script wrapper uses TLS on 443 exactly when
  // it is "443" and plain HTTP on port 80 for every other text (empty
  // included); the storage service wrapper reads it as a number.
  const std::string& GetPort() const;
  void SetPort(const std::string& port);
  // The host name of every request and download address.
  const std::string& GetDomain() const;
  void SetDomain(const std::string& domain);
  // HTTP authentication of every request.
  const std::string& GetLogin() const;
  void SetLogin(const std::string& login);
  const std::string& GetPW() const;
  void SetPW(const std::string& pw);
  // The virtual folder of the server scripts and files: empty, or a relative
  // path ending in "/".
  const std::string& GetRootVz() const;
  void SetRootVz(const std::string& rootVz);
  // Storage service: the XML namespace of its replies.
  const std::string& GetDefaultNamespace() const;
  void SetDefaultNamespace(std::string defaultNamespace);
  // Storage service: its path on the host; operation names are appended.
  const std::string& GetHostPath() const;
  void SetHostPath(std::string hostPath);
  const std::string& GetAccessKeyID() const;
  void SetAccessKeyID(std::string accessKeyID);
  const std::string& GetSecretAccessKey() const;
  void SetSecretAccessKey(std::string secretAccessKey);
  const std::string& GetBucket() const;
  void SetBucket(std::string bucket);
  // The folder inside the bucket, put before every folder parameter.
  const std::string& GetFolder() const;
  void SetFolder(std::string folder);
  // True: the storage service wrapper is used instead of the server scripts.
  bool GetIsAmazonS3() const;
  void SetIsAmazonS3(bool isAmazonS3);

 private:
  std::string m_strPort;
  std::string m_strDomain;
  std::string m_strLogin;
  std::string m_strPW;
  std::string m_strRootVz;
  std::string m_strDefaultNamespace;
  std::string m_strHostPath;
  std::string m_strAccessKeyID;
  std::string m_strSecretAccessKey;
  std::string m_strBucket;
  std::string m_strFolder;
  bool m_bIsAmazonS3;
};

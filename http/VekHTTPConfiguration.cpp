/*
 * Holds the settings that reach one HTTP server, kept on top of the connection settings base
 * class. Each field is a plain member with a getter and a setter. Copying and assignment are the
 * compiler's defaults, so they carry the base part and every field.
 */
#include "http/VekHTTPConfiguration.h"

#include <utility>

// Only the flag needs an explicit value; every string member starts empty.
CVekHTTPConfiguration::CVekHTTPConfiguration() : m_bIsAmazonS3(false) {}

// The defaulted copy also copies the CVekConnectionConfiguration part, so a copy keeps the proxy
// settings too.
CVekHTTPConfiguration::CVekHTTPConfiguration(const CVekHTTPConfiguration& other) = default;

CVekHTTPConfiguration& CVekHTTPConfiguration::operator=(const CVekHTTPConfiguration& other) = default;

CVekHTTPConfiguration::~CVekHTTPConfiguration() = default;

// Getters hand out references to the members themselves: a later setter call shows through them,
// and they dangle once the object is destroyed.
const std::string& CVekHTTPConfiguration::GetPort() const { return m_strPort; }
void CVekHTTPConfiguration::SetPort(const std::string& port) { m_strPort = port; }
const std::string& CVekHTTPConfiguration::GetDomain() const { return m_strDomain; }
void CVekHTTPConfiguration::SetDomain(const std::string& domain) { m_strDomain = domain; }
const std::string& CVekHTTPConfiguration::GetLogin() const { return m_strLogin; }
void CVekHTTPConfiguration::SetLogin(const std::string& login) { m_strLogin = login; }
const std::string& CVekHTTPConfiguration::GetPW() const { return m_strPW; }
void CVekHTTPConfiguration::SetPW(const std::string& pw) { m_strPW = pw; }
const std::string& CVekHTTPConfiguration::GetRootVz() const { return m_strRootVz; }
void CVekHTTPConfiguration::SetRootVz(const std::string& rootVz) { m_strRootVz = rootVz; }
const std::string& CVekHTTPConfiguration::GetDefaultNamespace() const { return m_strDefaultNamespace; }
// Setters taking the string by value let a caller move a temporary in, so only one string is
// built.
void CVekHTTPConfiguration::SetDefaultNamespace(std::string defaultNamespace) {
  m_strDefaultNamespace = std::move(defaultNamespace);
}
const std::string& CVekHTTPConfiguration::GetHostPath() const { return m_strHostPath; }
void CVekHTTPConfiguration::SetHostPath(std::string hostPath) { m_strHostPath = std::move(hostPath); }
const std::string& CVekHTTPConfiguration::GetAccessKeyID() const { return m_strAccessKeyID; }
void CVekHTTPConfiguration::SetAccessKeyID(std::string accessKeyID) { m_strAccessKeyID = std::move(accessKeyID); }
const std::string& CVekHTTPConfiguration::GetSecretAccessKey() const { return m_strSecretAccessKey; }
void CVekHTTPConfiguration::SetSecretAccessKey(std::string secretAccessKey) {
  m_strSecretAccessKey = std::move(secretAccessKey);
}
const std::string& CVekHTTPConfiguration::GetBucket() const { return m_strBucket; }
void CVekHTTPConfiguration::SetBucket(std::string bucket) { m_strBucket = std::move(bucket); }
const std::string& CVekHTTPConfiguration::GetFolder() const { return m_strFolder; }
void CVekHTTPConfiguration::SetFolder(std::string folder) { m_strFolder = std::move(folder); }
// This flag is independent of the text fields; setting it changes none of them.
bool CVekHTTPConfiguration::GetIsAmazonS3() const { return m_bIsAmazonS3; }
void CVekHTTPConfiguration::SetIsAmazonS3(bool isAmazonS3) { m_bIsAmazonS3 = isAmazonS3; }

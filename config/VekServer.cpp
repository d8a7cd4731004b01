/*
 * Decides whether two server entries hold the same settings by comparing their fields one by one,
 * with RootVZ left out.
 */
#include "config/VekServer.h"

bool CVekServer::Compare(const CVekServer* other) const {
  if (other == nullptr) return false;
  // The password and secret access key are compared too, so two entries that differ only in their
  // credentials count as different.
  return m_strServername == other->m_strServername && m_strHostname == other->m_strHostname &&
         m_strUsername == other->m_strUsername && m_strPassword == other->m_strPassword &&
         m_strPort == other->m_strPort && m_strDefaultNamespace == other->m_strDefaultNamespace &&
         m_strHostPath == other->m_strHostPath && m_strAccessKeyID == other->m_strAccessKeyID &&
         m_strSecretAccessKey == other->m_strSecretAccessKey && m_strBucket == other->m_strBucket &&
         m_strFolder == other->m_strFolder && m_bIsAmazonS3 == other->m_bIsAmazonS3;
}

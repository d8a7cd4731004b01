/*
 * Owns a CVekFTPConfiguration and a CVekFTPWrapper by raw pointer, and keeps them linked: the
 * constructor and both setters call SetConfig on the wrapper with the held configuration after any
 * swap.
 */
#include "config/VekFTP.h"

#include "ftp/VekFTPConfiguration.h"
#include "ftp/VekFTPWrapper.h"

CVekFTP::CVekFTP()
    : m_pConfiguration(new CVekFTPConfiguration), m_pFTPWrapper(new CVekFTPWrapper) {
  m_pFTPWrapper->SetConfig(*m_pConfiguration);
}

CVekFTP::~CVekFTP() {
  delete m_pFTPWrapper;
  delete m_pConfiguration;
}

void CVekFTP::SetConfiguration(CVekFTPConfiguration* configuration) {
  if (configuration == nullptr || configuration == m_pConfiguration) return;
  delete m_pConfiguration;
  m_pConfiguration = configuration;
  if (m_pFTPWrapper != nullptr) m_pFTPWrapper->SetConfig(*m_pConfiguration);
}

void CVekFTP::SetFTPWrapper(CVekFTPWrapper* wrapper) {
  // A null wrapper is stored as it is, so GetFTPWrapper can return null afterwards.
  if (wrapper == m_pFTPWrapper) return;
  delete m_pFTPWrapper;
  m_pFTPWrapper = wrapper;
  if (m_pFTPWrapper != nullptr && m_pConfiguration != nullptr) m_pFTPWrapper->SetConfig(*m_pConfiguration);
}

/*
 * Mirrors the FTP holder for HTTP. The constructor picks the wrapper type once from
 * storageService. Every later swap of either object calls SetConfig again, so the wrapper is never
 * left with a configuration other than the one held here.
 */
#include "config/VekHTTP.h"

#include "http/VekHTTPConfiguration.h"
#include "http/VekHTTPS3Wrapper.h"
#include "http/VekHTTPWrapper.h"

CVekHTTP::CVekHTTP(bool storageService)
    : m_pHTTPConfiguration(new CVekHTTPConfiguration),
      m_pHTTPWrapper(storageService ? new CVekHTTPS3Wrapper : new CVekHTTPWrapper) {
  m_pHTTPWrapper->SetConfig(*m_pHTTPConfiguration);
}

CVekHTTP::~CVekHTTP() {
  delete m_pHTTPWrapper;
  delete m_pHTTPConfiguration;
}

void CVekHTTP::SetConfiguration(CVekHTTPConfiguration* configuration) {
  if (configuration == nullptr || configuration == m_pHTTPConfiguration) return;
  delete m_pHTTPConfiguration;
  m_pHTTPConfiguration = configuration;
  if (m_pHTTPWrapper != nullptr) m_pHTTPWrapper->SetConfig(*m_pHTTPConfiguration);
}

void CVekHTTP::SetFTPWrapper(CVekHTTPWrapper* wrapper) {
  // The same-pointer check stops the held wrapper from being deleted and then stored again.
  if (wrapper == m_pHTTPWrapper) return;
  delete m_pHTTPWrapper;
  m_pHTTPWrapper = wrapper;
  if (m_pHTTPWrapper != nullptr && m_pHTTPConfiguration != nullptr)
    m_pHTTPWrapper->SetConfig(*m_pHTTPConfiguration);
}

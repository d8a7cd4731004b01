/*
 * Keeps the message text an error was built with and hands it out as a C string, as a std::string
 * copy, or as a NUL-terminated copy cut to fit a caller's buffer.
 */
#include "engine/VekUpdaterException.h"

#include <algorithm>
#include <cstring>

CVekUpdaterException::CVekUpdaterException(const std::string& message, uint32_t /*code*/) : m_strMessage(message) {}

CVekUpdaterException::~CVekUpdaterException() = default;

bool CVekUpdaterException::GetErrorMessage(char* buffer, unsigned int bufferSize, unsigned int* /*helpContext*/) const {
  if (buffer == nullptr || bufferSize == 0) return false;
  // Room is kept for the NUL: with a 10-byte message and bufferSize 4, length is 3 and the NUL
  // lands at index 3.
  size_t length = std::min<size_t>(m_strMessage.size(), bufferSize - 1);
  // Do not split a multi-byte character: back up to its first byte.
  if (length < m_strMessage.size()) {
    while (length > 0 && (static_cast<unsigned char>(m_strMessage[length]) & 0xC0) == 0x80) --length;
  }
  std::memcpy(buffer, m_strMessage.data(), length);
  buffer[length] = '\0';
  return true;
}

std::string CVekUpdaterException::GetErrorMessage() const { return m_strMessage; }

const char* CVekUpdaterException::what() const noexcept { return m_strMessage.c_str(); }

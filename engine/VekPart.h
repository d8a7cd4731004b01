/*
 * Holds the file name, checksum and byte size of one part file of a split installer, with plain
 * accessors and default copying.
 */
#pragma once

#include <cstdint>
#include <string>

// One part file of a split installer. Plain value class.
class CVekPart {
 public:
  CVekPart() = default;
  CVekPart(const CVekPart&) = default;
  CVekPart& operator=(const CVekPart&) = default;
  virtual ~CVekPart() = default;

  const std::string& GetFileName() const { return m_strFileName; }
  void SetFileName(const std::string& value) { m_strFileName = value; }
  const std::string& GetChecksum() const { return m_strChecksum; }
  void SetChecksum(const std::string& value) { m_strChecksum = value; }
  int32_t GetSize() const { return m_nSize; }       // bytes
  void SetSize(int32_t value) { m_nSize = value; }

 private:
  // Zero until SetSize is called; as an int32_t it holds at most 2147483647 bytes.
  int32_t m_nSize = 0;
  std::string m_strChecksum;
  std::string m_strFileName;
};

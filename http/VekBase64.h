// Base64 as the storage service and SOAP replies carry file contents: the
// standard alphabet "A-Z a-z 0-9 + /" with "=" padding. Decoding stops at
// the first "=" or at the first character outside the alphabet, so a reply
// cannot smuggle anything past it; trailing bits of an incomplete group are
// dropped. No state: callable from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vek::http {

std::string Base64Encode(const unsigned char* data, size_t length);
inline std::string Base64Encode(std::string_view bytes) {
  return Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Letters, digits, "+" and "/".
bool IsBase64Char(unsigned char c);

// The decoded bytes of `text` (see above).
std::string Base64Decode(std::string_view text);

// As Base64Decode, but nullopt as soon as the decoded bytes would exceed
// `maxBytes`: a reply cannot make us hold more than the caller expects.
std::optional<std::string> Base64DecodeBounded(std::string_view text, size_t maxBytes);

}  // namespace vek::http

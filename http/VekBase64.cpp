/*
 * Encodes each group of three bytes as four alphabet characters and pads a one- or two-byte rest
 * with "=". Decoding goes through a 256-entry reverse table in which -1 marks every byte outside
 * the alphabet, "=" included. Only the prefix before the first such byte is decoded. The decoded
 * size is worked out from that prefix before any output is built, so an oversized text is rejected
 * without allocating.
 */
#include "http/VekBase64.h"

#include <array>

namespace vek::http {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> MakeTable() {
  // Every entry starts at -1 and only the 64 alphabet bytes get their 6-bit value, so "=" and any
  // foreign byte end the decodable prefix.
  std::array<int, 256> table{};
  for (int& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr std::array<int, 256> kTable = MakeTable();

// The length of the decodable prefix (up to "=" or a foreign character).
size_t DecodableLength(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && kTable[static_cast<unsigned char>(text[n])] >= 0) ++n;
  return n;
}

}  // namespace

bool IsBase64Char(unsigned char c) { return kTable[c] >= 0; }

std::string Base64Encode(const unsigned char* data, size_t length) {
  std::string out;
  out.reserve((length + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // A one-byte rest gives two characters and "==", e.g. "M" (0x4D) gives indices 19 and 16, that
  // is "TQ==".
  if (length - i == 1) {
    const unsigned v = data[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (length - i == 2) {
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> Base64DecodeBounded(std::string_view text, size_t maxBytes) {
  const size_t n = DecodableLength(text);
  // Every full group of four gives three bytes, a rest of 2 or 3 gives 1 or 2.
  const size_t size = n / 4 * 3 + (n % 4 >= 2 ? n % 4 - 1 : 0);
  if (size > maxBytes) return std::nullopt;
  std::string out;
  out.reserve(size);
  unsigned buffer = 0;
  int bits = 0;
  for (size_t i = 0; i < n; ++i) {
    // Older high bits shifted out of the buffer do not matter, since each output byte is masked
    // from at most the low 14 bits.
    buffer = (buffer << 6) | static_cast<unsigned>(kTable[static_cast<unsigned char>(text[i])]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

// The dereference holds because the decoded size is at most three quarters of the prefix length,
// which never exceeds text.size().
std::string Base64Decode(std::string_view text) { return *Base64DecodeBounded(text, text.size()); }

}  // namespace vek::http

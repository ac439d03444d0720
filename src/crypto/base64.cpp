/*
 * Encodes and strictly decodes standard base64, using a 256-entry table built at compile time from
 * the alphabet. A main loop handles whole three-byte groups and four-symbol blocks. The padded
 * last block is handled apart, and the padding and trailing-bit rules are enforced there. Also
 * defines wipe, which is declared with the byte buffers.
 */
#include "crypto/base64.h"

#include <array>

#include <openssl/crypto.h>

namespace velmaren::crypto {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  // Every byte outside the alphabet maps to kInvalid. The 64 symbols map to their index, which is
  // always below 64.
  for (auto& entry : table) entry = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr std::array<std::uint8_t, 256> kDecode = make_decode_table();

Err bad_symbol(std::size_t offset) {
  return Err("Invalid base64: invalid symbol at offset " + std::to_string(offset));
}

}  // namespace

void wipe(void* data, std::size_t size) {
  // Size 0 is skipped, so an empty buffer's data pointer is never handed on.
  if (size != 0) OPENSSL_cleanse(data, size);
}

std::string base64_encode(ByteView bytes) {
  // Pre-filled with "=", so the padding of a short last group is already in place. One byte 0x4D
  // fills only o[0] and o[1], giving "TQ==".
  std::string out(base64_encoded_size(bytes.size()), '=');
  const std::uint8_t* in = bytes.data();
  const std::size_t whole = bytes.size() / 3 * 3;
  char* o = out.data();
  for (std::size_t i = 0; i < whole; i += 3) {
    const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
    o += 4;
  }
  const std::size_t rest = bytes.size() - whole;
  if (rest != 0) {
    std::uint32_t v = std::uint32_t{in[whole]} << 16;
    if (rest == 2) v |= std::uint32_t{in[whole + 1]} << 8;
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    if (rest == 2) o[2] = kAlphabet[(v >> 6) & 63];
  }
  return out;
}

Result<Bytes> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) {
    return Err("Invalid base64: length " + std::to_string(text.size()) + " is not a multiple of 4");
  }
  if (text.empty()) return Bytes{};
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t padding = 0;
  // At least four characters are present here, so in[n - 2] is in range. Any "=" elsewhere decodes
  // to kInvalid and is reported as a bad symbol.
  if (in[n - 1] == '=') padding = (in[n - 2] == '=') ? 2 : 1;

  // Each block gives three bytes, less one per padding character: "TQ==" gives 1 byte.
  Bytes out(n / 4 * 3 - padding);
  std::uint8_t* o = out.data();
  const std::size_t full_end = padding == 0 ? n : n - 4;
  for (std::size_t i = 0; i < full_end; i += 4) {
    const std::uint8_t a = kDecode[in[i]], b = kDecode[in[i + 1]], c = kDecode[in[i + 2]],
                       d = kDecode[in[i + 3]];
    if (((a | b | c | d) & 0xC0) != 0) {  // kInvalid has the high bits set, symbols never
      // The slow scan runs only after the fast test fails, to find the offset of the first bad
      // symbol.
      for (std::size_t j = i; j < i + 4; ++j) {
        if (kDecode[in[j]] == kInvalid) return bad_symbol(j);
      }
    }
    const std::uint32_t v = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
    o[0] = static_cast<std::uint8_t>(v >> 16);
    o[1] = static_cast<std::uint8_t>(v >> 8);
    o[2] = static_cast<std::uint8_t>(v);
    o += 3;
  }
  if (padding != 0) {
    const std::size_t i = n - 4;
    const std::uint8_t a = kDecode[in[i]], b = kDecode[in[i + 1]];
    const std::uint8_t c = padding == 1 ? kDecode[in[i + 2]] : 0;
    if (a == kInvalid) return bad_symbol(i);
    if (b == kInvalid) return bad_symbol(i + 1);
    if (c == kInvalid) return bad_symbol(i + 2);
    // The bits below the last kept byte must be zero, or two texts would give one byte string.
    if (padding == 2 ? (b & 0x0F) != 0 : (c & 0x03) != 0) {
      return Err("Invalid base64: non-zero trailing bits");
    }
    const std::uint32_t v = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6);
    o[0] = static_cast<std::uint8_t>(v >> 16);
    if (padding == 1) o[1] = static_cast<std::uint8_t>(v >> 8);
  }
  return out;
}

}  // namespace velmaren::crypto

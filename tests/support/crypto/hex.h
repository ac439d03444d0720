// Hexadecimal test vectors to bytes and back.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>

#include "core/helpers.h"
#include "crypto/bytes.h"

namespace velmaren::crypto::test {

// Two hex characters make each byte, read by std::stoi in base 16; an odd length aborts the test
// program, since it leaves half a byte.
inline Bytes from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) std::abort();
  Bytes out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

inline std::string to_hex(ByteView bytes) { return hex_lower(bytes.data(), bytes.size()); }

}  // namespace velmaren::crypto::test

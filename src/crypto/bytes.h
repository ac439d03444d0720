// Byte buffers as the crypto code passes them: owned bytes are a vector, borrowed bytes a span.
// Text-typed buffers (HTTP bodies, setting values) are viewed as bytes without a copy.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmaren::crypto {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView byte_view(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string_view text_view(ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

inline std::string to_text(ByteView bytes) { return std::string(text_view(bytes)); }

inline Bytes to_bytes(std::string_view text) {
  const ByteView view = byte_view(text);
  return Bytes(view.begin(), view.end());
}

// Overwrites memory that held key material, in a way the compiler may not drop.
void wipe(void* data, std::size_t size);
inline void wipe(Bytes& bytes) { wipe(bytes.data(), bytes.size()); }
inline void wipe(std::string& text) { wipe(text.data(), text.size()); }

}  // namespace velmaren::crypto

/*
 * Turns a page's data URL into raw bytes, and PNG bytes into a data URL, both through the crypto
 * base64 codec.
 */
#include "ipc/data_url.h"

#include "crypto/base64.h"

namespace velmaren::ipc {

Result<std::string> decode_data_url(std::string_view url) {
  // Only the first comma splits the URL; nothing before it, neither the media type nor ";base64",
  // is checked.
  const std::size_t comma = url.find(',');
  if (comma == std::string_view::npos) return Err("Invalid data URL");
  Result<crypto::Bytes> bytes = crypto::base64_decode(url.substr(comma + 1));
  if (!bytes) return Err("Base64 decode error: " + bytes.error());
  return std::string(bytes->begin(), bytes->end());
}

std::string png_data_url(std::string_view png) {
  return "data:image/png;base64," + crypto::base64_encode(png);
}

}  // namespace velmaren::ipc

/*
 * Reads pieces of a parsed peer request: a header lookup lower-cases the name and then does an
 * exact find in the headers map through query_param, percent_decode turns query text into UTF-8,
 * and split_host cuts a value at its first colon.
 */
#include "http_server/http_request.h"

#include "core/text.h"

namespace velmaren {

namespace {

// Gives -1 for a character that is not a hex digit, which makes percent_decode keep the "%" as it
// stands.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> HttpRequest::header(std::string_view name) const {
  return query_param(headers, ascii_lower(name));
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      // "%4a" becomes 4 * 16 + 10 = 74; moving i on by two skips both digits.
      bytes.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  return to_utf8_lossy(bytes);
}

std::optional<std::string> header_value(const HttpRequest& request, std::string_view name) {
  return request.header(name);
}

std::optional<std::string> query_param(const ParamMap& map, std::string_view key) {
  const auto found = map.find(key);
  if (found == map.end()) return std::nullopt;
  return found->second;
}

std::optional<std::pair<std::string, std::string>> split_host(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::pair<std::string, std::string>(std::string(text.substr(0, colon)),
                                             std::string(text.substr(colon + 1)));
}

}  // namespace velmaren

// One parsed peer request, and the small readers that every route uses on it.
//
// Threading: a request belongs to its connection thread and is lent to the route; the helpers
// keep no state.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmaren {

struct HttpRequest {
  // First word of the request line as sent (no case folding); empty when the line has none.
  std::string method;
  // Request target up to its first "?"; "/" when the line has no target. Not percent-decoded.
  std::string path = "/";
  // Query parameters, keys and values percent-decoded; a later duplicate replaces an earlier one.
  std::map<std::string, std::string, std::less<>> query;
  // Header names trimmed and ASCII-lower-cased, values trimmed; the last duplicate counts.
  std::map<std::string, std::string, std::less<>> headers;
  // The decoded body bytes (Content-Length or chunked); empty when there is none.
  std::string body;
  // The peer's IP address without port; empty when it could not be read.
  std::string remote_ip;

  // The header's value; `name` is compared without regard to ASCII letter case.
  std::optional<std::string> header(std::string_view name) const;
};

// Handlers of the upload routes know the request by this name too.
using PeerRequest = HttpRequest;

using ParamMap = std::map<std::string, std::string, std::less<>>;

// "+" becomes a space, "%XX" (either case) its byte, a stray "%" stays; the bytes are then made
// UTF-8 with invalid sequences replaced by U+FFFD.
std::string percent_decode(std::string_view text);

// The header's value or nothing; names compared without regard to letter case.
std::optional<std::string> header_value(const HttpRequest& request, std::string_view name);

// The stored value of one of the request's maps (query, or headers with lower-case names); the
// key is matched exactly, letter case included.
std::optional<std::string> query_param(const ParamMap& map, std::string_view key);

// The text before and after the first ":", or nothing without one. Used for Host values:
// "[::1]:38888" splits at the colon inside the brackets.
std::optional<std::pair<std::string, std::string>> split_host(std::string_view text);
inline std::optional<std::pair<std::string, std::string>> split_header_line(std::string_view text) {
  return split_host(text);
}

}  // namespace velmaren

// The request text that the JSON posts share, up to their own header lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmaren::peer_client {

// False for text with CR, LF or NUL, which would end a header line early.
bool fits_in_header(std::string_view value);

// "POST {path} HTTP/1.1" and the fixed lines through X-Request-Id, each ended by CR LF.
std::string post_head(std::string_view path, std::string_view ip, std::uint16_t port);

// "X-Source-Device-Id: {id}" and CR LF when an id is given, else empty.
std::string source_line(std::optional<std::string_view> source_device_id);

}  // namespace velmaren::peer_client

// Pieces of reply parsing that both dialects of the reply parser (reply_parser.h) read the same
// way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmaren::peer_client {

// The lines of a header block split at CR LF.
std::vector<std::string_view> split_header_lines(std::string_view head);

// The status code: the second white-space separated word of the first line as an unsigned
// 16-bit decimal number ("+" allowed); 0 when missing or not such a number.
std::uint16_t parse_status_code(std::string_view first_line);

// Unicode white space trimmed from both ends.
std::string_view trim_text(std::string_view text);

}  // namespace velmaren::peer_client

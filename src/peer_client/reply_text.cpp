/*
 * Splits a reply head into lines and reads the status code from the first line. The status line is
 * walked by UTF-8 code points, so any Unicode white space separates its words.
 */
#include "peer_client/reply_text.h"

#include "core/text.h"
#include "peer_client/socket_io.h"

namespace velmaren::peer_client {

namespace {

// Length of the UTF-8 sequence at `pos` and its code point; the text was repaired before, so
// a malformed lead byte only has to be stepped over.
std::size_t decode_at(std::string_view text, std::size_t pos, char32_t& code_point) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t length = 1;
  // Example: the bytes C3 A9 give length 2 and the code point (0x03 << 6) | 0x29 = 0xE9.
  if (lead >= 0xF0) {
    length = 4;
    code_point = lead & 0x07;
  } else if (lead >= 0xE0) {
    length = 3;
    code_point = lead & 0x0F;
  } else if (lead >= 0xC0) {
    length = 2;
    code_point = lead & 0x1F;
  } else {
    code_point = lead;
    return 1;
  }
  // A sequence cut off by the end of the text counts as one byte of U+FFFD. That is not white
  // space, so the byte stays part of its word.
  if (pos + length > text.size()) {
    code_point = 0xFFFD;
    return 1;
  }
  for (std::size_t i = 1; i < length; ++i) {
    code_point = (code_point << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
  }
  return length;
}

}  // namespace

std::vector<std::string_view> split_header_lines(std::string_view head) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = head.find("\r\n", start);
    if (end == std::string_view::npos) {
      // The piece after the last CR LF is always added, even when empty, so the result never has
      // zero lines.
      lines.push_back(head.substr(start));
      return lines;
    }
    lines.push_back(head.substr(start, end - start));
    start = end + 2;
  }
}

std::uint16_t parse_status_code(std::string_view first_line) {
  // Walk the words; the second one is the code.
  int word = 0;
  std::size_t pos = 0;
  while (pos < first_line.size()) {
    char32_t cp = 0;
    std::size_t len = decode_at(first_line, pos, cp);
    if (is_unicode_white_space(cp)) {
      pos += len;
      continue;
    }
    const std::size_t start = pos;
    while (pos < first_line.size()) {
      len = decode_at(first_line, pos, cp);
      if (is_unicode_white_space(cp)) break;
      pos += len;
    }
    // Example: "HTTP/1.1 404 Not Found" gives 404, and "HTTP/1.1 70000 X" gives 0. A line of a
    // single word ends the loop and also gives 0.
    if (++word == 2) {
      std::uint64_t value = 0;
      if (!parse_unsigned_decimal(first_line.substr(start, pos - start), value) || value > 65535) {
        return 0;
      }
      return static_cast<std::uint16_t>(value);
    }
  }
  return 0;
}

std::string_view trim_text(std::string_view text) { return trim_unicode_white_space(text); }

}  // namespace velmaren::peer_client

// UTF-8 text helpers: the Unicode White_Space set (shared by device names, file names and the
// request reader), lossy repair of invalid UTF-8, and lower-casing (ASCII for protocol words,
// Unicode for name tests).
#pragma once

#include <string>
#include <string_view>

namespace velmaren {

// U+0009-000D, 0020, 0085, 00A0, 1680, 2000-200A, 2028, 2029, 202F, 205F, 3000.
bool is_unicode_white_space(char32_t code_point);

// Removes White_Space characters from both ends of UTF-8 text. Invalid bytes are kept as they
// are and count as not white space.
std::string_view trim_unicode_white_space(std::string_view text);

// Every invalid UTF-8 sequence replaced by U+FFFD (one per maximal invalid subpart).
std::string to_utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// The longest start of the text of at most `max_bytes` bytes that ends on a character boundary
// (never before a UTF-8 continuation byte).
std::string utf8_prefix(std::string_view text, std::size_t max_bytes);

// ASCII letters and digits.
inline bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Every byte that is not an ASCII letter or digit as "%" and two upper-case hex digits.
std::string percent_encode_non_alnum(std::string_view text);

// Each "%XX" (either case) as its byte; everything else, "+" and a stray "%" included, as it
// stands. The exact bytes, for URL paths that name files (no UTF-8 repair).
std::string percent_decode_path(std::string_view text);

// ASCII letters lower-cased, every other byte as it stands: for protocol words (header names,
// hex digests, "chunked") that compare without regard to case.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view text);
// Whether `text` begins with `prefix`, ASCII letters compared without regard to case.
bool starts_with_ascii_ignoring_case(std::string_view text, std::string_view prefix);

// Full Unicode simple lower-casing of UTF-8 text (invalid bytes pass through unchanged).
std::string to_lower_unicode(std::string_view text);

}  // namespace velmaren

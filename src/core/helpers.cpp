/*
 * Shared helpers that keep no state: clock readings in milliseconds, error texts ending in the
 * error number that os_error_number reads back, OpenSSL random bytes with the indices and UUIDs
 * built on them, hexadecimal text, JSON parsing and dumping, and home-relative paths.
 * parse_json_body chains the anonymous helpers. find_depth_overflow scans the body before the
 * parser runs, line_column_of turns the offending offset into a position, and parse_refusal
 * reshapes the library's exception text.
 */
#include "core/helpers.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <openssl/rand.h>

namespace velmaren {

// Example: 2 s and 1,500,000 ns give 2001, because nanoseconds add only whole milliseconds; a
// negative second count gives 0.
std::uint64_t millis_from_clock(std::int64_t seconds, std::int64_t nanoseconds) {
  if (seconds < 0) return 0;
  return static_cast<std::uint64_t>(seconds) * 1000u + static_cast<std::uint64_t>(nanoseconds) / 1000000u;
}

std::uint64_t now_millis() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return millis_from_clock(ts.tv_sec, ts.tv_nsec);
}

std::string error_to_string(int error_number) {
  char buffer[256];
  // GNU strerror_r returns the message pointer (which may not be the buffer).
  const char* message = strerror_r(error_number, buffer, sizeof buffer);
  // Example: error 13 yields the system's message followed by " (os error 13)", the exact tail
  // os_error_number parses.
  return std::string(message) + " (os error " + std::to_string(error_number) + ")";
}

// Takes the digits after the last " (os error " and before the closing parenthesis: "denied (os
// error 13)" gives 13, while "(os error )", a sign or a letter there gives nothing.
std::optional<int> os_error_number(std::string_view text) {
  constexpr std::string_view kMark = " (os error ";
  if (!text.ends_with(')')) return std::nullopt;
  const std::size_t at = text.rfind(kMark);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view digits = text.substr(at + kMark.size(), text.size() - 1 - at - kMark.size());
  // At most six digits, so the value always fits in an int.
  if (digits.empty() || digits.size() > 6) return std::nullopt;
  int value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

void fill_random(void* out, std::size_t size) {
  if (size == 0) return;
  if (RAND_bytes(static_cast<unsigned char*>(out), static_cast<int>(size)) != 1) {
    // Without a random source no id, key or token can be made safely.
    std::abort();
  }
}

std::vector<std::uint8_t> random_bytes(std::size_t size) {
  std::vector<std::uint8_t> out(size);
  fill_random(out.data(), size);
  return out;
}

// Example: bound 10 gives UINT64_MAX % 10 = 5, so limit is UINT64_MAX - 5. The accepted draws, 0
// to limit - 1, then number a multiple of 10 and each remainder comes up equally often. bound must
// be above zero.
std::size_t random_below(std::size_t bound) {
  // Reject the top sliver of the 64-bit range so every index is equally likely.
  const std::uint64_t limit = UINT64_MAX - (UINT64_MAX % bound);
  for (;;) {
    std::uint64_t draw;
    fill_random(&draw, sizeof draw);
    if (draw < limit) return static_cast<std::size_t>(draw % bound);
  }
}

Uuid new_uuid_v4() {
  Uuid uuid;
  fill_random(uuid.data(), uuid.size());
  // Sets the high nibble of byte 6 to 4 and the top two bits of byte 8 to 10, leaving 122 random
  // bits.
  uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0F) | 0x40);
  uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3F) | 0x80);
  return uuid;
}

std::string hex_lower(const std::uint8_t* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0x0F]);
  }
  return out;
}

std::string uuid_text(const Uuid& uuid) {
  const std::string hex = hex_lower(uuid.data(), uuid.size());
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20, 12);
}

std::string uuid_hex32() {
  const Uuid uuid = new_uuid_v4();
  return hex_lower(uuid.data(), uuid.size());
}

namespace {

// Where the nesting first exceeds kJsonMaxDepth, as the byte offset of the opening bracket, or
// npos. Strings are skipped so brackets inside them do not count.
std::size_t find_depth_overflow(std::string_view body) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (in_string) {
      if (c == '\\') {
        // A backslash skips the byte after it, so an escaped quote does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        // Example: with 127 brackets still open, a 128th opening bracket returns its own offset.
        if (++depth > kJsonMaxDepth) return i;
        break;
      case ']':
      case '}':
        // A stray closer at depth 0 is ignored, so the depth never drops below zero and cannot
        // hide later nesting.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return std::string_view::npos;
}

std::string line_column_of(std::string_view body, std::size_t offset) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset && i < body.size(); ++i) {
    if (body[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + " column " + std::to_string(column);
}

// The library writes "[json.exception.parse_error.N] parse error at line L, column C: MESSAGE"
// (or "... parse error: MESSAGE" without a position); the refusal reads "MESSAGE at line L
// column C", or MESSAGE alone.
std::string parse_refusal(const json::exception& error) {
  std::string_view text = error.what();
  // The "[json.exception....] " tag is dropped only when the text starts with it.
  if (const std::size_t tag_end = text.find("] "); text.starts_with("[json.exception.") && tag_end != std::string_view::npos) {
    text.remove_prefix(tag_end + 2);
  }
  constexpr std::string_view kAt = "parse error at line ";
  if (text.starts_with(kAt)) {
    const std::string_view rest = text.substr(kAt.size());
    const std::size_t comma = rest.find(", column ");
    const std::size_t colon = rest.find(": ");
    if (comma != std::string_view::npos && colon != std::string_view::npos && comma < colon) {
      const std::string_view line = rest.substr(0, comma);
      const std::string_view column = rest.substr(comma + 9, colon - comma - 9);
      return std::string(rest.substr(colon + 2)) + " at line " + std::string(line) + " column " + std::string(column);
    }
  }
  constexpr std::string_view kPlain = "parse error: ";
  if (text.starts_with(kPlain)) text.remove_prefix(kPlain.size());
  return std::string(text);
}

}  // namespace

Result<json> parse_json_body(std::string_view body) {
  // The depth scan runs before the parser, so a body nested too deep is refused with the position
  // of its first extra bracket.
  const std::size_t overflow = find_depth_overflow(body);
  if (overflow != std::string_view::npos) {
    return Err("recursion limit exceeded at " + line_column_of(body, overflow));
  }
  try {
    return json::parse(body.begin(), body.end());
  } catch (const json::exception& e) {
    return Err(parse_refusal(e));
  }
}

json json_string_array(const std::vector<std::string>& texts) {
  json array = json::array();
  for (const auto& text : texts) array.push_back(text);
  return array;
}

std::string dump_json(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string expand_home(std::string_view path) {
  // Only a leading "~/" expands: "~" alone and "~user/x" come back unchanged, and so does any path
  // when neither variable is set.
  if (path.size() < 2 || path.substr(0, 2) != "~/") return std::string(path);
  const char* home = std::getenv("HOME");
  if (home == nullptr) home = std::getenv("USERPROFILE");
  if (home == nullptr) return std::string(path);
  const std::string_view rest = path.substr(2);
  // A slash right after "~/" makes the rest absolute: "~//etc" gives "/etc".
  if (!rest.empty() && rest.front() == '/') return std::string(rest);
  std::string out(home);
  // Exactly one slash joins home and rest: with home "/home/a" or "/home/a/", "~/x" gives
  // "/home/a/x".
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(rest);
  return out;
}

std::string to_decimal(std::uint64_t value) { return std::to_string(value); }

}  // namespace velmaren

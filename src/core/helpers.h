// Small operations that every subsystem shares, so that time stamps, error texts, identifiers,
// JSON bodies and home-relative paths look the same everywhere. None keeps state; all may run
// on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace velmaren {

using json = nlohmann::json;

// The wall clock in milliseconds since the Unix epoch; 0 when the clock reads earlier.
std::uint64_t now_millis();
// The same conversion for a given clock reading (seconds may be negative).
std::uint64_t millis_from_clock(std::int64_t seconds, std::int64_t nanoseconds);

// The one text for a lock that a holder failed inside (41 characters).
inline constexpr std::string_view kPoisonedLockError = "poisoned lock: another task failed inside";
inline std::string poisoned_lock_error() { return std::string(kPoisonedLockError); }

// The system's message for an error number, then " (os error N)".
std::string error_to_string(int error_number);
// The N of a text that ends in " (os error N)", as error_to_string writes it; nothing for any
// other text.
std::optional<int> os_error_number(std::string_view text);

// Cryptographically random bytes (OpenSSL). Aborts only if the random source is broken.
void fill_random(void* out, std::size_t size);
std::vector<std::uint8_t> random_bytes(std::size_t size);
// A uniformly random index below `bound` (rejection sampling; bound > 0).
std::size_t random_below(std::size_t bound);

using Uuid = std::array<std::uint8_t, 16>;
// A random version-4 UUID.
Uuid new_uuid_v4();
// 32 lower-case hexadecimal digits in the groups 8-4-4-4-12 joined by "-".
std::string uuid_text(const Uuid& uuid);
// uuid_text of a new random UUID, without its "-".
std::string uuid_hex32();

// Lower-case hexadecimal of bytes.
std::string hex_lower(const std::uint8_t* data, std::size_t size);
inline std::string hex_lower(std::string_view bytes) {
  return hex_lower(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// Nesting limit of parse_json_body: 127 levels parse, the 128th fails.
inline constexpr int kJsonMaxDepth = 127;
// Exactly one JSON value, surrounded only by JSON white space; the error is the parser's message
// followed by " at line L column C".
Result<json> parse_json_body(std::string_view body);

// A JSON array of the texts, in order.
json json_string_array(const std::vector<std::string>& texts);

// Compact JSON with keys in byte order; invalid UTF-8 in strings becomes U+FFFD, never throws.
std::string dump_json(const json& value);

// "~/rest" with the home folder ($HOME, else $USERPROFILE) joined in front; else unchanged.
std::string expand_home(std::string_view path);

// Process ids and the like as decimal text.
std::string to_decimal(std::uint64_t value);

}  // namespace velmaren

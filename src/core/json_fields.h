// Reading members of JSON objects that came from outside: a member counts only with the type the
// caller expects, and a value that is not an object has no members.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/helpers.h"

namespace velmaren {

// The text member, or nothing when it is missing or not text.
std::optional<std::string> text_member(const json& object, std::string_view key);
// The text member, or `fallback` when it is missing or not text.
std::string text_member_or(const json& object, std::string_view key, std::string_view fallback = "");
// The text member when it is there and not empty.
std::optional<std::string> non_empty_text_member(const json& object, std::string_view key);
// The member when it is a JSON unsigned integer (a negative or fractional number is none).
std::optional<std::uint64_t> unsigned_member(const json& object, std::string_view key);

}  // namespace velmaren

/*
 * Looks up object members by key and returns them only when their JSON type matches. A missing
 * member, a member of the wrong type and a value that is not an object all read as absent. The
 * three text readers share find_text and copy the string out of it.
 */
#include "core/json_fields.h"

namespace velmaren {

namespace {

// The pointer points into `object` and is valid only while that member exists.
const std::string* find_text(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

}  // namespace

std::optional<std::string> text_member(const json& object, std::string_view key) {
  if (const std::string* text = find_text(object, key)) return *text;
  return std::nullopt;
}

std::string text_member_or(const json& object, std::string_view key, std::string_view fallback) {
  if (const std::string* text = find_text(object, key)) return *text;
  return std::string(fallback);
}

std::optional<std::string> non_empty_text_member(const json& object, std::string_view key) {
  const std::string* text = find_text(object, key);
  if (text == nullptr || text->empty()) return std::nullopt;
  return *text;
}

std::optional<std::uint64_t> unsigned_member(const json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  // Only a JSON unsigned number passes: 5.0 (a float) and -5 (a signed integer) read as absent.
  if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

}  // namespace velmaren

/*
 * Small JSON helpers. find_is_f2f_active_key defers to "f2fActive", so for a reply that carries
 * both keys only one of the two lookups finds anything.
 */
#include "ipc/reply_helpers.h"

#include <string>
#include <utility>

namespace velmaren::ipc {

namespace {

const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

}  // namespace

// Moves the "data" member out by value and drops the wrapper: {"data":[1]} gives [1], while [1] or
// {"x":1} come back whole.
json unwrap_data_member(json value) {
  if (value.is_object()) {
    const auto found = value.find("data");
    if (found != value.end()) return std::move(*found);
  }
  return value;
}

void json_object_insert(json& object, std::string_view key, json value) {
  if (object.is_object()) object[std::string(key)] = std::move(value);
}

const json* find_f2f_active_key(const json& object) { return member(object, "f2fActive"); }

const json* find_is_f2f_active_key(const json& object) {
  if (member(object, "f2fActive") != nullptr) return nullptr;
  return member(object, "isF2fActive");
}

}  // namespace velmaren::ipc

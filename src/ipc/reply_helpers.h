// JSON helpers that shape peers' replies before they reach the pages. Pure functions; any thread.
#pragma once

#include <string_view>

#include "core/helpers.h"

namespace velmaren::ipc {

// The member "data" of an object that has one; otherwise the value unchanged.
json unwrap_data_member(json value);

// Sets the member when `object` is an object (replacing one there); otherwise nothing.
void json_object_insert(json& object, std::string_view key, json value);

// The member "f2fActive", and "isF2fActive" only while "f2fActive" is absent; null when the
// value is no object or lacks the key.
const json* find_f2f_active_key(const json& object);
const json* find_is_f2f_active_key(const json& object);

}  // namespace velmaren::ipc

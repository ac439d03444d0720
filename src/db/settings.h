// The settings store: a persistent map from a text key to a text value (table settings). Keys
// are compared exactly. The personal key of the end-to-end encryption is sealed at rest; its
// callers see only the plain text.
//
// Threading: the caller holds the `db` lock of AppState around each call.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "db/connection.h"

namespace velmaren::db {

// The value, nullopt when the key is not stored, or the database's error text.
Result<std::optional<std::string>> get_setting(const Connection& connection, std::string_view key);
// Creates the entry ("setting_" + key) or replaces its value; created_at stays.
Status set_setting(const Connection& connection, std::string_view key, std::string_view value);
// Removes the entry; a key that is not stored is no error.
Status delete_setting(const Connection& connection, std::string_view key);

}  // namespace velmaren::db

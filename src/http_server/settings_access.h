// Private: the settings this layer reads (stealth mode, storage folder).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/result.h"
#include "db/connection.h"

namespace velmaren::server_detail {

// The value text of a setting, nothing when absent, or the database's error text.
Result<std::optional<std::string>> read_setting(db::Connection& connection, std::string_view key);

}  // namespace velmaren::server_detail

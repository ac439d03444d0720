// MIME types by file extension, compiled in.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace velmaren::db {

// The type of an extension (without its "."), compared without regard to ASCII letter case;
// nullopt when the table has no entry.
std::optional<std::string_view> mime_type_for_extension(std::string_view extension);
std::size_t mime_table_size();

}  // namespace velmaren::db

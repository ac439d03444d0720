// File records (table files): one row per local path that messages, transfers, favorites and
// share links refer to, and the MIME type rule of the message and transfer readers.
//
// Threading: the caller holds the `db` lock of AppState around each call. upsert_file examines
// the file system while that lock is held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/helpers.h"
#include "core/result.h"
#include "db/connection.h"

namespace velmaren::db {

// The id of the path's row, inserting it ("file_" + SHA-256 of the path) or updating it: size
// and presence from the file system when the path can be examined, type from the MIME prefix.
Result<std::string> upsert_file(const Connection& connection, std::string_view path,
                                const std::optional<std::string>& name,
                                const std::optional<std::string>& mime_type,
                                std::optional<std::int64_t> size);

// The id of the path's row, refreshing its name, size and presence, or a new row of type "file"
// with the id "file_" + milliseconds + "_" + process id (unique within the process).
Result<std::string> register_file_path(const Connection& connection, std::string_view path,
                                       std::string_view name, const std::optional<std::string>& mime_type,
                                       std::int64_t size);
Result<std::string> register_file_path(const Connection& connection, std::string_view path,
                                       std::string_view name, std::int64_t size);

// Updates the row of patch["path"]: each of name, type, mimeType, size, width, height,
// durationMs, thumbnailPath and present (a boolean) that the patch holds with its type; the
// others keep their values. No such row: nothing changes, success.
Status update_file_meta(const Connection& connection, const json& patch);

// The FileRecord of the id; JSON null when no row has it.
Result<json> get_file(const Connection& connection, std::string_view id);

// A stored type unchanged (the empty text included); else the type of the name's extension;
// else nullopt.
std::optional<std::string> resolve_mime_type(std::optional<std::string_view> stored,
                                             std::optional<std::string_view> name);

// The last component of a "/"-separated path, "." components and trailing "/" skipped; empty
// for "", "/" and a path that ends in "..".
std::string path_file_name(std::string_view path);

}  // namespace velmaren::db

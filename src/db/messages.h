// Message records (table messages): the chat history. A file message points to its files row;
// every record read carries that file's fields (null without one) and "fileMissing".
//
// Threading: the caller holds the `db` lock of AppState around each call, so the file
// registration and the write of one save, and the read and save of one update, are never
// interleaved with another operation.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/helpers.h"
#include "core/result.h"
#include "db/connection.h"

namespace velmaren::db {

// The value of a link_meta text when it is exactly one JSON document; nullopt otherwise.
std::optional<json> parse_link_meta(std::string_view text);

// Registers the path of a "file" message, then inserts or replaces the row. Never fails for
// missing or mistyped keys; a failed file registration is logged and does not stop the save.
Status upsert_message(const Connection& connection, const json& record);
// upsert_message per element in order; stops at the first error.
Status upsert_messages(const Connection& connection, const std::vector<json>& records);
Status upsert_messages(const Connection& connection, const json& records);

// {deviceId: [MessageRecord, ... oldest first], ...}; an empty table gives {}.
Result<json> list_messages(const Connection& connection);
// The device's messages, oldest first.
Result<json> list_device_messages(const Connection& connection, std::string_view device_id);

// Loads the message, merges the patch (shallow) and saves it whole; an unknown id succeeds.
Status update_message(const Connection& connection, std::string_view id, const json& patch);
Status delete_message(const Connection& connection, std::string_view id);
Status delete_device_messages(const Connection& connection, std::string_view device_id);
Status clear_messages(const Connection& connection);

}  // namespace velmaren::db

// Transfer records (table transfers): the transfer history. A file transfer points to its files
// row, a text transfer (type "text") to its texts row; every record read carries a display
// name, size, MIME type, path and "fileMissing" taken from them.
//
// Threading: the caller holds the `db` lock of AppState around each call.
#pragma once

#include <string_view>

#include "core/helpers.h"
#include "core/result.h"
#include "db/connection.h"

namespace velmaren::db {

// Names longer than this many characters are cut and end in "...".
inline constexpr std::size_t kTransferNameMaxChars = 100;

// Inserts or replaces the row. Never fails for missing or mistyped keys.
Status save_transfer(const Connection& connection, const json& record);
// Every TransferRecord, newest first.
Result<json> list_transfers(const Connection& connection);
// Loads the transfer, merges the patch (shallow) and saves it whole; an unknown id succeeds.
Status update_transfer(const Connection& connection, std::string_view id, const json& patch);
Status delete_transfer(const Connection& connection, std::string_view id);
Status delete_device_transfers(const Connection& connection, std::string_view device_id);
Status clear_transfers(const Connection& connection);
// Deletes the transfers whose status is "completed" or "failed".
Status clear_finished_transfers(const Connection& connection);

}  // namespace velmaren::db

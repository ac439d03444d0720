// Share links (table shared_files) and their download tokens (table download_tokens). When a
// link or token is valid is the share routes' business; these are the records.
//
// Threading: the caller holds the `db` lock of AppState around each call; a sequence of calls
// (look a token up, then mark it used) is atomic only under one holding of that lock.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/helpers.h"
#include "core/result.h"
#include "db/connection.h"

namespace velmaren::db {

// The SharedFileRecord of the current row of a statement over all columns of shared_files
// ("SELECT * FROM shared_files ..."), or the conversion error.
Result<json> read_share_row(sqlite3_stmt* statement);

// The share's record; JSON null when no row has the code.
Result<json> get_shared_file(const Connection& connection, std::string_view share_id);
// Deletes the share, then its download tokens; the files row stays.
Status delete_shared_file(const Connection& connection, std::string_view share_id);
// Every share whose file row exists, newest first, as ShareListEntry records whose url is
// "http://" + local_ip + ":" + port + "/s/" + code. The caller asks the network for this
// device's LAN address (get_local_ip) and passes the peer port.
Result<json> list_shares(const Connection& connection, std::string_view local_ip, std::uint16_t port);

// The token's record; JSON null when no row has the id.
Result<json> get_download_token(const Connection& connection, std::string_view token_id);
// Writes the token whole, replacing a row of the same id.
Status save_download_token(const Connection& connection, const json& record);
Status mark_download_token_used(const Connection& connection, std::string_view token_id);

}  // namespace velmaren::db

// Texts of text transfers (table texts, one row per distinct text, id "txt_" + SHA-256 of it)
// and the groups of favorites (table groups).
//
// Threading: the caller holds the `db` lock of AppState around each call.
#pragma once

#include <string>
#include <string_view>

#include "core/helpers.h"
#include "core/result.h"
#include "db/connection.h"

namespace velmaren::db {

// The text's id, inserting its row when none has that id; a stored row is never changed.
Result<std::string> ensure_text(const Connection& connection, std::string_view content);

// Inserts or replaces the group (a row of another id with the same name is replaced too).
Status save_group(const Connection& connection, const json& record);
// Every GroupRecord, newest first.
Result<json> list_groups(const Connection& connection);
// Loads the group, merges the patch (shallow) and saves it whole; an unknown id succeeds.
Status update_group(const Connection& connection, std::string_view id, const json& patch);
// Moves the group's favorites to no group, then deletes the group.
Status delete_group(const Connection& connection, std::string_view id);

}  // namespace velmaren::db

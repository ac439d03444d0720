// Favorite records (table favorites): saved texts and files, each optionally in a group. A
// favorite names its file and group by plain id texts; nothing is joined or checked.
//
// Threading: the caller holds the `db` lock of AppState around each call.
#pragma once

#include <string_view>

#include "core/helpers.h"
#include "core/result.h"
#include "db/connection.h"

namespace velmaren::db {

Status save_favorite(const Connection& connection, const json& record);
// Every FavoriteRecord, newest first.
Result<json> list_favorites(const Connection& connection);
// Loads the favorite, merges the patch (shallow) and saves it whole; an unknown id succeeds.
Status update_favorite(const Connection& connection, std::string_view id, const json& patch);
Status delete_favorite(const Connection& connection, std::string_view id);

}  // namespace velmaren::db

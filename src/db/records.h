// The front header of the local database: every record operation, and the one merge rule that
// the updates by id share.
//
// Threading: every operation takes the open connection from a caller that holds the `db` lock
// of AppState; none takes a lock of its own.
#pragma once

#include "core/helpers.h"
#include "db/connection.h"
#include "db/database.h"
#include "db/devices.h"
#include "db/favorites.h"
#include "db/files.h"
#include "db/keys.h"
#include "db/messages.h"
#include "db/settings.h"
#include "db/shares.h"
#include "db/texts_groups.h"
#include "db/transfers.h"

namespace velmaren::db {

// Writes every key of `patch` into `record` (a null sets the key to null), keeping the keys the
// patch does not name. Shallow; nothing happens unless both are objects.
void merge_json_object(json& record, const json& patch);

}  // namespace velmaren::db

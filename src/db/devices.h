// Device records (table devices): the peers this computer is bound to. Records are DeviceRecord
// JSON objects with camelCase keys; `boundAt` repeats `createdAt`.
//
// Threading: the caller holds the `db` lock of AppState around each call (around the whole list
// for upsert_devices).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/helpers.h"
#include "core/result.h"
#include "db/connection.h"

namespace velmaren::db {

// Every device, most recently seen first.
Result<json> list_devices(const Connection& connection);
// Inserts the device or updates the row of its id. A null or missing remark or model keeps the
// stored one; created_at is set only while the stored one is 0; updated_at is always now.
Status upsert_device(const Connection& connection, const json& record);
// upsert_device for each record in order; stops at the first error.
Status upsert_devices(const Connection& connection, const std::vector<json>& records);
Status upsert_devices(const Connection& connection, const json& records);
// Deletes the device, then its device_keys row.
Status delete_device(const Connection& connection, std::string_view device_id);
Status rename_device(const Connection& connection, std::string_view device_id, std::string_view name);
Status set_device_remark(const Connection& connection, std::string_view device_id, std::string_view remark);
// Sets status, last_seen and updated_at (now), and ip when an address is given.
Status set_device_status(const Connection& connection, std::string_view device_id, std::string_view status,
                         const std::optional<std::string>& address = std::nullopt);
Status set_device_address(const Connection& connection, std::string_view device_id, std::string_view address,
                          std::uint16_t port);
// The id of the first device stored under `ip` or under "::ffff:" followed by `ip` (the caller
// strips the mapped prefix from `ip` first); null when there is none.
Result<json> find_device_id_by_address(const Connection& connection, std::string_view ip);

}  // namespace velmaren::db

// The "db:" invoke channels: each takes the database lock, runs one record operation and
// answers its value, or null for a write. A poisoned lock or a database error rejects the call
// with its text; a missing or mistyped argument reads as its default and never fails.
//
// Threading: blocking-pool threads; the `db` lock is held for the database work only (the
// device-name side effect of the settings channels runs after it is released, except inside the
// import, which keeps the order db before device_name).
#pragma once

#include "ipc/dispatcher.h"

namespace velmaren::ipc {

IpcReply db_kv_get(const IpcCaller&, AppState& state, json args);
IpcReply db_kv_set(const IpcCaller&, AppState& state, json args);
IpcReply db_kv_delete(const IpcCaller&, AppState& state, json args);

IpcReply db_groups_add(const IpcCaller&, AppState& state, json args);
IpcReply db_groups_get_all(const IpcCaller&, AppState& state, json args);
IpcReply db_groups_update(const IpcCaller&, AppState& state, json args);
IpcReply db_groups_delete(const IpcCaller&, AppState& state, json args);

IpcReply db_favorites_add(const IpcCaller&, AppState& state, json args);
IpcReply db_favorites_get_all(const IpcCaller&, AppState& state, json args);
IpcReply db_favorites_update(const IpcCaller&, AppState& state, json args);
IpcReply db_favorites_delete(const IpcCaller&, AppState& state, json args);

IpcReply db_devices_get_all(const IpcCaller&, AppState& state, json args);
IpcReply db_devices_upsert(const IpcCaller&, AppState& state, json args);
IpcReply db_devices_upsert_batch(const IpcCaller&, AppState& state, json args);
IpcReply db_devices_delete(const IpcCaller&, AppState& state, json args);
IpcReply db_devices_update_name(const IpcCaller&, AppState& state, json args);
// The address is passed on only when args[2] is a text.
IpcReply db_devices_update_status(const IpcCaller&, AppState& state, json args);

// The messages as an object keyed by device id, each list oldest first.
IpcReply db_chat_get_all(const IpcCaller&, AppState& state, json args);
IpcReply db_chat_get_by_device(const IpcCaller&, AppState& state, json args);
IpcReply db_chat_add_message(const IpcCaller&, AppState& state, json args);
IpcReply db_chat_add_messages(const IpcCaller&, AppState& state, json args);
IpcReply db_chat_update_message(const IpcCaller&, AppState& state, json args);
IpcReply db_chat_delete_message(const IpcCaller&, AppState& state, json args);
IpcReply db_chat_clear_device(const IpcCaller&, AppState& state, json args);
IpcReply db_chat_clear_all(const IpcCaller&, AppState& state, json args);

// Registers the transfer's text (type "text") or its file first; a failed registration is
// dropped and the transfer saved all the same.
IpcReply db_transfers_add(const IpcCaller&, AppState& state, json args);
IpcReply db_transfers_get_all(const IpcCaller&, AppState& state, json args);
// Registers the patch's file first, as above.
IpcReply db_transfers_update(const IpcCaller&, AppState& state, json args);
IpcReply db_transfers_delete(const IpcCaller&, AppState& state, json args);
// Several of the three writes above in one holding of the lock and one commit: args[0] is a
// list of [channel name, ...its arguments], applied in order. A failed operation leaves the
// others applied and rejects the call with its index and error; a list longer than
// kMaxTransferBatch is refused whole.
inline constexpr std::size_t kMaxTransferBatch = 2000;
IpcReply db_transfers_write_batch(const IpcCaller&, AppState& state, json args);
IpcReply db_transfers_clear_device(const IpcCaller&, AppState& state, json args);
IpcReply db_transfers_clear_completed(const IpcCaller&, AppState& state, json args);
IpcReply db_transfers_clear_all(const IpcCaller&, AppState& state, json args);

IpcReply db_files_update(const IpcCaller&, AppState& state, json args);

// Imports the pages' former local-storage data under one holding of the lock: devices,
// transfers, favorites, groups, messages (by ascending key), settings (by ascending key). The
// first failure rejects and keeps what was written before it.
IpcReply db_migrate_from_local_storage(const IpcCaller&, AppState& state, json args);

}  // namespace velmaren::ipc

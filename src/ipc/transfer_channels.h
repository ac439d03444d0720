// Pausing outgoing transfers from the pages, and finding a known device by a peer's address.
//
// Threading: dispatcher workers. The pause set locks inside the transfer tables; the device
// snapshot is copied under its lock and searched after it is released.
#pragma once

#include <string>
#include <string_view>

#include "db/connection.h"
#include "ipc/dispatcher.h"

namespace velmaren::ipc {

// A copy of known_devices; an empty array when its lock is poisoned.
json snapshot_known_devices(AppState& state);

// The id of the first snapshot device whose "ip" equals `ip`, else of the first stored device
// under that address; both sides are compared without a leading "::ffff:". Empty when none is
// found or the database fails. The caller holds the database lock.
std::string find_device_id_by_ip(const db::Connection& connection, const json& devices, std::string_view ip);

// args[0] a transfer id; a missing, non-text or empty id does nothing. Both answer
// {"success": true} always and emit nothing.
IpcReply pause_transfer_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply resume_transfer_channel(const IpcCaller& caller, AppState& state, json args);

}  // namespace velmaren::ipc

// The share-link channels of the pages' share drawer. Changes to the list emit
// "share-list-updated" (payload null) while the database lock is still held; a failed change
// emits nothing. A code or request id that matches nothing changes nothing and succeeds.
//
// Threading: blocking-pool threads. "resolve-share-approval" takes share_requests before db.
#pragma once

#include "ipc/dispatcher.h"

namespace velmaren::ipc {

// {"success": true, "shares": [ShareListEntry, newest first]}.
IpcReply get_share_links(const IpcCaller&, AppState& state, json args);
// create_share_link with the caller's application handle.
IpcReply create_share_link_channel(const IpcCaller& caller, AppState& state, json args);
// Deletes the share row, then its download tokens.
IpcReply remove_share_link(const IpcCaller& caller, AppState& state, json args);
IpcReply toggle_share_active(const IpcCaller& caller, AppState& state, json args);
// args[0] {shareId, oneTime?, requireApproval?}: each boolean present is written, oneTime first.
IpcReply update_share_property(const IpcCaller& caller, AppState& state, json args);
// args[0] {requestId, approved (default false)}.
IpcReply resolve_share_approval_channel(const IpcCaller&, AppState& state, json args);

}  // namespace velmaren::ipc

// The sending channels: chat messages and texts to bound devices (sealed when end-to-end
// encryption applies), texts, grant requests and files to a face-to-face peer, file sends to
// bound devices, face-to-face mode, and cancelling a transfer. Pausing and resuming are in
// transfer_channels.h.
//
// Posts to bound devices answer a failure object when the peer cannot be reached; the two
// face-to-face posts reject the call instead. File sends never reject.
//
// Threading: dispatcher workers; a post blocks its worker until the peer answers or its time-out
// passes, a file send until every file has gone or failed. "send-chat-message" holds the `db`
// lock only while it looks up the target's id.
#pragma once

#include <cstdint>

#include "ipc/dispatcher.h"

namespace velmaren::ipc {

inline constexpr std::uint64_t kF2fTextTimeoutMs = 30'000;
inline constexpr std::uint64_t kF2fGrantTimeoutMs = 65'000;

// The target of a chat message: "targetIP", else "targetIp", else "ip" (the first present; not
// a text reads as empty); "targetPort", else "port", by the channels' port rule.
struct ChatTarget {
  std::string ip;
  std::uint16_t port = 0;
};
ChatTarget chat_target(const json& send);

IpcReply send_chat_message_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply send_text_to_device_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply send_f2f_text_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply request_f2f_grant_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply set_f2f_active_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply get_f2f_active_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply send_files_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply send_f2f_files_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply send_file_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply cancel_transfer_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply get_active_transfers_channel(const IpcCaller& caller, AppState& state, json args);

}  // namespace velmaren::ipc

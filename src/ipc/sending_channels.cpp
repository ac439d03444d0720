/*
 * Implements the sending channels on top of the peer posting helpers. Chat messages and
 * bound-device texts go through post_json_to_peer and turn a failed post into a {success:false}
 * object. Face-to-face texts and grant requests use post_json_f2f and reject on failure. The file
 * channels pass their argument arrays to the transfer starters and shape the results with
 * send_files_reply. Positional arguments start with args[0] as the address and args[1] as the
 * port.
 */
#include "ipc/sending_channels.h"

#include <atomic>
#include <optional>
#include <string>

#include "core/unique_ids.h"
#include "http_server/transfer_storage.h"
#include "ipc/channel_args.h"
#include "ipc/this_device.h"
#include "ipc/transfer_channels.h"
#include "peer_client/outgoing_transfer.h"
#include "peer_client/sealed_post.h"
#include "state/f2f_grants.h"

namespace velmaren::ipc {

namespace {

constexpr std::string_view kMessagesPath = "/api/v1/messages";
constexpr std::string_view kClipboardPath = "/api/v1/clipboard";
constexpr std::string_view kF2fRequestPath = "/api/v1/f2f/request";

json success() { return json{{"success", true}}; }

const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// The first argument as a copy, or null for an empty or non-array args, so every member lookup on
// it then finds nothing.
json object_arg(const json& args) {
  if (!args.is_array() || args.empty()) return nullptr;
  return args[0];
}

// Body shared by both text channels: content is the text of args[2], the source is this device,
// and the timestamp is taken on each call.
json direct_text_body(const AppState& state, const json& args, json target_device_id) {
  return json{{"content", text_arg(args, 2)},
              {"isDirectSend", true},
              {"sourceDeviceId", state.device_id},
              {"targetDeviceId", std::move(target_device_id)},
              {"timestamp", now_millis()},
              {"type", "text"}};
}

// A non-empty id in args[5] is used as given; otherwise the id comes from the static counter
// shared by all calls together with the current milliseconds.
std::string f2f_text_transfer_id(const json& args) {
  std::string given = text_arg(args, 5);
  if (!given.empty()) return given;
  static std::atomic<std::uint64_t> last{0};
  return "f2f-text-" + std::to_string(next_unique_tick(last, now_millis()));
}

// Any one of these three answers marks the peer as unbound, which adds "unbound": true to the
// page's reply.
bool is_unbound_answer(const json& answer) {
  const std::string code = text_member_or(answer, "code");
  return code == "AUTH_NOT_BOUND" || code == "unbound" || text_member_or(answer, "message") == "Device is not bound";
}

}  // namespace

ChatTarget chat_target(const json& send) {
  ChatTarget target;
  for (std::string_view key : {"targetIP", "targetIp", "ip"}) {
    if (const json* ip = member(send, key)) {
      if (ip->is_string()) target.ip = ip->get<std::string>();
      break;
    }
  }
  const json* port = member(send, "targetPort");
  if (port == nullptr) port = member(send, "port");
  // The port is wrapped in a one-element array so that peer_port_arg applies the positional port
  // rule; a missing key passes an empty array.
  target.port = peer_port_arg(port == nullptr ? json::array() : json::array({*port}), 0);
  return target;
}

IpcReply send_chat_message_channel(const IpcCaller&, AppState& state, json args) {
  const json send = object_arg(args);
  const ChatTarget target = chat_target(send);
  const json* inner = member(send, "message");
  // A send object without a "message" member is posted whole, its address fields included.
  json message = inner != nullptr ? *inner : send;

  std::string target_device_id;
  {
    auto db = state.db.lock_checked();
    if (!db) return Err(db.error());
    target_device_id = find_device_id_by_ip(**db, snapshot_known_devices(state), target.ip);
  }
  // Only object messages get the sender's name (null when the device info lacks one) and the
  // target id (only when the ip matched a known device).
  if (message.is_object()) {
    Result<json> device = current_device_info(state);
    if (!device) return Err(device.error());
    const json* name = member(*device, "name");
    message["sourceDeviceName"] = name != nullptr ? *name : json(nullptr);
    if (!target_device_id.empty()) message["targetDeviceId"] = target_device_id;
  }

  Result<json> posted = post_json_to_peer(target.ip, target.port, kMessagesPath, message, state.device_id, state);
  if (!posted) return json{{"error", posted.error()}, {"success", false}};
  const json* sent = member(*posted, "success");
  // Only an explicit boolean false counts as a refusal, so an answer without "success" is treated
  // as delivered; the peer's code is passed on as "reason", else "unknown".
  if (sent != nullptr && sent->is_boolean() && !sent->get<bool>()) {
    const json* code = member(*posted, "code");
    return json{{"reason", code != nullptr ? *code : json("unknown")}, {"success", false}};
  }
  return success();
}

IpcReply send_text_to_device_channel(const IpcCaller&, AppState& state, json args) {
  // args[3] is passed as raw JSON of any type, while the face-to-face text channel takes its text
  // form.
  json target_id = args.is_array() && args.size() >= 4 ? args[3] : json(nullptr);
  const json body = direct_text_body(state, args, std::move(target_id));
  Result<json> posted =
      post_json_to_peer(text_arg(args, 0), peer_port_arg(args, 1), kClipboardPath, body, state.device_id, state);
  if (!posted) return json{{"error", posted.error()}, {"success", false}};
  json answer = std::move(posted).value();
  if (answer.is_object() && is_unbound_answer(answer)) answer["unbound"] = true;
  // The peer's answer is returned as it is, so the page sees the peer's fields next to the added
  // "unbound" flag.
  return answer;
}

IpcReply send_f2f_text_channel(const IpcCaller&, AppState& state, json args) {
  const json body = direct_text_body(state, args, text_arg(args, 3));
  const std::string transfer_id = f2f_text_transfer_id(args);
  Result<json> posted = post_json_f2f(text_arg(args, 0), peer_port_arg(args, 1), kClipboardPath, body,
                                      state.device_id, text_arg(args, 4), transfer_id, kF2fTextTimeoutMs);
  if (!posted) return Err(posted.error());
  return std::move(posted).value();
}

IpcReply request_f2f_grant_channel(const IpcCaller&, AppState& state, json args) {
  Result<json> device = current_device_info(state);
  if (!device) return Err(device.error());
  const json body = {{"device", std::move(device).value()}};
  Result<json> posted = post_json_f2f(text_arg(args, 0), peer_port_arg(args, 1), kF2fRequestPath, body,
                                      state.device_id, "", std::nullopt, kF2fGrantTimeoutMs);
  if (!posted) return Err(posted.error());
  return std::move(posted).value();
}

IpcReply set_f2f_active_channel(const IpcCaller&, AppState& state, json args) {
  const bool active = bool_arg(args, 0);
  (void)set_f2f_active(state, active);
  return json{{"active", active}, {"success", true}};
}

IpcReply get_f2f_active_channel(const IpcCaller&, AppState& state, json) {
  return json{{"active", state.f2f_active.load()}, {"success", true}};
}

IpcReply send_files_channel(const IpcCaller& caller, AppState& state, json args) {
  const json results =
      start_file_send(caller.app, args, ipc_arg_array(args, 2), ipc_arg_array(args, 3), state.device_id);
  return send_files_reply(results, true);
}

IpcReply send_f2f_files_channel(const IpcCaller& caller, AppState& state, json args) {
  const json results = start_f2f_file_send(caller.app, text_arg(args, 0), peer_port_arg(args, 1), text_arg(args, 4),
                                           ipc_arg_array(args, 2), ipc_arg_array(args, 3), state.device_id);
  return send_files_reply(results, false);
}

IpcReply send_file_channel(const IpcCaller& caller, AppState& state, json args) {
  std::string transfer_id = text_arg(args, 3);
  // An empty args[3] becomes nullopt, which leaves the choice of transfer id to
  // start_outgoing_transfer.
  return start_outgoing_transfer(caller.app, text_arg(args, 0), peer_port_arg(args, 1), text_arg(args, 2),
                                 state.device_id,
                                 transfer_id.empty() ? std::nullopt : std::optional<std::string>(std::move(transfer_id)),
                                 std::nullopt);
}

IpcReply cancel_transfer_channel(const IpcCaller& caller, AppState& state, json args) {
  const std::string id = text_arg(args, 0);
  // An empty id cancels nothing but still answers success.
  if (!id.empty()) {
    cancel_transfer(state.transfers, id);
    report_transfer_cancelled(caller.app, id, false);
  }
  return success();
}

// Always an empty array, whatever transfers are running.
IpcReply get_active_transfers_channel(const IpcCaller&, AppState&, json) { return json::array(); }

}  // namespace velmaren::ipc

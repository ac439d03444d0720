/*
 * Answers the pages' device channels by combining local state, the database and HTTP calls to
 * peers. Probe and pairing channels reach a peer by address and port from the arguments and turn
 * its JSON answer into the reply shape the pages expect. Scan, unbind and metadata channels also
 * emit app events and may close or message the device's details window. Database work takes the
 * `db` lock in a scope that ends before any peer request, so a slow peer never holds it.
 */
#include "ipc/device_channels.h"

#include <optional>
#include <string>

#include "crypto/bytes.h"
#include "db/devices.h"
#include "db/keys.h"
#include "discovery/lan_scan.h"
#include "discovery/reconcile.h"
#include "host/lan_address.h"
#include "ipc/channel_args.h"
#include "ipc/reply_helpers.h"
#include "ipc/this_device.h"
#include "peer_client/peer_http.h"
#include "peer_client/sealed_post.h"
#include "protocol/peer_routes.h"
#include "state/peer_key.h"

namespace velmaren::ipc {

namespace {

// Appended to the peer address and port; the probe and device-info channels share this route.
constexpr std::string_view kInfoPath = "/api/v1/info";
constexpr std::string_view kHeartbeatPath = "/api/v1/heartbeat";
constexpr std::string_view kPairPath = "/api/v1/pair";
// The details window label is this prefix followed by the device id, for example
// "deviceDetails_abc" for id "abc".
constexpr std::string_view kDetailsWindowPrefix = "deviceDetails_";

json success() { return json{{"success", true}}; }

// A failure object resolves the page's call rather than rejecting it, so the page reads "success"
// and "error".
json failure(const std::string& error) { return json{{"error", error}, {"success", false}}; }

// Gives null when args is not an array or is empty, so the member lookups that follow read their
// defaults.
json object_arg(const json& args) {
  if (!args.is_array() || args.empty()) return nullptr;
  return args[0];
}

// A non-negative JSON integer.
std::optional<std::uint64_t> unsigned_value(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

// A missing, negative or non-integer time-out falls back to kProbeDefaultTimeoutMs, 1500 ms.
std::uint64_t timeout_arg(const json& args, std::size_t index) {
  if (!args.is_array() || index >= args.size()) return kProbeDefaultTimeoutMs;
  return unsigned_value(args[index]).value_or(kProbeDefaultTimeoutMs);
}

// A peer error becomes the failure object, not a rejection; a success goes through
// device_probe_reply.
IpcReply probe_reply(Result<json> answer) {
  if (!answer) return failure(answer.error());
  return device_probe_reply(std::move(answer).value());
}

json member_or_null(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? json(nullptr) : *found;
}

// Stores the accepted peer (at the address the user paired with) and the key agreed with it.
Status store_paired_peer(AppState& state, const json& answer, const std::string& ip) {
  const std::string peer_public_key = text_member_or(answer, "publicKey");
  auto db = state.db.lock_checked();
  if (!db) return Err(db.error());
  std::optional<json> device;
  // The answer's device is copied and stored with the address the request went to, status "online"
  // and the current time as lastSeen.
  if (answer.is_object() && answer.contains("device")) {
    device = answer["device"];
    json_object_insert(*device, "ip", ip);
    json_object_insert(*device, "status", "online");
    json_object_insert(*device, "lastSeen", now_millis());
    if (Status stored = db::upsert_device(**db, *device); !stored) return stored;
  }
  // Without a peer key the device is still stored but no session key is made.
  if (peer_public_key.empty()) return Status::success();
  auto own = db::get_identity_keys(**db);
  if (!own) return Err(own.error());
  std::optional<std::string> peer_id = device ? text_member(*device, "id") : std::nullopt;
  // A session key needs both a local identity and a device id in the answer. Its result is
  // discarded, and the private key is wiped once it has been used.
  if (own->has_value() && peer_id) {
    (void)store_paired_session_key(**db, *peer_id, (*own)->private_key, peer_public_key);
    crypto::wipe((*own)->private_key);
  }
  return Status::success();
}

}  // namespace

json device_probe_reply(json answer) {
  json device = unwrap_data_member(std::move(answer));
  if (device.is_object()) {
    // The second lookup is tried only when the first finds nothing, so a non-boolean value under
    // the first key gives false even if the second key holds true.
    const json* flag = find_f2f_active_key(device);
    if (flag == nullptr) flag = find_is_f2f_active_key(device);
    const bool active = flag != nullptr && flag->is_boolean() && flag->get<bool>();
    device["f2fActive"] = active;
    device["isF2fActive"] = active;
  }
  // The same device object is sent under both "data" and "device".
  return json{{"data", device}, {"device", device}, {"success", true}};
}

IpcReply start_lan_scan(const AppHandle& app, const discovery::DiscoveryEnv& env) {
  (void)discovery::emit_scan_start(app);
  Result<std::vector<json>> found = discovery::scan_lan(app, env);
  if (!found) {
    (void)app.emit("scan-end", json{{"devices", json::array()}});
    return failure(found.error());
  }
  json devices(*found);
  (void)app.emit("scan-end", json{{"devices", devices}});
  // Stored bound devices are matched against what the scan found, with "ManualScan" passed as the
  // reason.
  discovery::reconcile_bound_device_ips(app, env, "ManualScan", *found);
  return json{{"data", std::move(devices)}, {"success", true}};
}

IpcReply get_current_device_channel(const IpcCaller&, AppState& state, json) { return current_device_info(state); }

IpcReply get_system_locale_channel(const IpcCaller&, AppState&, json) { return json(detect_system_locale()); }

IpcReply get_wifi_info_channel(const IpcCaller&, AppState&, json) {
  const std::string ip = get_local_ip();
  // The same network text fills both "interfaceName" and "ssid", and "isPrivate" is always true.
  const std::string network = read_wifi_info(ip);
  return json{{"interfaceName", network}, {"ip", ip}, {"isPrivate", true}, {"ssid", network}};
}

IpcReply probe_ip_channel(const IpcCaller&, AppState&, json args) {
  const std::string ip = text_arg(args, 0);
  const std::uint16_t port = peer_port_arg(args, 1);
  // Unlike fetch-device-info, the time-out here comes from args[2], and the GET request text is
  // built for that address and port.
  return probe_reply(raw_http_request(ip, port, timeout_arg(args, 2), peer_get_request_text(ip, port, kInfoPath)));
}

IpcReply fetch_device_info_channel(const IpcCaller&, AppState&, json args) {
  return probe_reply(peer_get_json(text_arg(args, 0), peer_port_arg(args, 1), kInfoPath, kFetchDeviceInfoTimeoutMs));
}

IpcReply check_device_heartbeat_channel(const IpcCaller&, AppState&, json args) {
  // True only when the heartbeat GET succeeded within its time-out; any peer error gives false.
  return json(peer_get_json(text_arg(args, 0), peer_port_arg(args, 1), kHeartbeatPath, kHeartbeatCheckTimeoutMs).ok());
}

IpcReply start_lan_scan_channel(const IpcCaller& caller, AppState&, json) {
  return start_lan_scan(caller.app, discovery::default_discovery_env());
}

IpcReply update_bound_devices_channel(const IpcCaller&, AppState& state, json args) {
  // args[0] is read as an array; a failure from set_bound_devices rejects the call with its text.
  if (Status set = set_bound_devices(state, ipc_arg_array(args, 0)); !set) return Err(set.error());
  return success();
}

IpcReply notify_device_list_changed_channel(const IpcCaller&, AppState& state, json) {
  auto db = state.db.lock_checked();
  if (!db) return Err(db.error());
  Result<json> stored = db::list_devices(**db);
  // A failed or non-array listing leaves the bound list as it was and still answers success. The
  // lock stays held while the list is handed over.
  if (stored && stored->is_array()) {
    if (Status set = set_bound_devices(state, std::move(stored).value()); !set) return Err(set.error());
  }
  return success();
}

IpcReply device_unbind_channel(const IpcCaller& caller, AppState&, json args) {
  const json unbind = object_arg(args);
  const std::string device_id = text_member_or(unbind, "deviceId");
  // An empty or missing deviceId answers success without emitting or closing anything.
  if (device_id.empty()) return success();
  (void)caller.app.emit("device-unbound-event",
                        json{{"clearData", bool_member(unbind, "clearData")}, {"deviceId", device_id}});
  Shell& shell = caller.app.shell();
  const std::string window = std::string(kDetailsWindowPrefix) + device_id;
  if (shell.has_window(window)) (void)shell.close_window(window);
  return success();
}

IpcReply device_meta_update_channel(const IpcCaller& caller, AppState& state, json args) {
  auto db = state.db.lock_checked();
  if (!db) return Err(db.error());
  const json meta = object_arg(args);
  const std::string device_id = text_member_or(meta, "deviceId");
  // Without a device id nothing is stored, and the remark is read only afterwards.
  if (device_id.empty()) return success();
  // An absent remark is stored as the empty text, which replaces any earlier remark.
  const std::string remark = text_member_or(meta, "remark");
  if (Status stored = db::set_device_remark(**db, device_id, remark); !stored) return Err(stored.error());
  const std::optional<std::string> ip = text_member(meta, "ip");
  const std::optional<std::uint64_t> port = unsigned_value(member_or_null(meta, "port"));
  // A port past 65535 is no port: it is not wrapped into one. The details window is told only
  // the address that was stored, so it never shows one the device does not have.
  std::string stored_ip;
  std::uint64_t stored_port = 0;
  if (ip && port && *port <= 65535) {
    if (Status moved = db::set_device_address(**db, device_id, *ip, static_cast<std::uint16_t>(*port)); !moved) {
      return Err(moved.error());
    }
    stored_ip = *ip;
    stored_port = *port;
  }
  (void)caller.app.emit("device-meta-updated", meta);
  Shell& shell = caller.app.shell();
  const std::string window = std::string(kDetailsWindowPrefix) + device_id;
  if (shell.has_window(window)) {
    const json message = {{"deviceId", device_id},
                          {"ip", stored_ip},
                          {"port", stored_port},
                          {"remark", remark},
                          {"type", "device-meta-updated"}};
    (void)shell.eval_script(window, "window.postMessage(" + dump_json(message) + ", '*');");
  }
  return success();
}

IpcReply send_pair_request_channel(const IpcCaller&, AppState& state, json args) {
  std::string public_key;
  {
    auto db = state.db.lock_checked();
    if (!db) return Err(db.error());
    auto own = db::get_identity_keys(**db);
    if (!own) return Err(own.error());
    if (own->has_value()) {
      public_key = (*own)->public_key;
      crypto::wipe((*own)->private_key);
    }
  }
  Result<json> device = current_device_info(state);
  if (!device) return Err(device.error());

  const std::string ip = text_arg(args, 0);
  // Without a local identity the public key is sent as the empty text.
  const json body = {{"device", std::move(device).value()}, {"publicKey", public_key}};
  Result<json> posted = post_json_to_peer(ip, peer_port_arg(args, 1), kPairPath, body, state.device_id, state);
  // A peer error resolves with accepted false and the error as reason; it never rejects.
  if (!posted) return json{{"accepted", false}, {"reason", posted.error()}, {"success", false}};

  const json answer = unwrap_data_member(std::move(posted).value());
  const bool accepted = bool_member(answer, "accepted");
  if (accepted) {
    // Only an accepted answer is stored, and a storage failure rejects even though the peer
    // accepted.
    if (Status stored = store_paired_peer(state, answer, ip); !stored) return Err(stored.error());
  }
  // "success" mirrors "accepted"; device and publicKey are echoed from the answer, or null when
  // absent.
  return json{{"accepted", accepted},
              {"device", member_or_null(answer, "device")},
              {"publicKey", member_or_null(answer, "publicKey")},
              {"success", accepted}};
}

// Resolves false whatever the arguments.
IpcReply check_port_occupied_channel(const IpcCaller&, AppState&, json) { return json(false); }

}  // namespace velmaren::ipc

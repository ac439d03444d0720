// The device channels: this computer, the network and the language for the pages; probes of
// one address; the manual scan; the native lists of bound devices; unbinding and the remark
// and address of a device; and pairing with a new device.
//
// Peer failures never reject: the probes answer {"success": false, "error"}, the heartbeat
// check false, pairing {"success": false, "accepted": false, "reason"}. An address that is not
// a plain IP literal fails in the peer client before anything connects.
//
// Threading: dispatcher workers; a peer call blocks its worker for at most its time-out. The
// `db` lock is held only around database work, never across a network call.
#pragma once

#include <cstdint>

#include "discovery/environment.h"
#include "ipc/dispatcher.h"

namespace velmaren::ipc {

inline constexpr std::uint64_t kProbeDefaultTimeoutMs = 1500;
inline constexpr std::uint64_t kFetchDeviceInfoTimeoutMs = 2000;
inline constexpr std::uint64_t kHeartbeatCheckTimeoutMs = 1500;

// A probe's JSON answer as the pages get it: the "data" member when there is one, with
// "f2fActive" and "isF2fActive" both set to the face-to-face flag it carries (false unless a
// boolean), in {"success": true, "device", "data"}.
json device_probe_reply(json answer);

// "start-lan-scan" over the given discovery environment (the channel uses the default one).
IpcReply start_lan_scan(const AppHandle& app, const discovery::DiscoveryEnv& env);

IpcReply get_current_device_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply get_system_locale_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply get_wifi_info_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply probe_ip_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply fetch_device_info_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply check_device_heartbeat_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply start_lan_scan_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply update_bound_devices_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply notify_device_list_changed_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply device_unbind_channel(const IpcCaller& caller, AppState& state, json args);
// The address is stored only with a port from 0 to 65535; the remark always.
IpcReply device_meta_update_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply send_pair_request_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply check_port_occupied_channel(const IpcCaller& caller, AppState& state, json args);

}  // namespace velmaren::ipc

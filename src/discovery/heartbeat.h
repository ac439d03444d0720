// The heartbeat: about every two seconds every known device with an address is asked for
// GET /api/v1/heartbeat; one missed answer is tolerated, a changed state is written to the
// devices table, a reported new name is taken over, and the pages get the state of every device
// asked in the pass.
//
// Threading: one thread. Each lock (known_devices, the database) is taken briefly and never
// together with the other; no lock is held during a request.
#pragma once

#include <cstdint>
#include <map>
#include <stop_token>
#include <string>
#include <utility>

#include "state/app_state.h"
#include "discovery/environment.h"

namespace velmaren::discovery {

inline constexpr std::uint64_t kHeartbeatTimeoutMs = 1200;
inline constexpr std::chrono::milliseconds kHeartbeatPeriod{2000};

// What the heartbeat remembers of one device between passes.
struct HeartbeatPeerState {
  std::uint8_t misses = 0;  // consecutive failed heartbeats, stopping at 255
  bool was_online = false;  // whether the device counted as online at its last heartbeat
  friend bool operator==(const HeartbeatPeerState&, const HeartbeatPeerState&) = default;
};

struct HeartbeatVerdict {
  HeartbeatPeerState next;
  bool online = false;
  friend bool operator==(const HeartbeatVerdict&, const HeartbeatVerdict&) = default;
};

// The two events of the state machine: the device answered, or it did not. An online device
// stays online through its first miss and goes offline at its second; a device not seen since
// start counts as offline at its first miss.
HeartbeatVerdict on_heartbeat_answered(HeartbeatPeerState state);
HeartbeatVerdict on_heartbeat_missed(HeartbeatPeerState state);

// The state of the heartbeat thread that outlives a pass.
struct HeartbeatMemory {
  std::map<std::string, HeartbeatPeerState> peers;
  // (status, address) last written to the devices table, per device id.
  std::map<std::string, std::pair<std::string, std::string>> last_written;
};

// The new name a heartbeat reply carries for the record, or empty: data.deviceName when present,
// else data.device_name; non-empty text that differs from `current_name`. A reply naming another
// device (its data.deviceId present and not `device_id`) renames nothing.
std::string reported_device_name(const json& reply, const std::string& device_id,
                                 const std::string& current_name);

// One pass over a copy of known_devices; answers the pass's entries (also emitted as
// "heartbeat-status-update" when there is at least one).
json heartbeat_pass(const AppHandle& app, const DiscoveryEnv& env, HeartbeatMemory& memory);

// Sleep, pass, sleep, ... until stop is requested.
void heartbeat_loop(const AppHandle& app, const DiscoveryEnv& env, std::stop_token stop);

// Thread entry for std::jthread: the heartbeat with the default environment.
void heartbeat_thread_main(std::stop_token stop, AppHandle app);

}  // namespace velmaren::discovery

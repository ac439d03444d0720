/*
 * Runs the heartbeat: heartbeat_loop sleeps one period, then heartbeat_pass asks each known device
 * in turn, feeds the outcome through the on_heartbeat_* state machine, writes status changes to
 * the database, takes over reported names and emits one status list. HeartbeatMemory carries the
 * per-device state and the last database write across passes, so it lives as long as the loop.
 */
#include "discovery/heartbeat.h"

#include <exception>

#include "core/log.h"
#include "db/devices.h"
#include "discovery/device_fields.h"
#include "peer_client/peer_http.h"
#include "protocol/peer_routes.h"

namespace velmaren::discovery {

json heartbeat_pass(const AppHandle& app, const DiscoveryEnv& env, HeartbeatMemory& memory) {
  json entries = json::array();
  const auto state = app.try_state();
  // No application state, or a poisoned device list, gives an empty pass with no event.
  if (!state) return entries;
  std::vector<json> devices;
  {
    auto guard = state->known_devices.lock();
    if (guard.poisoned()) return entries;
    devices = *guard;
  }

  for (const json& record : devices) {
    const std::string id = text_member_or(record, "id");
    const std::string ip = text_member_or(record, "ip");
    // Records without an id or an address are skipped and get no entry in the pass.
    if (id.empty() || ip.empty()) continue;
    const std::uint16_t port = port_field(record, env.peer_port);
    const std::string name = text_member_or(record, "name");

    const auto reply = env.http_request(ip, port, kHeartbeatTimeoutMs,
                                        peer_get_request_text(ip, port, peer_route::kHeartbeat));
    // operator[] gives a device seen for the first time the default state, offline with no misses,
    // so its first miss reports it offline.
    HeartbeatPeerState& peer = memory.peers[id];
    const HeartbeatVerdict verdict = reply.ok() ? on_heartbeat_answered(peer) : on_heartbeat_missed(peer);
    peer = verdict.next;

    const std::pair<std::string, std::string> written{verdict.online ? "online" : "offline", ip};
    const auto last = memory.last_written.find(id);
    // Writes only when the (status, address) pair changed; a failed or skipped write leaves
    // last_written as it was, so the same write is tried again next pass.
    if (last == memory.last_written.end() || last->second != written) {
      auto db = state->db.lock();
      if (!db.poisoned() && db::set_device_status(*db, id, written.first, ip).ok()) {
        memory.last_written[id] = written;
      }
    }

    if (reply.ok()) {
      const std::string renamed = reported_device_name(*reply, id, name);
      if (!renamed.empty()) {
        {
          auto guard = state->known_devices.lock();
          if (!guard.poisoned()) {
            for (json& entry : *guard) {
              // Only the first record with that id is renamed.
              if (entry.is_object() && entry.contains("id") && entry["id"] == id) {
                entry["name"] = renamed;
                break;
              }
            }
          }
        }
        {
          auto db = state->db.lock();
          if (!db.poisoned()) (void)db::rename_device(*db, id, renamed);
        }
        [[maybe_unused]] const Status emitted =
            app.emit("device-name-update", json{{"deviceId", id}, {"name", renamed}});
      }
    }
    entries.push_back(json{{"deviceId", id}, {"ip", ip}, {"online", verdict.online}});
  }
  if (!entries.empty()) (void)app.emit("heartbeat-status-update", entries);
  return entries;
}

void heartbeat_loop(const AppHandle& app, const DiscoveryEnv& env, std::stop_token stop) {
  HeartbeatMemory memory;
  // The sleep comes first, so the first pass runs one period after start; a stop during a sleep
  // ends the loop without another pass.
  while (env.clock->sleep_for(kHeartbeatPeriod, stop)) {
    try {
      heartbeat_pass(app, env, memory);
    } catch (const std::exception& failure) {
      // A pass that fails is skipped like one without state; the next follows.
      log_failure("heartbeat", std::string("pass failed: ") + failure.what());
    }
  }
}

void heartbeat_thread_main(std::stop_token stop, AppHandle app) {
  try {
    heartbeat_loop(app, default_discovery_env(), stop);
  } catch (...) {
    // Any exception that escapes the loop, including one raised while building the environment, is
    // logged and ends the thread.
    log_failure("heartbeat", "stopped");
  }
}

}  // namespace velmaren::discovery

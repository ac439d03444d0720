/*
 * Holds the heartbeat's two-event state machine and the reading of a new device name from a reply.
 */
#include "discovery/heartbeat.h"

namespace velmaren::discovery {

HeartbeatVerdict on_heartbeat_answered(HeartbeatPeerState) { return {{0, true}, true}; }

HeartbeatVerdict on_heartbeat_missed(HeartbeatPeerState state) {
  // Example: {0, online} then a miss gives {1, online}, still online; a second miss falls through
  // to {2, offline}.
  if (state.was_online && state.misses == 0) return {{1, true}, true};
  const auto misses = static_cast<std::uint8_t>(state.misses == 255 ? 255 : state.misses + 1);
  return {{misses, false}, false};
}

std::string reported_device_name(const json& reply, const std::string& device_id,
                                 const std::string& current_name) {
  if (!reply.is_object()) return {};
  const auto data = reply.find("data");
  if (data == reply.end() || !data->is_object()) return {};
  if (const auto named = data->find("deviceId"); named != data->end()) {
    if (!named->is_string() || named->get<std::string>() != device_id) return {};
  }
  // When "deviceName" is present it decides, so a non-text deviceName yields nothing and
  // device_name is not consulted.
  const auto name = data->contains("deviceName") ? data->find("deviceName") : data->find("device_name");
  if (name == data->end() || !name->is_string()) return {};
  std::string text = name->get<std::string>();
  return text.empty() || text == current_name ? std::string() : text;
}

}  // namespace velmaren::discovery

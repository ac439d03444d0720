/*
 * Builds the device info answer from the managed state, the host profile and the LAN addresses,
 * reading the display name under its read lock with a fallback.
 */
#include "state/device_info.h"

#include "host/device_name.h"
#include "host/host_profile.h"
#include "host/lan_address.h"
#include "protocol/wire.h"
#include "protocol/peer_errors.h"

#ifndef VELMAREN_VERSION
// Used when the build defines no version of its own.
#define VELMAREN_VERSION "0.0.0"
#endif

namespace velmaren {

std::string_view app_version() { return VELMAREN_VERSION; }

std::string read_device_name(AppState& state) {
  auto name = state.device_name.read();
  // A poisoned lock gives the default name instead of failing the whole answer.
  if (name.poisoned()) return default_device_name();
  return *name;
}

json build_device_info(const AppHandle& app) {
  const HostProfile& profile = detect_mac_model();
  // Throws std::logic_error when the setup has not handed the state over yet.
  AppState& state = app.state();
  json data = json::object();
  data["id"] = state.device_id;
  data["name"] = read_device_name(state);
  data["model"] = profile.model;
  data["type"] = profile.type;
  data["platform"] = profile.platform;
  data["status"] = "online";
  data["ip"] = get_local_ip();
  data["ips"] = json_string_array(list_lan_ipv4_candidates());
  data["port"] = kPeerPort;
  data["lastSeen"] = now_millis();
  data["version"] = std::string(app_version());
  data["f2fActive"] = state.f2f_active.load();
  json info = json::object();
  info["data"] = std::move(data);
  info["service"] = std::string(kServiceName);
  info["success"] = true;
  return info;
}

}  // namespace velmaren

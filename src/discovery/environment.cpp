/*
 * Builds the environment the program runs discovery with: each function member is bound to the
 * host's interface list, the peer HTTP client, the device-info builder, the identity check and the
 * LAN address lookup, and the clock to the system clock. The ports and responder address keep the
 * struct's defaults.
 */
#include "discovery/environment.h"

#include "state/device_info.h"
#include "peer_client/identity_challenge.h"
#include "peer_client/peer_http.h"

namespace velmaren::discovery {

DiscoveryEnv default_discovery_env() {
  DiscoveryEnv env;
  env.interfaces = list_interface_addresses;
  env.http_request = [](const std::string& ip, std::uint16_t port, std::uint64_t timeout_ms,
                        std::string_view request) { return raw_http_request(ip, port, timeout_ms, request); };
  env.device_info = build_device_info;
  env.confirm_identity = [](const AppHandle& app, const std::string& device_id, const std::string& ip,
                            std::uint16_t port) { return confirm_peer_at_new_ip(app, device_id, ip, port); };
  env.local_ip = get_local_ip;
  env.clock = &system_clock();
  return env;
}

}  // namespace velmaren::discovery

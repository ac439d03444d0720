#include "discovery/environment.h"

#include "http_server/device_info.h"

namespace velmaren::discovery {

DiscoveryEnv default_discovery_env() {
  DiscoveryEnv env;
  env.interfaces = list_interface_addresses;
  env.device_info = build_device_info;
  env.local_ip = get_local_ip;
  env.clock = &system_clock();
  return env;
}

}  // namespace velmaren::discovery

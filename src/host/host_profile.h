// This computer's fixed description for peers: device type, model and platform.
#pragma once

#include <optional>
#include <string>

namespace velmaren {

struct HostProfile {
  std::string type;      // "laptop" or "desktop"
  std::string model;     // DMI product name, else "Linux Device"
  std::string platform;  // always "linux"
};

inline constexpr const char* kPlatformText = "linux";

// The profile for given DMI readings (nullopt: the file could not be read).
HostProfile host_profile_from_dmi(const std::optional<std::string>& chassis_type,
                                  const std::optional<std::string>& product_name);

// The profile of this machine, read from /sys/class/dmi/id once per process; concurrent first
// callers wait for the one reading. (Named after the peer protocol's original host family.)
const HostProfile& detect_mac_model();

}  // namespace velmaren

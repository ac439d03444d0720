// How discovery reads a device object's address, port and name (private to discovery).
#pragma once

#include <cstdint>
#include <string>

#include "core/helpers.h"
#include "core/json_fields.h"
#include "discovery/datagrams.h"

namespace velmaren::discovery {

// "port" when it is a JSON integer that can be a port (0 to 65535), else the peer port. A wider
// number is no port at all and would otherwise be cut to 16 bits on its way to the database.
inline std::uint16_t port_field(const json& object, std::uint16_t fallback = kPeerPort) {
  if (!object.is_object()) return fallback;
  const auto it = object.find("port");
  if (it == object.end() || !it->is_number_integer()) return fallback;
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    return value <= 65535 ? static_cast<std::uint16_t>(value) : fallback;
  }
  const auto value = it->get<std::int64_t>();
  return value >= 0 && value <= 65535 ? static_cast<std::uint16_t>(value) : fallback;
}

}  // namespace velmaren::discovery

// What the discovery threads take from the world, in one place: the interface list, the peer
// client, this device's description, the identity check, the LAN address, the clock and the
// ports. The program uses default_discovery_env(); tests put fakes in, so that nothing they run
// reads the host's interfaces or reaches its network.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "state/app_state.h"
#include "host/lan_address.h"
#include "core/result.h"
#include "discovery/clock.h"
#include "discovery/datagrams.h"

namespace velmaren::discovery {

// One request on a connection of its own; the reply body as JSON, or an error text.
using HttpRequestFn = std::function<Result<json>(const std::string& ip, std::uint16_t port,
                                                 std::uint64_t timeout_ms, std::string_view request)>;
// This device's DeviceInfo {"service", "success", "data"}.
using DeviceInfoFn = std::function<json(const AppHandle& app)>;
// True only when the device proved its identity at the address and port.
using ConfirmIdentityFn = std::function<bool(const AppHandle& app, const std::string& device_id,
                                             const std::string& ip, std::uint16_t port)>;

struct DiscoveryEnv {
  std::function<std::vector<InterfaceAddress>()> interfaces;
  HttpRequestFn http_request;
  DeviceInfoFn device_info;
  ConfirmIdentityFn confirm_identity;
  std::function<std::string()> local_ip;
  // Paces the long-lived loops (their pauses and the responder's backoff); a scan's own 2 s
  // window runs on real time, as it paces real socket time-outs.
  Clock* clock = &system_clock();
  // Where the responder listens and scans send their requests; where probes and heartbeats go
  // unless a device record names its own port.
  std::uint16_t discovery_port = kDiscoveryPort;
  std::uint16_t peer_port = kPeerPort;
  std::string responder_address = "0.0.0.0";
};

// The host's interfaces, the project's peer client and server, the system clock, the real ports.
DiscoveryEnv default_discovery_env();

}  // namespace velmaren::discovery

// One scan of the local network: the discover request to every broadcast address (answers
// collected for about two seconds) beside an HTTP probe of every host of this computer's /24
// networks by 64 threads, merged into one list of discovered devices.
//
// Threading: the caller blocks until every thread of the scan has ended; two scans may run at
// once, each with its own socket and state. Only "scan-progress" is emitted here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "state/app_state.h"
#include "core/result.h"
#include "core/unique_fd.h"
#include "discovery/environment.h"

namespace velmaren::discovery {

inline constexpr int kProbeThreads = 64;
inline constexpr std::uint64_t kProbeTimeoutMs = 350;
inline constexpr std::chrono::milliseconds kReceiveTimeout{100};
inline constexpr std::chrono::milliseconds kResendAfter{400};
// The datagram thread listens this long (plus at most one receive time-out).
inline constexpr std::chrono::seconds kListenWindow{2};

// Sends one discover request (the tag, then the JSON payload) to port `port` of every target.
// Every failure is ignored.
void send_discover(const std::vector<std::string>& targets, const std::string& payload, int socket,
                   std::uint16_t port);

// Runs one complete scan; the discovered devices, or the system's error text when the socket
// cannot be opened or configured or a thread of the scan cannot be started.
Result<std::vector<json>> scan_lan(const AppHandle& app, const DiscoveryEnv& env);

// Emits "scan-start" with a null payload.
Status emit_scan_start(const AppHandle& app);

}  // namespace velmaren::discovery

// The two long-lived presence threads besides the responder and the heartbeat: the background
// scan, which repeats the LAN scan at the user's interval and moves bound devices to their new
// addresses, and the network monitor, which tells the pages when this computer's address moves.
//
// Threading: each loop runs on its own thread until its stop token is requested.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>

#include "state/app_state.h"
#include "discovery/environment.h"

namespace velmaren::discovery {

inline constexpr std::chrono::seconds kFirstScanDelay{5};
inline constexpr std::chrono::seconds kStateRetryDelay{30};
inline constexpr std::chrono::seconds kDefaultScanInterval{30};
inline constexpr std::chrono::seconds kMaxScanInterval{86400};
inline constexpr std::chrono::seconds kIdlePassMinimum{1};
inline constexpr std::chrono::seconds kNetworkCheckPeriod{10};

// "set-auto-discovery": on when absent, unreadable or exactly "true".
bool auto_discovery_enabled(const std::optional<std::string>& stored);

// "set-discovery-interval" in seconds: decimal digits with an optional leading "+", at most
// 2^64-1; anything else (absent included) is 30. The result is clamped at one day.
std::chrono::seconds discovery_interval(const std::optional<std::string>& stored);

// The pause after a pass: the interval, but at least 1 s when scanning is off, so that a loop
// with nothing to do never spins.
std::chrono::seconds pause_after_pass(bool scanning, std::chrono::seconds interval);

// One pass: read both settings, scan when scanning is on ("scan-start", scan, "scan-end",
// reconciliation tagged "BGScan"), and answer the pause before the next pass.
std::chrono::seconds background_scan_pass(const AppHandle& app, const DiscoveryEnv& env);

void background_scan_loop(const AppHandle& app, const DiscoveryEnv& env, std::stop_token stop);

// One check of the network monitor: when env.local_ip() differs from `noted`, logs, emits
// "network-changed" {"ip"} and updates `noted`. Answers whether it changed.
bool check_network_change(const AppHandle& app, const DiscoveryEnv& env, std::string& noted);

void network_monitor_loop(const AppHandle& app, const DiscoveryEnv& env, std::stop_token stop);

// Thread entries for std::jthread, with the default environment.
void background_scan_thread_main(std::stop_token stop, AppHandle app);
void network_monitor_thread_main(std::stop_token stop, AppHandle app);

}  // namespace velmaren::discovery

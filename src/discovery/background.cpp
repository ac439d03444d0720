/*
 * Runs two background loops on their own threads. The LAN scan reads its enable flag and interval
 * from settings on each pass, emits scan-start and scan-end events and reconciles the addresses of
 * bound devices. The network monitor polls the local IP and emits network-changed when it differs.
 * Both sleep through env's clock with the stop token, so a stop request ends a sleep early; an
 * exception in a pass is logged and the loop goes on.
 */
#include "discovery/background.h"

#include <exception>

#include "core/log.h"
#include "db/settings.h"
#include "discovery/lan_scan.h"
#include "discovery/reconcile.h"

namespace velmaren::discovery {
namespace {

// The stored text of a setting, or nothing when absent, unreadable or behind a poisoned lock.
std::optional<std::string> read_setting(AppState& state, const char* key) {
  // The database lock is released when this returns, so the scan itself runs without it.
  auto db = state.db.lock();
  if (db.poisoned()) return std::nullopt;
  auto stored = db::get_setting(*db, key);
  if (!stored.ok()) return std::nullopt;
  return std::move(stored).value();
}

bool sleep_seconds(const DiscoveryEnv& env, std::chrono::seconds duration, std::stop_token stop) {
  return env.clock->sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(duration), stop);
}

}  // namespace

std::chrono::seconds background_scan_pass(const AppHandle& app, const DiscoveryEnv& env) {
  const auto state = app.try_state();
  // Without an app state yet, the pass does nothing and asks to be retried after kStateRetryDelay.
  if (!state) return kStateRetryDelay;
  const bool scanning = auto_discovery_enabled(read_setting(*state, "set-auto-discovery"));
  const auto interval = discovery_interval(read_setting(*state, "set-discovery-interval"));
  if (scanning) {
    (void)app.emit("scan-start", json(nullptr));
    auto devices = scan_lan(app, env);
    if (!devices.ok()) {
      log_failure("BGScan", "scan_lan failed: " + devices.error());
      (void)app.emit("scan-end", json{{"devices", json::array()}});
    } else {
      (void)app.emit("scan-end", json{{"devices", *devices}});
      reconcile_bound_device_ips(app, env, "BGScan", *devices);
    }
  }
  return pause_after_pass(scanning, interval);
}

void background_scan_loop(const AppHandle& app, const DiscoveryEnv& env, std::stop_token stop) {
  if (!sleep_seconds(env, kFirstScanDelay, stop)) return;
  for (;;) {
    // After a pass that throws, the default interval is used; a pause of zero starts the next pass
    // at once.
    std::chrono::seconds pause = kDefaultScanInterval;
    try {
      pause = background_scan_pass(app, env);
    } catch (const std::exception& failure) {
      log_failure("BGScan", std::string("pass failed: ") + failure.what());
    }
    if (stop.stop_requested()) return;
    if (pause.count() > 0 && !sleep_seconds(env, pause, stop)) return;
  }
}

bool check_network_change(const AppHandle& app, const DiscoveryEnv& env, std::string& noted) {
  std::string current = env.local_ip();
  if (current == noted) return false;
  log_notice("NetworkMonitor", "IP changed from " + noted + " to " + current);
  noted = current;
  (void)app.emit("network-changed", json{{"ip", std::move(current)}});
  return true;
}

void network_monitor_loop(const AppHandle& app, const DiscoveryEnv& env, std::stop_token stop) {
  // The address at start is the baseline, so the first change is reported against it and nothing
  // is emitted at startup.
  std::string noted = env.local_ip();
  while (sleep_seconds(env, kNetworkCheckPeriod, stop)) {
    try {
      check_network_change(app, env, noted);
    } catch (const std::exception& failure) {
      log_failure("NetworkMonitor", std::string("check failed: ") + failure.what());
    }
  }
}

void background_scan_thread_main(std::stop_token stop, AppHandle app) {
  try {
    background_scan_loop(app, default_discovery_env(), stop);
  } catch (...) {
    log_failure("BGScan", "stopped");
  }
}

void network_monitor_thread_main(std::stop_token stop, AppHandle app) {
  try {
    network_monitor_loop(app, default_discovery_env(), stop);
  } catch (...) {
    log_failure("NetworkMonitor", "stopped");
  }
}

}  // namespace velmaren::discovery

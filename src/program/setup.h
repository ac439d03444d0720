// The setup: run once when the shell is ready. It queues the launch files, opens and prepares
// the database, makes sure of this device's identity key pair and id, builds AppState, starts
// the one-time usage report and the long-lived threads, puts TrayState in place and stores the
// shared application handle.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "state/app_state.h"
#include "core/result.h"

namespace velmaren {

// The long-lived loops, in the order the setup starts them. Each runs on its own detached
// thread with a copy of the application handle; an empty slot is skipped (its subsystem is not
// part of this program).
struct CoreLoops {
  std::function<void(AppHandle)> http_listener;
  std::function<void(AppHandle)> udp_discovery_responder;
  std::function<void(AppHandle)> background_scan;
  std::function<void(AppHandle)> heartbeat;
  std::function<void(AppHandle)> network_monitor;
  std::function<void(AppHandle)> clipboard_watch;
  // Removes what incoming transfers abandoned by their senders left on the disk: once at
  // start-up, then daily.
  std::function<void(AppHandle)> transfer_housekeeping;
};

// Desktop pieces the shell provides; each is a no-op where the shell has none.
struct DesktopHooks {
  std::function<void(bool)> set_prevent_sleep;
  // Builds the tray menu and icon from the state; false when no menu could be built.
  std::function<bool(const AppHandle&, const TrayState&)> build_tray;
  std::function<void(const AppHandle&)> register_services_provider;
  std::function<void(const AppHandle&)> install_application_menu;
};

struct SetupOptions {
  std::vector<std::string> argv;               // the process's arguments, program path first
  std::optional<std::string> database_path;    // default: the XDG data folder
  std::optional<std::string> report_address;   // default: the configured one (empty: no report)
  CoreLoops loops;
  DesktopHooks desktop;
};

// Runs the setup. A failure that must end the program comes back as its message ("Failed to
// open database: ...", "Failed to initialize database: ...", "Failed to persist device ID: ...");
// every other failure is dropped and the program runs without the piece concerned.
Status setup_app(const AppHandle& app, const SetupOptions& options);

// The tray's own name: the stored "deviceName" without surrounding double quotes when that
// leaves text; else the host name; else the product name.
std::string tray_device_name(const std::optional<std::string>& stored_name);

}  // namespace velmaren

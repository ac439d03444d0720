// This computer as the pages see it, the name of the network it is on, the interface language
// of the environment, and the device lists of AppState that the pages keep in step.
//
// Threading: dispatcher workers. current_device_info holds the database lock for its whole
// run; set_bound_devices takes known_devices and then bound_devices, never both at once.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/child_process.h"
#include "core/helpers.h"
#include "core/result.h"
#include "host/lan_address.h"
#include "state/app_state.h"

namespace velmaren::ipc {

inline constexpr std::string_view kWifiLabel = "WiFi";
inline constexpr std::string_view kWiredLabel = "以太网";
// How long one system tool may take before it counts as not started.
inline constexpr std::chrono::milliseconds kWifiToolLimit{3000};

// {"defaultName", "id", "ip", "ips", "lastSeen", "model", "name", "platform", "port", "status",
// "type", "version"}. "name" is the stored "deviceName" unless that is absent, empty, "My
// Device" or "我的电脑" (compared byte for byte), which give the default name. Fails with the
// poisoned-lock text or the settings read's text.
Result<json> current_device_info(AppState& state);

// What read_wifi_info takes from the system, so tests can stand in for it.
struct WifiProbe {
  std::function<std::vector<InterfaceAddress>()> interfaces = list_interface_addresses;
  // The folder of the network interfaces; "<root>/<name>/wireless" marks a Wi-Fi interface.
  std::filesystem::path net_class_root = "/sys/class/net";
  std::function<Result<ChildOutcome>(const std::vector<std::string>&)> run = [](const std::vector<std::string>& argv) {
    return run_and_wait(argv, kWifiToolLimit);
  };
};

// The network the interface holding `local_ip` is on: for a Wi-Fi interface the network name
// NetworkManager reports, else "WiFi"; "以太网" for any other interface; "WiFi" when no
// interface holds the address. Never fails.
std::string read_wifi_info(std::string_view local_ip, const WifiProbe& probe = {});

// From LANG: "zh-TW" for zh_tw, zh-hant or hant in it (any case), else "zh-CN" for zh, else
// "en".
std::string detect_system_locale();
std::string locale_from_lang(std::string_view lang);

// Replaces known_devices with the array and bound_devices with the text "id"s of its objects.
// A poisoned lock fails with its text (the device list stays replaced when only the bound set's
// lock is poisoned).
Status set_bound_devices(AppState& state, json devices);

}  // namespace velmaren::ipc

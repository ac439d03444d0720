/*
 * Gathers facts about this device for the pages. These are its info record, built from the stored
 * name and host probes, the Wi-Fi network name from nmcli, the page locale from LANG, and the
 * device lists kept in AppState. The Wi-Fi lookup runs through a WifiProbe, so the interface list,
 * the sysfs root and the command runner all come from the caller.
 */
#include "ipc/this_device.h"

#include <cstdlib>
#include <set>
#include <system_error>

#include "core/json_fields.h"
#include "core/text.h"
#include "db/settings.h"
#include "host/device_name.h"
#include "host/host_profile.h"
#include "protocol/wire.h"
#include "state/device_info.h"

namespace velmaren::ipc {

namespace {

std::string display_name(const std::optional<std::string>& stored, const std::string& fallback) {
  // An unset, empty or stock stored name shows the system's default name instead.
  if (!stored || stored->empty() || *stored == kStockNameEnglish || *stored == kStockNameChinese) return fallback;
  return *stored;
}

// The first interface, in the system's order, that holds exactly this address.
std::optional<std::string> interface_holding(const std::vector<InterfaceAddress>& interfaces,
                                             std::string_view local_ip) {
  for (const InterfaceAddress& entry : interfaces) {
    // Compares the address's dotted text with local_ip, so both must be written the same way.
    if (ipv4_text(entry.address) == local_ip) return entry.name;
  }
  return std::nullopt;
}

// nmcli's terse form escapes ":" and "\" inside a value with a backslash.
std::string unescape_terse(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A backslash keeps the next character as it is, so My\:Net becomes My:Net; a lone backslash
    // at the end is kept.
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    out += value[i];
  }
  return out;
}

// The network name of the active line of "nmcli -t -f ACTIVE,SSID device wifi list".
std::optional<std::string> active_network_name(std::string_view output) {
  constexpr std::string_view kActive = "yes:";
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(start, end - start);
    // A trailing carriage return is dropped so that it does not end up in the name.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.substr(0, kActive.size()) == kActive) {
      std::string name = unescape_terse(line.substr(kActive.size()));
      // An active line with an empty name is skipped and the search goes on.
      if (!name.empty()) return name;
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

Result<json> current_device_info(AppState& state) {
  auto db = state.db.lock_checked();
  if (!db) return Err(db.error());
  // The lock is held for the whole record, including the host probes below.
  auto stored = db::get_setting(**db, "deviceName");
  if (!stored) return Err(stored.error());
  const std::string default_name = default_device_name();
  const HostProfile& profile = detect_mac_model();
  const std::string ip = get_local_ip();
  return json{{"id", state.device_id},
              {"name", display_name(*stored, default_name)},
              {"defaultName", default_name},
              {"model", profile.model},
              {"type", profile.type},
              {"platform", profile.platform},
              {"status", "online"},
              {"ip", ip},
              {"ips", list_lan_ipv4_candidates()},
              {"port", kPeerPort},
              {"lastSeen", now_millis()},
              {"version", app_version()}};
}

std::string read_wifi_info(std::string_view local_ip, const WifiProbe& probe) {
  const std::optional<std::string> name = interface_holding(probe.interfaces(), local_ip);
  // When no interface holds the address, the Wi-Fi label is returned, not the wired one.
  if (!name) return std::string(kWifiLabel);
  std::error_code error;
  // With the error_code overload, a failing check counts as absent, so the interface is labelled
  // wired.
  if (!std::filesystem::exists(probe.net_class_root / *name / "wireless", error)) return std::string(kWiredLabel);
  auto listed = probe.run({"nmcli", "-t", "-f", "ACTIVE,SSID", "device", "wifi", "list", "ifname", *name,
                           "--rescan", "no"});
  // A failed nmcli run or no active line falls back to the Wi-Fi label.
  if (listed) {
    if (auto network = active_network_name(listed->output)) return *network;
  }
  return std::string(kWifiLabel);
}

std::string locale_from_lang(std::string_view lang) {
  const std::string lower = ascii_lower(lang);
  // The traditional markers are checked first. zh_TW.UTF-8 gives zh-TW, zh_CN.UTF-8 gives zh-CN,
  // and any text without zh gives en.
  for (std::string_view traditional : {"zh_tw", "zh-hant", "hant"}) {
    if (lower.find(traditional) != std::string::npos) return "zh-TW";
  }
  if (lower.find("zh") != std::string::npos) return "zh-CN";
  return "en";
}

std::string detect_system_locale() {
  const char* lang = std::getenv("LANG");
  return locale_from_lang(lang == nullptr ? "" : lang);
}

Status set_bound_devices(AppState& state, json devices) {
  // A non-array clears both lists.
  if (!devices.is_array()) devices = json::array();
  std::set<std::string> ids;
  for (const json& device : devices) {
    // A device without a text id still goes into known_devices but adds no bound id.
    if (auto id = text_member(device, "id")) ids.insert(std::move(*id));
  }
  {
    auto known = state.known_devices.lock_checked();
    if (!known) return Err(known.error());
    (*known)->assign(std::make_move_iterator(devices.begin()), std::make_move_iterator(devices.end()));
  }
  // known_devices' lock is released before this one is taken. If this lock fails, known_devices
  // stays replaced.
  auto bound = state.bound_devices.lock_checked();
  if (!bound) return Err(bound.error());
  **bound = std::move(ids);
  return Status::success();
}

}  // namespace velmaren::ipc

/*
 * Moves bound devices to the addresses they now answer at after a scan. reconcile_bound_device_ips
 * copies the known records under their lock, finds each discovered device's record with
 * match_known_device, and lets plan_address_action choose between keeping, updating and confirming
 * first. An accepted move is written to the database, then to the shared known_devices list, then
 * emitted as an event.
 */
#include "discovery/reconcile.h"

#include "core/log.h"
#include "db/devices.h"
#include "db/settings.h"
#include "discovery/device_fields.h"

namespace velmaren::discovery {
namespace {

// Auto-update is on unless the setting is stored and holds some text other than "true": a poisoned
// database lock, a failed read or a missing value all count as enabled.
bool auto_update_enabled(AppState& state) {
  auto db = state.db.lock();
  if (db.poisoned()) return true;
  const auto stored = db::get_setting(*db, "set-auto-update-device-ip");
  if (!stored.ok() || !stored->has_value()) return true;
  return **stored == "true";
}

// Names and addresses came from peers: no control characters in the log.
std::string quoted(const std::string& text) { return "\"" + strip_control_chars(text) + "\""; }

}  // namespace

// Three passes in priority order, so an id match anywhere in the list beats an address match at an
// earlier index: a device whose id is on record 3 and whose address is on record 0 matches record
// 3 by_id.
std::optional<KnownMatch> match_known_device(const std::vector<json>& known, const json& discovered) {
  const std::string id = device_id_of(discovered);
  const std::string ip = text_member_or(discovered, "ip");
  if (id.empty() || ip.empty()) return std::nullopt;
  for (std::size_t i = 0; i < known.size(); ++i) {
    if (device_id_of(known[i]) == id) return KnownMatch{i, MatchKind::by_id};
  }
  for (std::size_t i = 0; i < known.size(); ++i) {
    if (text_member_or(known[i], "ip") == ip) return KnownMatch{i, MatchKind::by_address};
  }
  const std::string name = text_member_or(discovered, "name");
  // The placeholder name is never used to match, so a device reporting no real name can only match
  // by id or address.
  if (name.empty() || name == kUnknownDeviceName) return std::nullopt;
  for (std::size_t i = 0; i < known.size(); ++i) {
    if (known[i].is_object() && known[i].contains("name") && known[i]["name"] == name) {
      return KnownMatch{i, MatchKind::by_name};
    }
  }
  return std::nullopt;
}

AddressAction plan_address_action(const json& known_record, const json& discovered, MatchKind kind,
                                  std::uint16_t default_port) {
  const bool same_address = text_member_or(known_record, "ip") == text_member_or(discovered, "ip");
  const bool same_port = port_field(known_record, default_port) == port_field(discovered, default_port);
  if (same_address && same_port) return AddressAction::keep;
  // Only a device that named its own id may move ports unchecked: one matched by address or
  // name could be another device that took over the address.
  if (same_address && kind == MatchKind::by_id) return AddressAction::update;
  // This covers a changed address under any match kind, and a changed port on a device matched by
  // address or name.
  return AddressAction::confirm_then_update;
}

void reconcile_bound_device_ips(const AppHandle& app, const DiscoveryEnv& env, const std::string& tag,
                                const std::vector<json>& discovered) {
  const auto state = app.try_state();
  if (!state) {
    log_failure(tag, "reconcile skipped: AppState unavailable");
    return;
  }
  const bool auto_update = auto_update_enabled(*state);
  std::vector<json> known;
  {
    auto guard = state->known_devices.lock();
    if (guard.poisoned()) {
      guard.unlock();
      log_failure(tag, "reconcile skipped: bound_devices mutex poisoned");
      return;
    }
    // The records are copied so that matching, identity checks and logging run without the lock;
    // later devices in this same call are matched against the addresses as they were before this
    // loop.
    known = *guard;
  }
  log_notice(tag, "reconcile: discovered=" + std::to_string(discovered.size()) +
                      ", bound=" + std::to_string(known.size()) + ", autoUpdateIp=" + (auto_update ? "true" : "false"));
  if (!auto_update || discovered.empty()) return;

  for (const json& device : discovered) {
    if (!device.is_object() || known.empty()) continue;
    const auto match = match_known_device(known, device);
    if (!match) continue;
    const json& record = known[match->index];
    const std::string known_id = device_id_of(record);
    const std::string known_name = text_member_or(record, "name");
    const std::string old_ip = text_member_or(record, "ip");
    const std::uint16_t old_port = port_field(record, env.peer_port);
    const std::string new_ip = text_member_or(device, "ip");
    const std::uint16_t new_port = port_field(device, env.peer_port);

    const AddressAction action = plan_address_action(record, device, match->kind, env.peer_port);
    if (action == AddressAction::keep) continue;
    // Without an identity check there is no proof: the stored address stays.
    if (action == AddressAction::confirm_then_update &&
        !(env.confirm_identity && env.confirm_identity(app, known_id, new_ip, new_port))) {
      log_notice("BGScan", quoted(known_name) + " keeps IP " + strip_control_chars(old_ip) + " (rejected " +
                               strip_control_chars(new_ip) + ")");
      continue;
    }

    log_notice("BGScan", quoted(known_name) + " IP updated: " + strip_control_chars(old_ip) + ":" +
                           std::to_string(old_port) + " -> " + strip_control_chars(new_ip) + ":" +
                           std::to_string(new_port));
    {
      // The database write comes first and its Status is not acted on, so the in-memory list and
      // the event follow whatever the write returned.
      auto db = state->db.lock();
      if (!db.poisoned()) {
        [[maybe_unused]] const Status stored = db::set_device_address(*db, known_id, new_ip, new_port);
      }
    }
    {
      auto guard = state->known_devices.lock();
      if (!guard.poisoned()) {
        // Only the first entry with the device id is changed; an entry that is not an object is
        // left as is but still ends the search.
        for (json& entry : *guard) {
          if (device_id_of(entry) != known_id) continue;
          if (entry.is_object()) {
            entry["ip"] = new_ip;
            entry["port"] = new_port;
          }
          break;
        }
      }
    }
    [[maybe_unused]] const Status emitted =
        app.emit("device-ip-update", json{{"deviceId", known_id}, {"ip", new_ip}, {"port", new_port}});
  }
}

}  // namespace velmaren::discovery

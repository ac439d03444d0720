// After a scan: bound devices that now answer at another address are moved there, once they
// have proved their identity at the new address.
//
// Threading: runs on the caller's thread. The database lock and the known_devices lock are each
// taken briefly and never together; the identity check runs with no lock held.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "state/app_state.h"
#include "discovery/environment.h"

namespace velmaren::discovery {

enum class MatchKind { by_id, by_address, by_name };

struct KnownMatch {
  std::size_t index = 0;  // into the known records
  MatchKind kind = MatchKind::by_id;
};

// The known record a discovered device stands for: the first with its device id, else the first
// at its address, else (for a real name, not "Unknown Device") the first with its name. A
// discovered device without an id or an address stands for none.
std::optional<KnownMatch> match_known_device(const std::vector<json>& known, const json& discovered);

enum class AddressAction {
  keep,              // same address and port
  update,            // port changed on a device matched by its id
  confirm_then_update  // anything else: the device proves its identity at the new place first
};

// What to do with a matched pair, given how it was matched.
AddressAction plan_address_action(const json& known_record, const json& discovered, MatchKind kind,
                                  std::uint16_t default_port);

// Moves the matched bound devices to their new addresses (database row, known_devices and a
// "device-ip-update" event). `tag` names the caller in the log ("BGScan", "ManualScan").
void reconcile_bound_device_ips(const AppHandle& app, const DiscoveryEnv& env, const std::string& tag,
                                const std::vector<json>& discovered);

}  // namespace velmaren::discovery

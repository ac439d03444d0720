/*
 * Matches a peer's address to a known device id, first in a copy of known_devices and then in the
 * database, and passes the pages' pause and resume requests for outgoing transfers on by id. The
 * copy is taken under its lock, which is released when snapshot_known_devices returns.
 */
#include "ipc/transfer_channels.h"

#include "db/devices.h"
#include "peer_client/outgoing_transfer.h"

namespace velmaren::ipc {

namespace {

constexpr std::string_view kMappedPrefix = "::ffff:";

std::string_view without_mapped_prefix(std::string_view ip) {
  if (ip.substr(0, kMappedPrefix.size()) == kMappedPrefix) ip.remove_prefix(kMappedPrefix.size());
  return ip;
}

json success() { return json{{"success", true}}; }

}  // namespace

json snapshot_known_devices(AppState& state) {
  auto devices = state.known_devices.lock();
  if (devices.poisoned()) return json::array();
  return json(*devices);
}

std::string find_device_id_by_ip(const db::Connection& connection, const json& devices, std::string_view ip) {
  ip = without_mapped_prefix(ip);
  if (devices.is_array()) {
    for (const json& device : devices) {
      if (!device.is_object()) continue;
      const auto address = device.find("ip");
      if (address == device.end() || !address->is_string()) continue;
      if (without_mapped_prefix(address->get_ref<const std::string&>()) != ip) continue;
      const auto id = device.find("id");
      // A matching device without a text id does not end the search. A later match or the database
      // can still answer.
      if (id != device.end() && id->is_string()) return id->get<std::string>();
    }
  }
  // The database is asked with the stripped address. An error or a non-text answer gives the empty
  // id.
  Result<json> stored = db::find_device_id_by_address(connection, ip);
  if (!stored || !stored->is_string()) return {};
  return stored->get<std::string>();
}

IpcReply pause_transfer_channel(const IpcCaller&, AppState& state, json args) {
  const std::string id = text_arg(args, 0);
  if (!id.empty()) pause_transfer(state.transfers, id);
  return success();
}

IpcReply resume_transfer_channel(const IpcCaller&, AppState& state, json args) {
  const std::string id = text_arg(args, 0);
  if (!id.empty()) resume_transfer(state.transfers, id);
  return success();
}

}  // namespace velmaren::ipc

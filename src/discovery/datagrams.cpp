/*
 * Turns raw datagram bytes and probe replies into device records and merges them into one scan
 * list. Incoming bytes go through datagram_text first, then through is_discover_request on the
 * responder side or discovered_from_response on the scan side. Probe replies go through
 * discovered_from_probe, and merge_scan_results joins both lists. Every record is built by
 * make_discovered_device, which writes the address and both face-to-face members.
 */
#include "discovery/datagrams.h"

#include "core/text.h"
#include "discovery/device_fields.h"

namespace velmaren::discovery {
namespace {

// True only for a member holding the JSON boolean true; a missing key, the text "true" or the
// number 1 all answer false.
bool is_true(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Text that fails to parse, or parses to an array, number or string, yields nothing, so callers
// only ever see objects.
std::optional<json> parse_object(std::string_view text) {
  auto parsed = parse_json_body(text);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  return std::move(parsed).value();
}

}  // namespace

std::string datagram_text(std::string_view bytes) {
  std::string text = to_utf8_lossy(bytes);
  // Example: "\0VELMAREN_DISCOVER\0\0" trims to the tag; a datagram made only of NULs returns
  // empty here, before last is computed.
  const auto first = text.find_first_not_of('\0');
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of('\0');
  return text.substr(first, last - first + 1);
}

bool is_discover_request(std::string_view bytes) {
  const std::string text = datagram_text(bytes);
  if (text == kDiscoverTag) return true;
  const auto request = parse_object(text);
  return request && text_member_or(*request, "type") == "discover";
}

std::string discovery_response(const json& device) {
  return dump_json(json{{"device", device}, {"type", kResponseType}});
}

std::string device_id_of(const json& device) {
  if (!device.is_object()) return {};
  if (const auto id = device.find("id"); id != device.end()) {
    // An "id" of any other type ends the lookup with empty, so a record with "id": 7 and
    // "deviceId": "x" has no identity.
    return id->is_string() ? id->get<std::string>() : std::string();
  }
  return text_member_or(device, "deviceId");
}

bool face_to_face_flag(const json& device) {
  if (!device.is_object()) return false;
  // Presence decides: "f2fActive": false gives false even when "isF2fActive" is true.
  if (device.contains("f2fActive")) return is_true(device, "f2fActive");
  return is_true(device, "isF2fActive");
}

json make_discovered_device(json device, const std::string& ip) {
  // Read before either member is written, so both members end up with the value the peer sent
  // under its preferred key.
  const bool f2f = face_to_face_flag(device);
  device["ip"] = ip;
  device["f2fActive"] = f2f;
  device["isF2fActive"] = f2f;
  return device;
}

std::optional<json> discovered_from_response(std::string_view bytes, const std::string& source_ip,
                                             const std::string& own_id) {
  auto answer = parse_object(datagram_text(bytes));
  if (!answer || text_member_or(*answer, "type") != kResponseType) return std::nullopt;
  const auto device = answer->find("device");
  if (device == answer->end() || !device->is_object()) return std::nullopt;
  const std::string id = device_id_of(*device);
  // Answers without an identity are dropped, as are this device's own answers to its broadcast.
  if (id.empty() || id == own_id) return std::nullopt;
  return make_discovered_device(std::move(*device), source_ip);
}

std::optional<json> discovered_from_probe(const json& reply, const std::string& ip,
                                          const std::string& own_id) {
  if (!reply.is_object() || text_member_or(reply, "service") != "velmaren") return std::nullopt;
  const auto data = reply.find("data");
  if (data == reply.end() || !data->is_object() || data->empty()) return std::nullopt;
  if (text_member_or(*data, "name").empty()) return std::nullopt;
  if (!own_id.empty() && device_id_of(*data) == own_id) return std::nullopt;
  json device = make_discovered_device(*data, ip);
  // Checked on the peer's data: an "id" of any type is kept as received, and only a missing one
  // gets the address-based id.
  if (!data->contains("id")) device["id"] = "device-" + ip;
  return device;
}

std::vector<json> merge_scan_results(std::vector<json> datagram_results,
                                     const std::vector<json>& probe_results,
                                     const std::string& own_id) {
  std::vector<json> merged = std::move(datagram_results);
  for (const json& probe : probe_results) {
    const std::string id = device_id_of(probe);
    const std::string ip = text_member_or(probe, "ip");
    if (!own_id.empty() && id == own_id) continue;
    json* match = nullptr;
    for (json& entry : merged) {
      if ((!id.empty() && device_id_of(entry) == id) || (!ip.empty() && text_member_or(entry, "ip") == ip)) {
        match = &entry;
        break;
      }
    }
    if (match == nullptr) {
      merged.push_back(probe);
      continue;
    }
    // The datagram's record wins; a probe can only switch face-to-face on.
    const bool probe_f2f = probe.contains("isF2fActive") ? is_true(probe, "isF2fActive")
                                                          : is_true(probe, "f2fActive");
    if (probe_f2f && match->is_object()) {
      (*match)["f2fActive"] = true;
      (*match)["isF2fActive"] = true;
    }
  }
  return merged;
}

}  // namespace velmaren::discovery

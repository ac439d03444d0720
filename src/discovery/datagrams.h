// The discovery datagrams on UDP port 38890 and the record a scan makes of each device it finds.
// Pure functions of bytes and JSON: the responder and the scan only add the sockets.
//
// The identity of a device, wherever discovery compares devices, is its "id" member when it has
// one (a non-text "id" counts as empty, and "deviceId" is then not consulted), else its text
// "deviceId", else empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/helpers.h"
#include "protocol/wire.h"

namespace velmaren::discovery {

inline constexpr std::uint16_t kDiscoveryPort = 38890;

// The two datagrams of one discover request, sent in this order to each target.
inline constexpr std::string_view kDiscoverTag = "VELMAREN_DISCOVER";
inline constexpr std::string_view kDiscoverJson = R"({"type":"discover"})";
inline constexpr std::string_view kResponseType = "VELMAREN_RESPONSE";

// Receive buffers: the responder judges a request on its first 2048 bytes, the scan reads
// answers of up to 4096 bytes.
inline constexpr std::size_t kResponderBufferSize = 2048;
inline constexpr std::size_t kScanBufferSize = 4096;

// A peer that leaves its name out, or that the pages name so, is never matched by name.
inline constexpr std::string_view kUnknownDeviceName = "Unknown Device";

// Bytes of a datagram as text: invalid UTF-8 replaced by U+FFFD, then NUL characters removed
// from both ends (nothing else is trimmed).
std::string datagram_text(std::string_view bytes);

// True for the tag text exactly, or for a JSON object whose "type" is the text "discover".
bool is_discover_request(std::string_view bytes);

// {"device": <device>, "type": "VELMAREN_RESPONSE"}, compact, keys in order.
std::string discovery_response(const json& device);

// The device id rule above; empty for anything that is not an object.
std::string device_id_of(const json& device);

// The face-to-face flag a reader records: "f2fActive" when present (true only for the JSON
// value true), else "isF2fActive" likewise.
bool face_to_face_flag(const json& device);

// A copy of the peer's device object with "ip" set to the address the answer came from and
// both face-to-face members set from face_to_face_flag. Everything else stays as received.
json make_discovered_device(json device, const std::string& ip);

// The record of one scan answer datagram from `source_ip`, or nothing when the datagram is not
// a response, has no device, or names no id or this device's own id.
std::optional<json> discovered_from_response(std::string_view bytes, const std::string& source_ip,
                                             const std::string& own_id);

// The record of one HTTP probe reply (GET /api/v1/info) from `ip`: the reply must say "service"
// "velmaren" and carry a non-empty "data" object with a non-empty text "name", naming another
// device than this one; a device without "id" is recorded as "device-" + ip.
std::optional<json> discovered_from_probe(const json& reply, const std::string& ip,
                                          const std::string& own_id);

// One list from both methods: the datagram records in arrival order, then each probe record
// that names neither an id nor an address already listed. A probe duplicate passes on nothing
// but a face-to-face flag that is on; records of this device are dropped.
std::vector<json> merge_scan_results(std::vector<json> datagram_results,
                                     const std::vector<json>& probe_results,
                                     const std::string& own_id);

}  // namespace velmaren::discovery

// JSON posts to peers. post_json_to_peer seals the body under the peer's final key when
// end-to-end encryption is on and keys exist for the peer; post_json_f2f (face-to-face) never
// seals. Both answer what raw_http_request answers: the peer's JSON reply (success or its error
// envelope) or an error text.
//
// Threading: any thread. post_json_to_peer holds AppState's database lock only while it reads
// the settings and keys and seals, never across the network call; post_json_f2f touches no
// shared state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "state/app_state.h"
#include "core/helpers.h"
#include "core/result.h"

namespace velmaren {

inline constexpr std::uint64_t kSealedPostTimeoutMs = 30'000;
// A text bound for a request header that holds CR, LF or NUL is refused with this text: it
// would end the header early and let the value write headers of its own.
inline constexpr std::string_view kInvalidHeaderValue = "invalid header value";

// Posts `body` as compact JSON to ip:port at `path`, with a 30 s timeout. The key owner is the
// body's "deviceId" when it has one (only a text names a peer), else its "targetDeviceId".
// Sealed unless the path is "/api/v1/pair", the setting "set-e2e-enabled" is not exactly
// "true", or the peer has no keys. Errors: "poisoned lock: another task failed inside", the
// failing step's text while reading settings and keys or sealing (nothing is sent then), and
// the texts of raw_http_request.
Result<json> post_json_to_peer(std::string_view ip, std::uint16_t port, std::string_view path, const json& body,
                               std::optional<std::string_view> source_device_id, AppState& state);

// Posts `body` unsealed, with an X-F2F-Token line when the token is not empty and an
// X-Transfer-Id line when a transfer id is given.
Result<json> post_json_f2f(std::string_view ip, std::uint16_t port, std::string_view path, const json& body,
                           std::optional<std::string_view> source_device_id, std::string_view f2f_token,
                           std::optional<std::string_view> transfer_id, std::uint64_t timeout_ms);

// "req-" followed by the wall clock in milliseconds; one more than the last id when the clock
// has not moved on, so that no two posts of this process share an id.
std::string next_post_request_id();

}  // namespace velmaren

// The final key for a known peer, from its stored session key and this device's personal key.
//
// Threading: the caller holds the `db` lock of AppState around the call.
#pragma once

#include <optional>
#include <string_view>

#include "crypto/secret_key.h"
#include "db/connection.h"

namespace velmaren::crypto {

// Nothing when the peer has no key record or any step fails (a read error, a session key that
// is not base64, an unreadable personal key): callers answer with their own "no session" text.
// The session key's length is not checked; an absent personal key counts as empty.
std::optional<SecretKey> load_peer_e2e_key(const db::Connection& connection, std::string_view peer_device_id);

}  // namespace velmaren::crypto

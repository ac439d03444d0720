// The final key for a known peer, from its stored session key and this device's personal key.
// Every side that seals or opens for a peer (the sealed bodies and chunks of the server, the
// sealed posts and uploads of the client, the identity proof) derives it here.
//
// Threading: the caller holds the `db` lock of AppState around the call.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "crypto/secret_key.h"
#include "db/connection.h"

namespace velmaren {

// Nothing when the peer has no key record; an error, with the failing step's text, when the
// record or the personal key cannot be read or the session key is not base64. The session key's
// length is not checked; an absent personal key counts as empty. The decoded session key and
// the personal key are wiped before the call returns, whatever the outcome.
Result<std::optional<crypto::SecretKey>> final_key_for(const db::Connection& connection,
                                                       std::string_view peer_device_id);

// Pairing's last step on either side: agrees the shared secret of this device's private key and
// the peer's public key, derives the session key and stores it with the peer's public key.
// False, with nothing stored, when the agreement or the derivation fails; the store's own
// outcome is not looked at. The session key's text is wiped before the call returns.
bool store_paired_session_key(const db::Connection& connection, std::string_view peer_device_id,
                              const std::string& own_private_key, const std::string& peer_public_key);

}  // namespace velmaren

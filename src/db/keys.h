// Key records: this device's X25519 key pair (identity_keys, the one row "local") and the key
// material agreed with each peer (device_keys). The private key and the session keys are sealed
// at rest; callers see only the plain base64 texts. Public keys are stored as given.
//
// Threading: the caller holds the `db` lock of AppState around each call.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "crypto/identity.h"
#include "db/connection.h"

namespace velmaren::db {

using IdentityKeyPair = crypto::IdentityKeyPair;

// The key material of one peer, both base64 texts.
struct DeviceKeyRecord {
  std::string peer_public_key;
  std::string session_key;  // column aes_key
};

// This device's pair; nullopt when no row exists. A stored private key that cannot be unsealed
// is an error: the caller must not take that as "no pair" and make a new one.
Result<std::optional<IdentityKeyPair>> get_identity_keys(const Connection& connection);
// Writes the row "local"; created_at of an existing row stays.
Status save_identity_keys(const Connection& connection, std::string_view public_key,
                          std::string_view private_key);

// The peer's keys; nullopt when the device has no row.
Result<std::optional<DeviceKeyRecord>> get_device_keys(const Connection& connection,
                                                       std::string_view device_id);
// Inserts "key_" + device id, or replaces the keys of that device (id and created_at stay).
Status save_device_keys(const Connection& connection, std::string_view device_id,
                        std::string_view peer_public_key, std::string_view session_key);

}  // namespace velmaren::db

// This device's X25519 identity and the keys derived from it: agreement with a peer's public
// key at pairing, the per-peer session key, and the final key that seals and opens everything
// end to end (derived afresh at every use from the session key and the personal key, never
// stored). Keys travel and are stored as strict base64 text (crypto/base64.h).
// Pure functions; any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/result.h"
#include "crypto/bytes.h"
#include "crypto/secret_key.h"

namespace velmaren::crypto {

inline constexpr std::size_t kX25519KeySize = 32;

inline constexpr std::string_view kInvalidX25519KeyLength = "Invalid X25519 key length";
// The peer's public key is a point of small order: the shared secret would be all zeros and
// known to anyone, so the agreement is refused.
inline constexpr std::string_view kX25519LowOrderPoint = "X25519 agreement failed: low-order peer public key";
inline constexpr std::string_view kX25519Failure = "X25519 agreement failed";

// Both members are base64 of 32 bytes. The private key is kept exactly as drawn; X25519 clamps
// it at every use.
struct IdentityKeyPair {
  std::string public_key;
  std::string private_key;
};

// A new pair from the cryptographic random source. Never fails (a broken random source or
// OpenSSL without X25519 ends the process, since no identity could be made safely).
IdentityKeyPair generate_identity_key_pair();

// X25519(clamped private key, base point 9) for 32 raw private-key bytes.
Result<std::array<std::uint8_t, kX25519KeySize>> x25519_public_key(ByteView private_key);

// The 32-byte shared secret of this device's private key and a peer's public key, both base64.
// A text that does not decode gives the decoder's text; a key of any length but 32 bytes gives
// kInvalidX25519KeyLength; a low-order peer key gives kX25519LowOrderPoint.
Result<SecretKey> x25519_agree(std::string_view own_private_key, std::string_view peer_public_key);

// The same on raw bytes (the length checks included).
Result<SecretKey> x25519_agree_raw(ByteView own_private_key, ByteView peer_public_key);

// HKDF-SHA256 of the shared secret with the session-key salt and label: 32 bytes. Fails only
// when OpenSSL cannot run HKDF.
Result<SecretKey> derive_session_key(ByteView shared_secret);

// HKDF-SHA256 of the session key (any length, 0 included) with the final-key salt followed by
// the personal key text when it is not empty, and the final-key label: 32 bytes. The personal
// key is used as given: no trimming, no case change. Fails only when OpenSSL cannot run HKDF.
Result<SecretKey> derive_final_key(ByteView session_key, std::string_view personal_key);

}  // namespace velmaren::crypto

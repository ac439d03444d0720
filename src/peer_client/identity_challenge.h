// The asking side of the identity challenge: before a bound device is moved to a new address,
// the device there must prove that it holds the key agreed at pairing. We send a fresh nonce;
// it answers with {nonce, ip, deviceId} sealed under our shared final key. Peers too old to
// know the challenge route are told apart, so that the caller can keep the old address.
//
// Threading: runs on the caller's thread (the scan's). The database lock is held only around
// the key lookup, never across the network call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "state/app_state.h"
#include "core/result.h"

namespace velmaren {

inline constexpr std::uint64_t kIdentityChallengeTimeoutMs = 3000;
inline constexpr std::size_t kChallengeNonceLength = 7;
inline constexpr std::string_view kChallengeNonceAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

enum class PeerIdentity {
  kVerified,  // the proof opened under our key and repeats nonce, address and device id
  kOldPeer,   // the peer does not know the challenge
};

// Seven characters of the alphabet, each drawn uniformly from the cryptographic random source.
std::string make_challenge_nonce();

// Challenges the device expected at ip:port. Errors: the texts of raw_http_request, "challenge
// rejected (CODE)", "missing proof envelope", "malformed iv", "malformed ciphertext",
// "malformed tag", "poisoned lock: another task failed inside", "no session key for this
// peer", "decryption failed (wrong key or forged proof)", "malformed proof" and "proof mismatch
// (nonce / ip / deviceId)".
Result<PeerIdentity> verify_peer_identity(const AppHandle& app, std::string_view device_id, std::string_view ip,
                                          std::uint16_t port);

// verify_peer_identity with its outcome logged: true only when the peer proved itself. An old
// peer gets a notice on standard output, a failure a line on standard error.
bool confirm_peer_at_new_ip(const AppHandle& app, std::string_view device_id, std::string_view ip,
                            std::uint16_t port);

// The request text of a challenge (exposed for tests).
std::string auth_challenge_request(std::string_view ip, std::uint16_t port, std::string_view source_device_id,
                                   std::string_view body);

}  // namespace velmaren

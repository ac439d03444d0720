// Face-to-face grants: a token that lets a nearby, unpaired device send texts and files for ten
// minutes after the user accepted its request. The store is AppState::f2f_grants; the mode
// switch is AppState::f2f_active.
//
// Threading: any thread. Each call holds the f2f_grants lock only for its own map operation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "state/app_state.h"

namespace velmaren {

// "f2f-token-" + a random hyphenated UUID v4 + "-" + `issued_ms` in decimal.
std::string make_f2f_token(std::uint64_t issued_ms);

// Stores the grant, replacing every earlier grant of the same device (one grant per device) and
// a grant with the same token. With a poisoned lock the grant is dropped.
void register_f2f_grant(AppState& state, const std::string& token, const std::string& device_id,
                        const std::string& ip, std::int64_t expires_at);

// True when face-to-face mode is on and the token names a grant that has not expired (it is
// still valid in its expiry millisecond; an expired one is removed), whose device is
// `device_id` unless that is empty, and whose address is exactly `peer_ip` once a leading
// "::ffff:" is removed from both. An empty address never matches. A poisoned lock answers false.
bool check_f2f_token(AppState& state, std::string_view token, std::string_view device_id,
                     std::string_view peer_ip);
bool check_f2f_token(AppState& state, std::string_view token, std::string_view device_id,
                     std::string_view peer_ip, std::uint64_t now_ms);

// The address test of check_f2f_token.
bool f2f_addresses_match(std::string_view peer_ip, std::string_view grant_ip);

// Sets face-to-face mode and answers the previous state; switching it off drops every grant.
bool set_f2f_active(AppState& state, bool active);

}  // namespace velmaren

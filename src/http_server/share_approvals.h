// The user's answer to a pending download approval of a share link.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/result.h"
#include "state/app_state.h"

namespace velmaren {

// The user's answer to a pending approval (the page channel "resolve-share-approval").
// Locks share_requests, finds the request; none: success, nothing changes. Approved: status
// "approved", a new "dl_" token stored in the request and then, under the database lock taken
// inside the list's lock, saved valid for five minutes from `now_ms`. Declined: status
// "rejected". Fails with the poisoned-lock text or the error of saving the token (the request
// then stays approved).
Status resolve_share_approval(AppState& state, std::string_view request_id, bool approved,
                              std::uint64_t now_ms);
Status resolve_share_approval(AppState& state, std::string_view request_id, bool approved);

}  // namespace velmaren

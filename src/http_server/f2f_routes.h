// POST /api/v1/f2f/request: while face-to-face mode is on, a nearby unpaired device asks to send
// texts and files. The request is shown to the user, the handler waits for the answer, and on
// acceptance issues a ten-minute grant bound to the asking device and its address.
//
// Threading: blocks its connection thread while it waits; the mode flag is read once, first.
#pragma once

#include "core/result.h"
#include "http_server/peer_route_env.h"
#include "http_server/route.h"

namespace velmaren {

Result<json> answer_f2f_request(const AppHandle& app, const HttpRequest& request, const PeerRouteEnv& env);

// The route table's entry.
Result<json> handle_f2f_request(const RouteContext& ctx, const HttpRequest& request);

}  // namespace velmaren

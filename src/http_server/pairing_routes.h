// POST /api/v1/pair: another device asks to pair. The request is shown to the user, the handler
// waits for the answer (at most the environment's reply timeout, 60 s), and on acceptance stores
// the peer, agrees a session key with its public key and answers with this device's information
// and public key. The body is never sealed: there is no key yet.
//
// Threading: blocks its connection thread while it waits. Holds the database lock from storing
// the device to the end of the key work; never touches the bound set (the pages replace it).
#pragma once

#include "core/result.h"
#include "http_server/peer_route_env.h"
#include "http_server/route.h"

namespace velmaren {

Result<json> answer_pair_request(const AppHandle& app, const HttpRequest& request, const PeerRouteEnv& env);

// The route table's entry.
Result<json> handle_pair_request(const RouteContext& ctx, const HttpRequest& request);

}  // namespace velmaren

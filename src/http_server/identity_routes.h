// POST /api/v1/auth: a paired device that meets this one at a new address asks it to prove its
// identity; the proof {deviceId, ip, nonce} is sealed under the final key of the pair, which
// only the two paired devices can derive.
//
// Threading: the connection thread. Takes the bound-set lock for the bound test and the database
// lock only around the key lookup; keeps no state (no nonce record, no rate limit).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/lan_address.h"
#include "core/result.h"
#include "http_server/peer_route_env.h"
#include "http_server/route.h"

namespace velmaren {

// The distinct IPv4 addresses of the interfaces, in order, without loopback (127.x.x.x) and
// link-local (169.254.x.x) ones.
std::vector<std::string> local_ipv4_addresses(const std::vector<InterfaceAddress>& interfaces);
// The same for the host's interfaces (empty when they cannot be listed).
std::vector<std::string> list_local_ipv4_addresses();

// The challenge {sourceDeviceId, nonce, targetIp} answered with {"data":ProofEnvelope,
// "success":true} or a refusal; an Err drops the connection (poisoned database lock, sealing).
Result<json> answer_auth_challenge(const AppHandle& app, std::string_view body, const PeerRouteEnv& env);

// The route table's entry.
Result<json> handle_auth_challenge(const RouteContext& ctx, const HttpRequest& request);

}  // namespace velmaren

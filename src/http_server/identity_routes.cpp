/*
 * Answers an identity challenge from a bound device. The body is parsed and checked, and the
 * sender must be bound. The claimed target address must be one of this host's non-loopback,
 * non-link-local IPv4 addresses. A proof naming this device, that address and the nonce is then
 * sealed with the pair's final key from the database. Refusals come back as error bodies; only a
 * poisoned database lock or a sealing failure returns Err.
 */
#include "http_server/identity_routes.h"

#include <algorithm>

#include "core/json_fields.h"
#include "core/text.h"
#include "state/peer_key.h"
#include "crypto/sealed.h"
#include "protocol/peer_errors.h"
#include "http_server/request_helpers.h"
#include "core/log.h"
#include "http_server/transfer_storage.h"
#include "state/transfer_tables.h"

namespace velmaren {

namespace {

// A nonce must be exactly seven ASCII letters or digits; read_challenge refuses any other length
// or character.
constexpr std::size_t kNonceLength = 7;

struct Challenge {
  std::string source_device_id;
  std::string nonce;
  std::string target_ip;
};

std::optional<Challenge> read_challenge(const json& body) {
  if (!body.is_object()) return std::nullopt;
  auto source = non_empty_text_member(body, "sourceDeviceId");
  auto nonce = non_empty_text_member(body, "nonce");
  auto target = non_empty_text_member(body, "targetIp");
  if (!source || !nonce || !target) return std::nullopt;
  if (nonce->size() != kNonceLength || !std::all_of(nonce->begin(), nonce->end(), is_ascii_alnum)) {
    return std::nullopt;
  }
  return Challenge{std::move(*source), std::move(*nonce), std::move(*target)};
}

json refusal(PeerErrorCode code, std::string_view message) { return error_body(code, message); }

}  // namespace

std::vector<std::string> local_ipv4_addresses(const std::vector<InterfaceAddress>& interfaces) {
  std::vector<std::string> out;
  for (const InterfaceAddress& entry : interfaces) {
    const std::uint32_t address = entry.address;
    // The first octet sits in the top byte, so 127 there means loopback.
    if ((address >> 24) == 127) continue;
    if ((address >> 16) == 0xA9FE) continue;  // 169.254.0.0/16
    std::string text = ipv4_text(address);
    // An address seen on a second interface is kept once, at its first position.
    if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(std::move(text));
  }
  return out;
}

std::vector<std::string> list_local_ipv4_addresses() {
  return local_ipv4_addresses(list_interface_addresses());
}

Result<json> answer_auth_challenge(const AppHandle& app, std::string_view body, const PeerRouteEnv& env) {
  Result<json> parsed = parse_request_json(body);
  if (!parsed) return refusal(PeerErrorCode::kProtoBadRequest, "invalid json body");
  const std::optional<Challenge> challenge = read_challenge(*parsed);
  if (!challenge) return refusal(PeerErrorCode::kProtoBadRequest, "invalid challenge");

  AppState& state = app.state();
  if (!is_bound_device(state, challenge->source_device_id)) {
    log_failure("auth", "Rejecting challenge from unbound device: ", challenge->source_device_id);
    return refusal(PeerErrorCode::kAuthNotBound, "Device is not bound");
  }

  // When env.local_addresses is set, it replaces the host's interface list.
  const std::vector<std::string> locals =
      env.local_addresses ? env.local_addresses() : list_local_ipv4_addresses();
  if (std::find(locals.begin(), locals.end(), challenge->target_ip) == locals.end()) {
    log_failure("auth", "Rejecting challenge: ",
                strip_control_chars(challenge->target_ip) + " is not one of our addresses");
    return refusal(PeerErrorCode::kAuthIpMismatch, "targetIp is not a local address");
  }

  json proof = json::object();
  proof["deviceId"] = state.device_id;
  proof["ip"] = challenge->target_ip;
  proof["nonce"] = challenge->nonce;
  // The sealed proof repeats the challenger's nonce and target address beside this device's id.
  const std::string proof_text = dump_json(proof);

  std::optional<crypto::SecretKey> key;
  {
    // The database lock is held only for the key lookup and is released before sealing.
    auto db = state.db.lock_checked();
    if (!db) return Err(db.error());
    // A failed read answers like a missing key: the challenger learns nothing more.
    if (auto found = final_key_for(**db, challenge->source_device_id); found) key = std::move(*found);
  }
  // A bound device without a final key is refused rather than failing the connection.
  if (!key) return refusal(PeerErrorCode::kE2eSessionMissing, "No session key for this peer");

  Result<crypto::SealedEnvelope> sealed = crypto::seal_envelope(*key, crypto::byte_view(proof_text));
  if (!sealed) return Err(sealed.error());

  json reply = json::object();
  reply["data"] = sealed->to_json();
  reply["success"] = true;
  return reply;
}

Result<json> handle_auth_challenge(const RouteContext& ctx, const HttpRequest& request) {
  return answer_auth_challenge(ctx.app, request.body, installed_peer_route_env());
}

}  // namespace velmaren

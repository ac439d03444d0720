/*
 * Runs the identity challenge against a device at a new address and logs its outcome.
 * verify_peer_identity posts a fresh nonce, then either classifies a refusal through judge_refusal
 * or opens the sealed proof with the key stored for the device. It then checks that the proof
 * repeats the nonce, the dialed address and the device id. confirm_peer_at_new_ip reduces that to
 * yes or no.
 */
#include "peer_client/identity_challenge.h"

#include <optional>

#include "core/json_fields.h"
#include "core/helpers.h"
#include "state/peer_key.h"
#include "crypto/sealed.h"
#include "core/log.h"
#include "peer_client/peer_http.h"

namespace velmaren {

namespace {

// The refusal verdict of a reply whose "success" is not true.
Result<PeerIdentity> judge_refusal(const json& reply) {
  // A non-object or empty reply, a ROUTE_NOT_FOUND code, or a reply without "success" each mark a
  // peer that does not know the route. Any other refusal is an error: {"success": false, "code":
  // "X"} gives "challenge rejected (X)", and a non-text code gives empty parentheses.
  if (!reply.is_object() || reply.empty()) return PeerIdentity::kOldPeer;
  const auto code = reply.find("code");
  const bool has_code_text = code != reply.end() && code->is_string();
  if (has_code_text && code->get_ref<const std::string&>() == "ROUTE_NOT_FOUND") return PeerIdentity::kOldPeer;
  if (!reply.contains("success")) return PeerIdentity::kOldPeer;
  return Err("challenge rejected (" + (has_code_text ? code->get<std::string>() : std::string()) + ")");
}

}  // namespace

Result<PeerIdentity> verify_peer_identity(const AppHandle& app, std::string_view device_id, std::string_view ip,
                                          std::uint16_t port) {
  const std::shared_ptr<AppState> state = app.try_state();
  if (!state) return Err("application state is not available");

  const std::string nonce = make_challenge_nonce();
  json challenge = json::object();
  challenge["nonce"] = nonce;
  challenge["sourceDeviceId"] = state->device_id;
  challenge["targetIp"] = std::string(ip);
  // The members are written in name order, which is also the order peers expect.
  const std::string body = dump_json(challenge);

  Result<json> reply = raw_http_request(ip, port, kIdentityChallengeTimeoutMs,
                                        auth_challenge_request(ip, port, state->device_id, body));
  if (!reply) return Err(reply.error());
  const auto success = reply->is_object() ? reply->find("success") : reply->end();
  // Only a boolean true counts as success; "success": "true" or 1 goes to judge_refusal.
  if (!reply->is_object() || success == reply->end() || !success->is_boolean() || !success->get<bool>()) {
    return judge_refusal(*reply);
  }

  const auto data = reply->find("data");
  if (data == reply->end()) return Err("missing proof envelope");
  Result<crypto::DecodedEnvelope> envelope = crypto::decode_envelope(crypto::SealedEnvelope::from_json(*data));
  if (!envelope) return Err(envelope.error());

  std::optional<crypto::SecretKey> key;
  {
    // The lock lives only in this block, so it is released before the envelope is opened.
    auto db = state->db.lock_checked();
    if (!db) return Err(db.error());
    if (auto found = final_key_for(**db, device_id); found) key = std::move(*found);
  }
  if (!key) return Err("no session key for this peer");

  Result<crypto::Bytes> plaintext = crypto::open_envelope(*key, *envelope);
  if (!plaintext) return Err(std::string(crypto::kEnvelopeOpenFailed));
  Result<json> proof = parse_json_body(crypto::text_view(*plaintext));
  if (!proof) return Err("malformed proof");

  // The ip compared is the one dialed, so a proof made for another address fails even under the
  // right key.
  if (!proof->is_object() || text_member(*proof, "nonce") != nonce || text_member(*proof, "ip") != ip ||
      text_member(*proof, "deviceId") != device_id) {
    return Err("proof mismatch (nonce / ip / deviceId)");
  }
  return PeerIdentity::kVerified;
}

bool confirm_peer_at_new_ip(const AppHandle& app, std::string_view device_id, std::string_view ip,
                            std::uint16_t port) {
  const Result<PeerIdentity> outcome = verify_peer_identity(app, device_id, ip, port);
  // Device ids, addresses and refusal codes come from the network: no control characters in
  // the log.
  const std::string who = strip_control_chars(device_id) + " at " + strip_control_chars(ip);
  if (!outcome) {
    log_failure("auth", "✗ identity verification failed for " + who + ": ", outcome.error());
    return false;
  }
  // An old peer also yields false, so the caller keeps the device's current address.
  if (*outcome == PeerIdentity::kOldPeer) {
    log_notice("auth", who + ": 对端版本不支持身份验证，保持原 IP");
    return false;
  }
  return true;
}

}  // namespace velmaren

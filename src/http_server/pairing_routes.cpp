/*
 * Answers a pairing request: parses the body, asks the user and waits for the answer, and on
 * acceptance stores the asking device, emits the bound and list-changed events and derives a
 * session key from the peer's public key and this device's identity keys. A timeout or decline is
 * answered with a PAIR_REJECTED body; parse and database failures are returned as Errs.
 */
#include "http_server/pairing_routes.h"

#include "crypto/base64.h"
#include "crypto/identity.h"
#include "db/devices.h"
#include "db/keys.h"
#include "http_server/awaited_answer.h"
#include "http_server/request_helpers.h"
#include "http_server/request_ids.h"
#include "state/peer_key.h"
#include "core/log.h"

namespace velmaren {

namespace {

// public_key is empty when the request had no device id, the peer sent no key, or no identity keys
// are stored.
json accepted_reply(const AppHandle& app, const std::string& public_key) {
  json data = json::object();
  data["accepted"] = true;
  data["device"] = own_device_information(app);
  data["publicKey"] = public_key;
  json reply = json::object();
  reply["data"] = std::move(data);
  reply["success"] = true;
  return reply;
}

// Built here rather than by error_body: these two refusals carry details and no "service".
json pairing_refusal(std::string_view message, std::string_view reason) {
  json details = json::object();
  details["reason"] = reason;
  json reply = json::object();
  reply["code"] = "PAIR_REJECTED";
  reply["details"] = std::move(details);
  reply["message"] = message;
  reply["success"] = false;
  return reply;
}

}  // namespace

Result<json> answer_pair_request(const AppHandle& app, const HttpRequest& request, const PeerRouteEnv& env) {
  Result<json> body = parse_request_json(request.body);
  // The parser's text quotes the request and is logged when the connection is dropped.
  if (!body) return Err(strip_control_chars(body.error()));
  const json device = asking_device(*body);
  std::string peer_public_key;
  if (body->is_object()) {
    if (auto it = body->find("publicKey"); it != body->end() && it->is_string()) {
      peer_public_key = it->get<std::string>();
    }
  }

  // Older peers send no id; they are answered at once and nothing is stored.
  const auto id = device.is_object() ? device.find("id") : device.end();
  // Example: a device of {"name":"x"} with no "id" is accepted at once with an empty public key;
  // the user is not asked and nothing is stored.
  if (!device.is_object() || id == device.end() || !id->is_string()) return accepted_reply(app, "");
  const std::string device_id = id->get<std::string>();

  // Each request gets a fresh id; no answer within env's reply timeout yields nullopt.
  const std::optional<json> answer =
      ask_user(app, env, "pair-request-received", "pair-response-", next_pair_request_id(), device);
  if (!answer) return pairing_refusal("Timeout waiting for user confirmation", "timeout");
  if (!answer_flag(*answer, "accepted")) {
    // The blacklist flag changes only the reason text of the refusal.
    return pairing_refusal("User declined pairing request",
                           answer_flag(*answer, "blacklist") ? "blacklisted" : "user_declined");
  }

  std::string own_public_key;
  {
    AppState& state = app.state();
    // The database lock is held from the upsert to the end of the key work; failing to take it
    // returns an Err.
    auto db = state.db.lock_checked();
    if (!db) return Err(db.error());
    db::Connection& connection = **db;

    // The stored record is the asking device plus its remote address, "online" status and the
    // current time.
    json record = device;
    record["ip"] = request.remote_ip;
    record["status"] = "online";
    record["lastSeen"] = now_millis();
    if (Status stored = db::upsert_device(connection, record); !stored) return Err(stored.error());

    json bound = json::object();
    bound["autoAdd"] = true;
    bound["device"] = record;
    (void)app.emit("device-bound-passive", bound);

    // Key agreement runs only when the peer sent a key and identity keys exist; the reply does not
    // depend on whether storing the session key succeeded, and this device's private key is wiped
    // right after use.
    if (!peer_public_key.empty()) {
      auto pair = db::get_identity_keys(connection);
      if (!pair) return Err(pair.error());
      if (pair->has_value()) {
        own_public_key = (*pair)->public_key;
        (void)store_paired_session_key(connection, device_id, (*pair)->private_key, peer_public_key);
        crypto::wipe((*pair)->private_key);
      }
    }
    (void)app.emit("device-list-changed", json(nullptr));
  }
  return accepted_reply(app, own_public_key);
}

Result<json> handle_pair_request(const RouteContext& ctx, const HttpRequest& request) {
  // Uses a copy of the installed environment taken at the time of the request.
  return answer_pair_request(ctx.app, request, installed_peer_route_env());
}

}  // namespace velmaren

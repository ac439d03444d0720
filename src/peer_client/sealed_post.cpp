/*
 * Sends a JSON post to a peer, sealing the body first when the settings and the peer's keys allow.
 * key_owner picks the peer whose key applies. prepare_body decides whether to seal, and seals,
 * under the database lock. post_json_to_peer then writes the head, the header lines and the body,
 * and hands the text to raw_http_request.
 */
#include "peer_client/sealed_post.h"

#include "crypto/protocol_constants.h"
#include "crypto/sealed.h"
#include "db/settings.h"
#include "protocol/peer_routes.h"
#include "state/peer_key.h"
#include "peer_client/peer_http.h"
#include "peer_client/post_text.h"

namespace velmaren {

namespace {

using peer_client::fits_in_header;
using peer_client::post_head;
using peer_client::source_line;

constexpr std::string_view kPairPath = peer_route::kPair;

// The peer whose keys seal the body: "deviceId" decides whenever it is present.
std::optional<std::string> key_owner(const json& body) {
  if (!body.is_object()) return std::nullopt;
  if (const auto id = body.find("deviceId"); id != body.end()) {
    // A deviceId that is not text gives no owner and does not fall back to targetDeviceId. For
    // {"deviceId": 5, "targetDeviceId": "b"} the body goes unsealed.
    if (id->is_string()) return id->get<std::string>();
    return std::nullopt;
  }
  if (const auto target = body.find("targetDeviceId"); target != body.end() && target->is_string()) {
    return target->get<std::string>();
  }
  return std::nullopt;
}

struct OutgoingBody {
  std::string body;
  std::string sealed_lines;  // the E2eHeaderSet lines, or empty
};

// Under the database lock: seals the JSON text when encryption is on and the peer has keys.
Result<OutgoingBody> prepare_body(const db::Connection& connection, std::string_view path,
                                  const std::optional<std::string>& owner, std::string json_text) {
  OutgoingBody out{std::move(json_text), {}};
  // With no owner, or on the pair route, the JSON is sent as written with no extra header lines.
  if (!owner || path == kPairPath) return out;

  Result<std::optional<std::string>> enabled = db::get_setting(connection, crypto::protocol::kSettingE2eEnabled);
  if (!enabled) return Err(enabled.error());
  if (!enabled->has_value() || **enabled != "true") return out;

  Result<std::optional<crypto::SecretKey>> final_key = final_key_for(connection, *owner);
  if (!final_key) return Err(final_key.error());
  if (!final_key->has_value()) return out;

  Result<crypto::SealedJsonBody> sealed = crypto::seal_json_body(**final_key, out.body);
  // The plain JSON is wiped once sealing has run, whether or not sealing succeeded.
  crypto::wipe(out.body);
  if (!sealed) return Err(sealed.error());
  out.body = std::move(sealed->body);
  out.sealed_lines = sealed->headers.lines();
  return out;
}

}  // namespace

Result<json> post_json_to_peer(std::string_view ip, std::uint16_t port, std::string_view path, const json& body,
                               std::optional<std::string_view> source_device_id, AppState& state) {
  // This check comes before anything else, so a header-breaking id fails without touching the
  // database or the network.
  if (source_device_id && !fits_in_header(*source_device_id)) return Err(std::string(kInvalidHeaderValue));
  const std::optional<std::string> owner = key_owner(body);

  Result<OutgoingBody> outgoing = Err("");
  {
    // The lock lives only in this block, so it is released before the connection is opened.
    auto db = state.db.lock_checked();
    if (!db) return Err(db.error());
    outgoing = prepare_body(**db, path, owner, dump_json(body));
  }
  if (!outgoing) return Err(outgoing.error());

  std::string request = post_head(path, ip, port);
  request += source_line(source_device_id);
  request += outgoing->sealed_lines;
  // The length counts the body as it is sent, sealed or not.
  request += "Content-Length: " + std::to_string(outgoing->body.size()) + "\r\n\r\n";
  request += outgoing->body;
  return raw_http_request(ip, port, kSealedPostTimeoutMs, request);
}

}  // namespace velmaren

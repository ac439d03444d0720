#include "http_server/f2f_routes.h"

#include "http_server/awaited_answer.h"
#include "state/f2f_grants.h"
#include "protocol/peer_errors.h"
#include "http_server/request_helpers.h"
#include "http_server/request_ids.h"
#include "core/log.h"

namespace velmaren {

Result<json> answer_f2f_request(const AppHandle& app, const HttpRequest& request, const PeerRouteEnv& env) {
  AppState& state = app.state();
  // Only the mode is tested here: a request that waits while the mode goes off still gets its
  // grant, and the grant's first use is then refused because the mode is off.
  if (!state.f2f_active.load()) {
    return error_body(PeerErrorCode::kRouteNotFound, "Face-to-face transfer is not active");
  }
  Result<json> body = parse_request_json(request.body);
  // The parser's text quotes the request and is logged when the connection is dropped.
  if (!body) return Err(strip_control_chars(body.error()));
  const json device = asking_device(*body);
  if (!device.is_object()) return error_body(PeerErrorCode::kProtoBadRequest, "invalid device info");

  std::string device_id = "unknown";
  if (auto id = device.find("id"); id != device.end() && id->is_string()) device_id = id->get<std::string>();

  const std::optional<json> answer =
      ask_user(app, env, "f2f-request-received", "f2f-response-", next_f2f_request_id(), device);
  if (!answer) return error_body(PeerErrorCode::kTransferDeclined, "Timeout waiting for user confirmation");
  if (!answer_flag(*answer, "accepted")) {
    return error_body(PeerErrorCode::kTransferDeclined, "User declined transfer request");
  }

  const std::string token = make_f2f_token(now_millis());
  const std::int64_t expires_at = static_cast<std::int64_t>(now_millis()) + kF2fGrantLifetimeMs;
  register_f2f_grant(state, token, device_id, request.remote_ip, expires_at);

  json authorized = json::object();
  authorized["device"] = device;
  authorized["token"] = token;
  (void)app.emit("f2f-peer-authorized", authorized);

  json data = json::object();
  data["device"] = own_device_information(app);
  data["expiresAt"] = expires_at;
  data["token"] = token;
  json reply = json::object();
  reply["data"] = std::move(data);
  reply["success"] = true;
  return reply;
}

Result<json> handle_f2f_request(const RouteContext& ctx, const HttpRequest& request) {
  return answer_f2f_request(ctx.app, request, installed_peer_route_env());
}

}  // namespace velmaren

// The route table of the peer API and the simple routes answered here.
//
// To add a route's handler: include its header below and replace `handle_route_not_found` on
// its line by the handler; the variant takes any of the three handler kinds of route.h.
#include <cstdio>
#include <exception>

#include "host/lan_address.h"
#include "protocol/peer_routes.h"
#include "state/device_info.h"
#include "http_server/f2f_routes.h"
#include "http_server/identity_routes.h"
#include "http_server/limits.h"
#include "http_server/message_routes.h"
#include "http_server/pairing_routes.h"
#include "protocol/peer_errors.h"
#include "http_server/request_helpers.h"
#include "http_server/responses.h"
#include "http_server/router.h"
#include "http_server/share_routes.h"
#include "http_server/upload_routes.h"

namespace velmaren {

const std::vector<Route>& peer_routes() {
  using M = PathMatch;
  // Matched top to bottom, first match serves. Only "GET" and "POST" are routed; the query is
  // never part of the path. The /s/ exact paths come before the share-page prefix, so that
  // "/s/icon" is not a share code.
  static const std::vector<Route> routes = {
      {"GET", M::kPrefix, "/s/dl/", handle_share_download},  // the token is the rest of the path
      {"GET", M::kExact, "/s/info", handle_share_info},
      {"GET", M::kExact, "/s/submit", handle_share_submit},
      {"GET", M::kExact, "/s/approval-check", handle_share_approval_check},
      {"GET", M::kExact, "/s/icon", handle_route_not_found},
      {"GET", M::kPrefix, "/s/", serve_share_page},  // the code after "/s/", possibly empty
      {"GET", M::kExact, "/s", handle_share_query_page},  // the code in the query
      {"GET", M::kExact, "/", handle_status_page},  // plain-text status page
      {"GET", M::kExact, peer_route::kInfo, handle_device_info},  // 404 while stealth mode is on
      {"GET", M::kExact, peer_route::kHeartbeat, handle_heartbeat},
      {"GET", M::kExact, peer_route::kFileOffset, handle_file_offset},
      {"POST", M::kExact, peer_route::kAuth, handle_auth_challenge},
      {"POST", M::kExact, peer_route::kPair, handle_pair_request},
      {"POST", M::kExact, peer_route::kF2fRequest, handle_f2f_request},
      {"POST", M::kExact, peer_route::kMessages, handle_message},
      {"POST", M::kExact, peer_route::kClipboard, handle_clipboard_text},
      {"POST", M::kExact, peer_route::kFileChunk, handle_file_chunk},
      {"POST", M::kExact, peer_route::kFileFinish, handle_file_finish},
      {"POST", M::kExact, peer_route::kFileCancel, handle_file_cancel},
      {"POST", M::kExact, peer_route::kFileUpload, handle_legacy_upload},  // refused
  };
  return routes;
}

namespace {

bool matches(const Route& route, const HttpRequest& request) {
  if (route.method != request.method) return false;
  if (route.match == PathMatch::kExact) return request.path == route.path;
  return request.path.starts_with(route.path);
}

RouteOutcome run(const Route& route, const RouteContext& ctx, const HttpRequest& request) {
  struct Visitor {
    const RouteContext& ctx;
    const HttpRequest& request;
    RouteOutcome operator()(JsonHandler handler) const {
      Result<json> value = handler(ctx, request);
      if (!value) return RouteOutcome::fail(value.error());
      return RouteOutcome::respond(write_json_response(200, std::move(value).value()));
    }
    RouteOutcome operator()(ResponseHandler handler) const {
      Result<std::string> bytes = handler(ctx, request);
      if (!bytes) return RouteOutcome::fail(bytes.error());
      return RouteOutcome::respond(std::move(bytes).value());
    }
    RouteOutcome operator()(SelfAnsweringHandler handler) const {
      Status status = handler(ctx, request);
      if (!status) return RouteOutcome::fail(status.error());
      return RouteOutcome::done();
    }
  };
  return std::visit(Visitor{ctx, request}, route.handler);
}

}  // namespace

RouteOutcome route_request(const RouteContext& ctx, const HttpRequest& request) {
  try {
    for (const Route& route : peer_routes()) {
      if (matches(route, request)) return run(route, ctx, request);
    }
    return RouteOutcome::respond(write_json_response(404, error_body(PeerErrorCode::kRouteNotFound, "route not found")));
  } catch (const std::exception& e) {
    return RouteOutcome::fail(e.what());
  } catch (...) {
    return RouteOutcome::fail("unknown failure inside a route");
  }
}

Result<json> handle_route_not_found(const RouteContext&, const HttpRequest&) {
  return error_body(PeerErrorCode::kRouteNotFound, "route not found");
}

Result<json> handle_legacy_upload(const RouteContext&, const HttpRequest&) {
  return error_body(PeerErrorCode::kRouteNotFound, "legacy upload is not supported by pc-qelt");
}

Result<std::string> handle_status_page(const RouteContext&, const HttpRequest& request) {
  std::string host;
  if (auto value = query_param(request.headers, "host")) {
    host = *value;
  } else {
    host = get_local_ip() + ":" + std::to_string(kPeerPort);
  }
  return write_text_response(format_status_page(host, app_version()));
}

Result<json> handle_heartbeat(const RouteContext& ctx, const HttpRequest&) {
  json data = json::object();
  data["deviceId"] = own_device_id(ctx.app);
  data["deviceName"] = own_device_name(ctx.app);
  data["online"] = true;
  data["timestamp"] = now_millis();
  json reply = json::object();
  reply["data"] = std::move(data);
  reply["service"] = std::string(kServiceName);
  reply["success"] = true;
  return reply;
}

Result<json> handle_device_info(const RouteContext& ctx, const HttpRequest&) {
  if (is_stealth_mode(ctx.app)) {
    json hidden = json::object();
    hidden["code"] = "ROUTE_NOT_FOUND";
    hidden["msg"] = "Not Found";
    hidden["service"] = std::string(kServiceName);
    hidden["success"] = false;
    return hidden;
  }
  json info = build_device_info(ctx.app);
  auto data = info.find("data");
  if (data != info.end() && data->is_object()) remove_ips_member(*data);
  return info;
}

}  // namespace velmaren

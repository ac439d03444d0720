// The peer API's router: one table of every route (routes.cpp), matched in order.
#pragma once

#include <string_view>
#include <variant>
#include <vector>

#include "http_server/route.h"

namespace velmaren {

// How a table entry matches the path (the query is never part of it).
enum class PathMatch {
  kExact,   // the path equals `path`
  kPrefix,  // the path starts with `path`
};

struct Route {
  std::string_view method;  // "GET" or "POST", compared byte for byte
  PathMatch match;
  std::string_view path;
  std::variant<JsonHandler, ResponseHandler, SelfAnsweringHandler> handler;
};

// Every route of the peer API, in matching order; the first entry that matches serves.
const std::vector<Route>& peer_routes();

// Picks the route by method and path, runs it and turns its result into an outcome. Catches
// any exception of a handler as a failure. Unmatched requests get 404 "route not found".
RouteOutcome route_request(const RouteContext& ctx, const HttpRequest& request);

// The simple routes this layer answers itself.
Result<std::string> handle_status_page(const RouteContext& ctx, const HttpRequest& request);
Result<json> handle_heartbeat(const RouteContext& ctx, const HttpRequest& request);
Result<json> handle_device_info(const RouteContext& ctx, const HttpRequest& request);
Result<json> handle_legacy_upload(const RouteContext& ctx, const HttpRequest& request);
// Also the stand-in for a route whose handler is not built yet.
Result<json> handle_route_not_found(const RouteContext& ctx, const HttpRequest& request);

}  // namespace velmaren

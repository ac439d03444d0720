// What a route handler gets and gives back.
//
// A handler is a plain function of a RouteContext and the parsed request; it never reads the
// socket. There are three kinds, and the router turns each result into a RouteOutcome:
//   JsonHandler          Result<json>        -> write_json_response(200, value)
//   ResponseHandler      Result<std::string> -> those complete response bytes
//   SelfAnsweringHandler Status              -> the route wrote through ctx.connection and closed
// An Err text of any kind closes the connection without a reply and is logged as
// "[pc-qelt/http] request failed: <text>". Refusals ("AUTH_NOT_BOUND", ...) are answers, not
// failures: return them as error_body values or response bytes.
//
// Handlers run on their connection's thread and must not throw (the router still catches).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "state/app_state.h"
#include "core/result.h"
#include "core/unique_fd.h"
#include "http_server/http_request.h"

namespace velmaren {

// The log tag of the peer server's own lines, and the start of the standard-error line of a
// request that failed inside this computer.
inline constexpr std::string_view kServerLogTag = "pc-qelt/http";
inline constexpr std::string_view kRequestFailedLog = "request failed: ";

// The accepted socket of one request. Only self-answering routes (share page, file download)
// write to it; they close it when done.
class PeerConnection {
 public:
  // Runs just before the socket closes (the server stops tracking it there).
  using CloseHook = std::function<void(int fd)>;

  PeerConnection() = default;
  explicit PeerConnection(UniqueFd fd, CloseHook before_close = {})
      : fd_(std::move(fd)), before_close_(std::move(before_close)) {}
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;
  ~PeerConnection() { close(); }

  // Writes every byte (MSG_NOSIGNAL), or answers the system's error text.
  Status send_all(std::string_view bytes);
  // Shuts both directions down and closes; later calls do nothing.
  void close();
  bool is_open() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
  CloseHook before_close_;
};

struct RouteContext {
  AppHandle app;
  // The request's connection, for self-answering routes; null in handler tests without one.
  PeerConnection* connection = nullptr;

  // The managed state; reached through the handle (the setup installs it before the server).
  AppState& state() const { return app.state(); }

  // Work for the connection's thread after the reply is written and the socket closed (the
  // last one given wins). Without a listener (handler tests) it is dropped.
  void defer(std::function<void()> work) const { after_close = std::move(work); }
  mutable std::function<void()> after_close{};
};

class RouteOutcome {
 public:
  enum class Kind { kRespond, kDone, kFail };

  // Write these complete response bytes, then close.
  static RouteOutcome respond(std::string bytes) { return RouteOutcome(Kind::kRespond, std::move(bytes)); }
  // The route has written its response and closed the connection itself.
  static RouteOutcome done() { return RouteOutcome(Kind::kDone, {}); }
  // Close without a reply; the text is logged.
  static RouteOutcome fail(std::string text) { return RouteOutcome(Kind::kFail, std::move(text)); }

  Kind kind() const { return kind_; }
  // The response bytes (kRespond) or the failure text (kFail).
  const std::string& bytes() const { return payload_; }
  const std::string& failure() const { return payload_; }

 private:
  RouteOutcome(Kind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {}
  Kind kind_;
  std::string payload_;
};

using JsonHandler = Result<json> (*)(const RouteContext&, const HttpRequest&);
using ResponseHandler = Result<std::string> (*)(const RouteContext&, const HttpRequest&);
using SelfAnsweringHandler = Status (*)(const RouteContext&, const HttpRequest&);

}  // namespace velmaren

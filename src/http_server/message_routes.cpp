/*
 * Handles chat messages and clipboard texts sent by peers: each handler checks who sent the
 * request, opens its body through decrypt_request_body, rewrites the sender fields and emits one
 * event to the pages, answering {"success":true}. open_bound_body refuses a sender outside the
 * bound set before it looks at the plaintext policy, and either refusal is handed back as the
 * reply body rather than as an Err. The clipboard route first tries a face-to-face token; with a
 * valid one the body is parsed as plain JSON and skips both checks. A file announcement gets its
 * path, name and size only from this device's own completion record.
 */
#include "http_server/message_routes.h"

#include <atomic>

#include "core/json_fields.h"
#include "protocol/headers.h"
#include "state/f2f_grants.h"
#include "protocol/peer_errors.h"
#include "http_server/request_helpers.h"
#include "http_server/request_ids.h"
#include "core/log.h"
#include "http_server/sealed_body.h"
#include "http_server/transfer_storage.h"
#include "state/transfer_tables.h"

namespace velmaren {

namespace {

// Which route is opening its body: the two differ only in their log lines.
struct RouteWords {
  // unbound_line is logged followed by the sender id; plaintext_line is logged on its own.
  const char* unbound_line;
  const char* plaintext_line;
};

constexpr RouteWords kMessageWords{"Rejecting message from unbound device: ",
                                   "Rejecting plaintext message (insecure data not allowed)"};
constexpr RouteWords kClipboardWords{"Rejecting clipboard from unbound device: ",
                                     "Rejecting plaintext clipboard (insecure data not allowed)"};

// Refusal text for a plaintext body; the next constant is the sender name used when a message body
// gives none.
constexpr std::string_view kPlaintextRejected = "对方仅接收加密数据，请开启端对端加密后重试";
constexpr std::string_view kDefaultSenderName = "远程设备";

// The body of a bound sender, opened; or the refusal to answer.
struct Opened {
  // A body means the request was opened; refusal only matters when body is empty.
  std::optional<json> body;
  json refusal;
};

Opened open_bound_body(AppState& state, const HttpRequest& request, const RouteWords& words) {
  // A missing header becomes the empty id, which is_bound_device then judges like any other id.
  const std::string sender = header_value(request, peer_header::kSourceDeviceId.lower).value_or("");
  const bool sealed = is_sealed_request(request);
  // The bound check comes first, so an unbound sender of a plaintext body gets kAuthNotBound, not
  // the plaintext refusal.
  if (!is_bound_device(state, sender)) {
    log_failure("http", words.unbound_line, sender);
    return {std::nullopt, error_body(PeerErrorCode::kAuthNotBound, "Device is not bound")};
  }
  if (plaintext_rejected(state, sealed)) {
    log_failure("http", words.plaintext_line);
    return {std::nullopt, error_body(PeerErrorCode::kE2ePlaintextRejected, kPlaintextRejected)};
  }
  // A failure to open is still answered as a refusal body, not as an Err.
  Result<json> body = decrypt_request_body(state, request);
  if (!body) return {std::nullopt, open_failure_body(body.error())};
  return {std::move(body).value(), json()};
}

// The header when the request has it (even empty), else the body's text, else "remote".
std::string sender_id_of(const HttpRequest& request, const json& body) {
  // Example: a header present but empty gives "" even when the body has "sourceDeviceId"; only an
  // absent header falls through to the body.
  if (auto header = header_value(request, peer_header::kSourceDeviceId.lower)) return *header;
  if (auto member = text_member(body, "sourceDeviceId")) return *member;
  return "remote";
}

json success_reply() {
  json reply = json::object();
  reply["success"] = true;
  return reply;
}

// Completes a file announcement from this device's own completion record of the transfer.
void complete_file_announcement(const AppHandle& app, const std::string& sender, json& body) {
  // Only an object with type "file" and a text transferId is completed; any other body, or a
  // missing directory or record, leaves it as it is and the message is still emitted without
  // "filePath".
  const auto type = text_member(body, "type");
  const auto transfer_id = text_member(body, "transferId");
  if (!type || *type != "file" || !transfer_id) return;
  Result<std::string> dir = resolve_transfer_dir(app, sender);
  if (!dir) return;
  const TransferStatePaths paths = transfer_state_paths(*dir, *transfer_id);
  Result<json> record = read_json_file(paths.done_file.string());
  if (!record || !record->is_object()) return;
  // Each field is copied only when it has the expected type; the record's file name becomes
  // "content", and the size is copied only as an unsigned number.
  if (auto path = record->find("filePath"); path != record->end() && path->is_string()) {
    body["filePath"] = *path;
  }
  if (auto name = record->find("fileName"); name != record->end() && name->is_string()) {
    body["content"] = *name;
  }
  if (auto size = record->find("size"); size != record->end() && size->is_number_unsigned()) {
    body["fileSize"] = *size;
  }
}

std::string fallback_text_transfer_id() {
  // One counter for every connection thread, fed to next_unique_tick with the current millisecond
  // time.
  static std::atomic<std::uint64_t> last{0};
  return "text_recv_" + to_decimal(next_unique_tick(last, now_millis()));
}

}  // namespace

Result<json> handle_message(const RouteContext& ctx, const HttpRequest& request) {
  AppState& state = ctx.state();
  Opened opened = open_bound_body(state, request, kMessageWords);
  if (!opened.body) return opened.refusal;
  json body = std::move(*opened.body);

  const std::string sender = sender_id_of(request, body);
  // A body that is not an object is emitted unchanged, with no sender fields added.
  if (body.is_object()) {
    std::string name = text_member(body, "sourceDeviceName").value_or(std::string(kDefaultSenderName));
    body["sourceDeviceId"] = sender;
    body["sourceDeviceName"] = std::move(name);
    // A peer must never name a local path that the pages would later open or delete: the path
    // comes only from this device's own record of a finished transfer.
    body.erase("filePath");
    // Runs after the erase, so the only "filePath" that can reach the pages is the one read from
    // the completion record.
    complete_file_announcement(ctx.app, sender, body);
  }
  (void)ctx.app.emit("chat-message-received", body);
  return success_reply();
}

Result<json> handle_clipboard_text(const RouteContext& ctx, const HttpRequest& request) {
  AppState& state = ctx.state();
  const std::string token = header_value(request, peer_header::kF2fToken.lower).value_or("");
  // An empty token skips the grant check; otherwise the grant is judged on the token, the source
  // device header and the remote address.
  const bool granted =
      !token.empty() && check_f2f_token(state, token, header_value(request, peer_header::kSourceDeviceId.lower).value_or(""),
                                        request.remote_ip);
  json body;
  if (granted) {
    // A granted body is plain JSON, never decrypted and never checked against the bound set; a
    // parse failure answers a BAD_REQUEST body.
    Result<json> parsed = parse_request_json(request.body);
    if (!parsed) return error_body("BAD_REQUEST", parsed.error());
    body = std::move(parsed).value();
  } else {
    Opened opened = open_bound_body(state, request, kClipboardWords);
    if (!opened.body) return opened.refusal;
    body = std::move(*opened.body);
  }

  // Missing or non-text content becomes the empty string.
  const std::string content = text_member(body, "content").value_or("");
  const std::string sender = sender_id_of(request, body);
  std::string transfer_id;
  // Transfer id precedence: the request-id header (even empty), then the body's "requestId", then
  // a generated "text_recv_" id.
  if (auto header = header_value(request, peer_header::kRequestId.lower)) {
    transfer_id = *header;
  } else if (auto member = text_member(body, "requestId")) {
    transfer_id = *member;
  } else {
    transfer_id = fallback_text_transfer_id();
  }
  bool direct = false;
  if (body.is_object()) {
    // Only a real boolean counts: "isDirectSend":"true" leaves direct false.
    if (auto it = body.find("isDirectSend"); it != body.end() && it->is_boolean()) direct = it->get<bool>();
  }

  json payload = json::object();
  payload["content"] = content;
  payload["sourceDeviceId"] = sender;
  payload["timestamp"] = now_millis();
  payload["transferId"] = transfer_id;
  // Granted texts go out as f2f-text-received with "id" equal to the transfer id; all others as
  // received-text-transfer carrying "isDirectSend".
  if (granted) {
    payload["id"] = transfer_id;
    payload["isF2f"] = true;
    (void)ctx.app.emit("f2f-text-received", payload);
  } else {
    payload["isDirectSend"] = direct;
    (void)ctx.app.emit("received-text-transfer", payload);
  }
  return success_reply();
}

}  // namespace velmaren

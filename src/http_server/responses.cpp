/*
 * Builds complete HTTP/1.1 response bytes: one shared head builder writes the status line and
 * headers, and the JSON writer first lets a failure body choose the status.
 */
#include "http_server/responses.h"

#include "protocol/peer_errors.h"

namespace velmaren {

namespace {

std::uint16_t choose_status(std::uint16_t proposed, const json& value) {
  if (!value.is_object()) return proposed;
  const auto success = value.find("success");
  // Only an explicit boolean false changes the status; a missing, non-boolean or true "success"
  // keeps the proposal.
  if (success == value.end() || !success->is_boolean() || success->get<bool>()) return proposed;
  const auto code = value.find("code");
  if (code != value.end() && code->is_string()) {
    // An unknown code maps to 400, whatever status was proposed.
    return peer_error_status(code->get_ref<const std::string&>()).value_or(400);
  }
  // Example: {"success":false} proposed as 200 answers 400, while the same body proposed as 404
  // stays 404.
  return proposed == 200 ? 400 : proposed;
}

std::string response_head(std::uint16_t status, std::string_view content_type, std::size_t length,
                          bool no_store) {
  std::string head;
  head.reserve(160);
  head += "HTTP/1.1 ";
  head += std::to_string(status);
  head += ' ';
  head += reason_phrase(status);
  head += "\r\nContent-Type: ";
  head += content_type;
  head += "\r\nContent-Length: ";
  head += std::to_string(length);
  if (no_store) head += "\r\nCache-Control: no-store";
  head += "\r\nConnection: close\r\n\r\n";
  return head;
}

}  // namespace

std::string write_json_response(std::uint16_t status, json value) {
  // The status is chosen from the value before dumping, so the fallback body below still carries
  // that status.
  const std::uint16_t chosen = choose_status(status, value);
  std::string body;
  try {
    body = dump_json(value);
  } catch (...) {
    body = R"({"success":false})";
  }
  std::string response = response_head(chosen, "application/json; charset=utf-8", body.size(), false);
  response += body;
  return response;
}

std::string write_text_response(std::string_view text) {
  std::string response = response_head(200, "text/plain; charset=utf-8", text.size(), true);
  response += text;
  return response;
}

std::string format_status_page(std::string_view host, std::string_view version) {
  std::string page = "\xE2\x9C\x85 Velmaren server is running at http://";
  page += host;
  page += "\nVersion: ";
  page += version;
  page += '\n';
  return page;
}

}  // namespace velmaren

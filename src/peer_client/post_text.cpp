/*
 * Builds the head shared by the peer JSON posts: a new request id for each call, the fixed POST
 * lines with Host and X-Request-Id, and an optional source-device line. Callers then append their
 * own lines, the Content-Length line and the body.
 */
#include "peer_client/post_text.h"

#include <atomic>

#include "core/helpers.h"
#include "core/unique_ids.h"
#include "peer_client/sealed_post.h"
#include "protocol/headers.h"

namespace velmaren {

std::string next_post_request_id() {
  // The counter is static and atomic, so every thread of the process draws its ids from one
  // sequence.
  static std::atomic<std::uint64_t> last{0};
  return "req-" + std::to_string(next_unique_tick(last, now_millis()));
}

namespace peer_client {

bool fits_in_header(std::string_view value) {
  // Giving the view an explicit length of 3 keeps the NUL among the searched characters; a view
  // built from the literal alone would stop at that NUL.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// The head both posts share up to the request id; the caller appends its own lines and the
// Content-Length line.
std::string post_head(std::string_view path, std::string_view ip, std::uint16_t port) {
  std::string head;
  head.append("POST ").append(path).append(" HTTP/1.1\r\n");
  head.append("Host: ").append(ip).append(":").append(std::to_string(port)).append("\r\n");
  head.append("Connection: close\r\nContent-Type: application/json\r\nAccept: application/json\r\n");
  head.append(peer_header::kRequestId.wire).append(": ").append(next_post_request_id()).append("\r\n");
  return head;
}

// Callers run fits_in_header on the id first, as post_json_to_peer does; this line only formats
// it.
std::string source_line(std::optional<std::string_view> source_device_id) {
  if (!source_device_id) return {};
  return std::string(peer_header::kSourceDeviceId.wire) + ": " + std::string(*source_device_id) + "\r\n";
}

}  // namespace peer_client

}  // namespace velmaren

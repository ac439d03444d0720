/*
 * Builds a raw JSON POST with optional source-device, f2f-token and transfer-id header lines and
 * sends it through raw_http_request, which returns the parsed reply.
 */
#include "core/helpers.h"
#include "peer_client/peer_http.h"
#include "peer_client/post_text.h"
#include "peer_client/sealed_post.h"
#include "protocol/headers.h"

namespace velmaren {

using peer_client::fits_in_header;
using peer_client::post_head;
using peer_client::source_line;

Result<json> post_json_f2f(std::string_view ip, std::uint16_t port, std::string_view path, const json& body,
                           std::optional<std::string_view> source_device_id, std::string_view f2f_token,
                           std::optional<std::string_view> transfer_id, std::uint64_t timeout_ms) {
  // Every header value is checked with fits_in_header before any request text is built, so a
  // refused value sends nothing.
  if ((source_device_id && !fits_in_header(*source_device_id)) || !fits_in_header(f2f_token) ||
      (transfer_id && !fits_in_header(*transfer_id))) {
    return Err(std::string(kInvalidHeaderValue));
  }
  const std::string text = dump_json(body);
  std::string request = post_head(path, ip, port);
  request += source_line(source_device_id);
  // An empty token adds no header line.
  if (!f2f_token.empty()) request.append(peer_header::kF2fToken.wire).append(": ").append(f2f_token).append("\r\n");
  if (transfer_id) request.append(peer_header::kTransferId.wire).append(": ").append(*transfer_id).append("\r\n");
  // Content-Length counts the bytes of the dumped JSON text.
  request += "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n";
  request += text;
  return raw_http_request(ip, port, timeout_ms, request);
}

}  // namespace velmaren

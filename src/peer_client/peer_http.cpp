#include "peer_client/peer_http.h"

#include "core/text.h"
#include "peer_client/one_shot_reader.h"
#include "peer_client/reply_parser.h"
#include "peer_client/socket_io.h"

namespace velmaren {

namespace peer_client {

Result<json> read_one_shot_reply(int fd, Deadline deadline) {
  ReplyParser parser(ReplyDialect::kOneShot);
  if (Status read = read_reply(fd, parser, kOneShotReadStep, deadline); !read) return Err(read.error());
  Result<json> value = parse_json_body(parser.body());
  if (value) return value;
  const std::uint16_t status = parser.status();
  if (status >= 200 && status <= 299) return Err("invalid json response: " + value.error());
  return Err("http status " + std::to_string(status));
}

}  // namespace peer_client

Result<json> raw_http_request(std::string_view ip, std::uint16_t port, std::uint64_t timeout_ms,
                              std::string_view request) {
  Result<peer_client::SocketAddress> address = peer_client::parse_socket_address(ip, port);
  if (!address) return Err("invalid address: " + address.error());
  if (timeout_ms == 0) return Err("cannot connect with a zero timeout");
  // One deadline for the whole exchange: a peer that trickles its reply a byte at a time
  // cannot keep the caller (a scan's probe, the heartbeat) beyond the time it asked for.
  const peer_client::Deadline deadline = peer_client::deadline_after(timeout_ms);
  Result<UniqueFd> socket = peer_client::connect_before(*address, deadline);
  if (!socket) return Err(socket.error());
  if (Status sent = peer_client::send_all(socket->get(), request, deadline); !sent) return Err(sent.error());
  return peer_client::read_one_shot_reply(socket->get(), deadline);
  // The socket closes as it goes out of scope, on every path.
}

std::string peer_get_request_text(std::string_view ip, std::uint16_t port, std::string_view path) {
  std::string text = "GET ";
  text += path;
  text += " HTTP/1.1\r\nHost: ";
  text += ip;
  text += ":" + std::to_string(port);
  text += "\r\nConnection: close\r\nAccept: application/json\r\n\r\n";
  return text;
}

Result<json> peer_get_json(std::string_view ip, std::uint16_t port, std::string_view path,
                           std::uint64_t timeout_ms) {
  return raw_http_request(ip, port, timeout_ms, peer_get_request_text(ip, port, path));
}

void release_json_value(Result<json> result) {
  // Taken by value: the text or the JSON tree goes when this returns.
  (void)result;
}

json ipc_arg_array(const json& args, std::size_t index) {
  if (!args.is_array() || index >= args.size() || !args[index].is_array()) return json::array();
  return args[index];
}

}  // namespace velmaren

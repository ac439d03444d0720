#include "peer_client/peer_http.h"

#include <cstring>
#include <optional>

#include "core/text.h"
#include "peer_client/one_shot_reader.h"
#include "peer_client/reply_text.h"
#include "peer_client/socket_io.h"

namespace velmaren {

namespace {

using peer_client::ascii_lower;
using peer_client::kMaxHeaderBlockBytes;
using peer_client::kMaxReplyBodyBytes;
using peer_client::kOneShotReadStep;
using peer_client::receive_some;

constexpr std::string_view kChunkedMarker = "transfer-encoding: chunked";
constexpr std::string_view kLastChunk = "0\r\n\r\n";

// The first line that has a colon and whose name is Content-Length (any case) decides; a value
// that is not a number there means the reply has no length.
std::optional<std::uint64_t> content_length_of(std::string_view head) {
  for (const std::string_view line : peer_client::split_header_lines(head)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (ascii_lower(peer_client::trim_text(line.substr(0, colon))) != "content-length") continue;
    std::uint64_t value = 0;
    if (!peer_client::parse_unsigned_decimal(peer_client::trim_text(line.substr(colon + 1)), value)) {
      return std::nullopt;
    }
    return value;
  }
  return std::nullopt;
}

// Parses a chunk-size field the way an unsigned 64-bit hexadecimal conversion reports it.
Result<std::uint64_t> parse_chunk_size(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty()) return Err("invalid digit found in string");
  }
  if (text.empty()) return Err("cannot parse integer from empty string");
  std::uint64_t value = 0;
  for (const char c : text) {
    std::uint64_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint64_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint64_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint64_t>(c - 'A' + 10);
    } else {
      return Err("invalid digit found in string");
    }
    if (value > (UINT64_MAX >> 4)) return Err("number too large to fit in target type");
    value = (value << 4) | digit;
  }
  return value;
}

}  // namespace

Result<std::string> decode_chunked_body(std::string_view framed) {
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    if (framed.size() - pos < 2) return Err("invalid chunked body");
    const std::size_t line_end = framed.find("\r\n", pos);
    if (line_end == std::string_view::npos) return Err("invalid chunked body");
    const std::string line = to_utf8_lossy(framed.substr(pos, line_end - pos));
    const std::string_view size_field = std::string_view(line).substr(0, line.find(';'));
    Result<std::uint64_t> size = parse_chunk_size(peer_client::trim_text(size_field));
    if (!size) return Err("invalid chunk size: " + size.error());
    if (*size == 0) return out;
    const std::size_t data_start = line_end + 2;
    if (*size > framed.size() - data_start) return Err("truncated chunked body");
    out.append(framed.substr(data_start, static_cast<std::size_t>(*size)));
    // The two bytes after the data close the chunk; their values are not examined.
    pos = data_start + static_cast<std::size_t>(*size) + 2;
    if (pos > framed.size()) return Err("invalid chunked body");
  }
}

namespace peer_client {

Result<json> read_one_shot_reply(int fd) {
  std::string buffer;
  char step[kOneShotReadStep];
  std::size_t header_end = std::string::npos;
  for (;;) {
    Result<std::size_t> got = receive_some(fd, step, sizeof step);
    if (!got) return Err(got.error());
    if (*got == 0) return Err("connection closed before response headers");
    const std::size_t searched = buffer.size();
    buffer.append(step, *got);
    header_end = find_header_end(buffer, searched);
    if (header_end != std::string::npos) break;
    if (buffer.size() > kMaxHeaderBlockBytes) return Err("response headers too large");
  }

  const std::string head = to_utf8_lossy(std::string_view(buffer).substr(0, header_end));
  const std::vector<std::string_view> lines = split_header_lines(head);
  const std::uint16_t status = parse_status_code(lines.front());
  const std::optional<std::uint64_t> length = content_length_of(head);
  const bool chunked = ascii_lower(head).find(kChunkedMarker) != std::string::npos;
  std::string body = buffer.substr(header_end + 4);
  buffer.clear();

  if (length) {
    if (*length > kMaxReplyBodyBytes) return Err("response body too large");
    while (body.size() < *length) {
      Result<std::size_t> got = receive_some(fd, step, sizeof step);
      if (!got) return Err(got.error());
      if (*got == 0) break;  // a short body is parsed as it came
      body.append(step, *got);
    }
    if (body.size() > *length) body.resize(static_cast<std::size_t>(*length));
  } else if (chunked) {
    // Only the bytes a receive added (and the four before them) can complete the last chunk.
    std::size_t searched = 0;
    while (body.find(kLastChunk, searched) == std::string::npos) {
      if (body.size() > kMaxReplyBodyBytes) return Err("response body too large");
      searched = body.size() >= kLastChunk.size() - 1 ? body.size() - (kLastChunk.size() - 1) : 0;
      Result<std::size_t> got = receive_some(fd, step, sizeof step);
      if (!got) return Err(got.error());
      if (*got == 0) break;
      body.append(step, *got);
    }
  } else {
    for (;;) {
      if (body.size() > kMaxReplyBodyBytes) return Err("response body too large");
      Result<std::size_t> got = receive_some(fd, step, sizeof step);
      if (!got || *got == 0) break;  // without a length, the peer's close (or a failure) ends it
      body.append(step, *got);
    }
  }
  if (body.size() > kMaxReplyBodyBytes) return Err("response body too large");

  if (chunked) {
    Result<std::string> decoded = decode_chunked_body(body);
    if (!decoded) return Err(decoded.error());
    body = std::move(decoded.value());
  }

  Result<json> value = parse_json_body(body);
  if (value) return value;
  if (status >= 200 && status <= 299) return Err("invalid json response: " + value.error());
  return Err("http status " + std::to_string(status));
}

}  // namespace peer_client

Result<json> raw_http_request(std::string_view ip, std::uint16_t port, std::uint64_t timeout_ms,
                              std::string_view request) {
  Result<peer_client::SocketAddress> address = peer_client::parse_socket_address(ip, port);
  if (!address) return Err("invalid address: " + address.error());
  Result<UniqueFd> socket = peer_client::connect_with_timeout(*address, timeout_ms);
  if (!socket) return Err(socket.error());
  peer_client::set_io_timeouts(socket->get(), timeout_ms);
  if (Status sent = peer_client::send_all(socket->get(), request); !sent) return Err(sent.error());
  return peer_client::read_one_shot_reply(socket->get());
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

#include "peer_client/upload_http.h"

#include <map>

#include "core/text.h"
#include "peer_client/peer_http.h"
#include "peer_client/reply_text.h"
#include "peer_client/socket_io.h"

namespace velmaren {

namespace {

using peer_client::kMaxHeaderBlockBytes;
using peer_client::kMaxReplyBodyBytes;
using peer_client::receive_some;

constexpr std::string_view kLastChunk = "0\r\n\r\n";

}  // namespace

Result<UploadHttpReply> read_http_response(int fd) {
  std::string buffer;
  char step[kUploadReadStep];
  std::size_t header_end = std::string::npos;
  for (;;) {
    Result<std::size_t> got = receive_some(fd, step, sizeof step);
    if (!got) return Err(got.error());
    if (*got == 0) return Err("connection closed before headers");
    const std::size_t searched = buffer.size();
    buffer.append(step, *got);
    header_end = peer_client::find_header_end(buffer, searched);
    if (header_end != std::string::npos) break;
    if (buffer.size() > kMaxHeaderBlockBytes) return Err("headers too large");
  }

  const std::string head = to_utf8_lossy(std::string_view(buffer).substr(0, header_end));
  const std::vector<std::string_view> lines = peer_client::split_header_lines(head);
  UploadHttpReply reply;
  reply.status = peer_client::parse_status_code(lines.front());

  // A later line with the same name replaces an earlier one.
  std::map<std::string, std::string_view> fields;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    fields[peer_client::ascii_lower(peer_client::trim_text(lines[i].substr(0, colon)))] =
        peer_client::trim_text(lines[i].substr(colon + 1));
  }
  const auto coding = fields.find("transfer-encoding");
  const bool chunked =
      coding != fields.end() && peer_client::ascii_lower(coding->second).find("chunked") != std::string::npos;
  std::uint64_t length = 0;
  if (!chunked) {
    const auto declared = fields.find("content-length");
    if (declared == fields.end() || !peer_client::parse_unsigned_decimal(declared->second, length)) {
      length = 0;
    }
  }

  std::string body = buffer.substr(header_end + 4);
  buffer.clear();
  if (length > kMaxReplyBodyBytes) return Err("body too large");

  if (chunked) {
    std::size_t searched = 0;
    while (body.find(kLastChunk, searched) == std::string::npos) {
      if (body.size() > kMaxReplyBodyBytes) return Err("body too large");
      searched = body.size() >= kLastChunk.size() - 1 ? body.size() - (kLastChunk.size() - 1) : 0;
      Result<std::size_t> got = receive_some(fd, step, sizeof step);
      if (!got) return Err(got.error());
      if (*got == 0) break;
      body.append(step, *got);
    }
    if (body.size() > kMaxReplyBodyBytes) return Err("body too large");
    Result<std::string> decoded = decode_chunked_body(body);
    if (!decoded) return Err(decoded.error());
    reply.body = std::move(decoded.value());
    return reply;
  }

  if (length > 0) {
    while (body.size() < length) {
      Result<std::size_t> got = receive_some(fd, step, sizeof step);
      if (!got) return Err(got.error());
      if (*got == 0) break;  // a peer that closes early leaves what arrived
      body.append(step, *got);
    }
    if (body.size() > length) body.resize(static_cast<std::size_t>(length));
  } else {
    // No usable length: the peer's close ends the body, and so does a failed receive.
    for (;;) {
      if (body.size() > kMaxReplyBodyBytes) return Err("body too large");
      Result<std::size_t> got = receive_some(fd, step, sizeof step);
      if (!got || *got == 0) break;
      body.append(step, *got);
    }
    if (body.size() > kMaxReplyBodyBytes) return Err("body too large");
  }
  reply.body = std::move(body);
  return reply;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                            byte == '~';
    if (unreserved) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
  return out;
}

}  // namespace velmaren

/*
 * Reads one upload reply and percent-encodes text for request paths and headers.
 * read_http_response drives a ReplyParser in the upload dialect over the socket and returns its
 * status and body.
 */
#include "peer_client/upload_http.h"

#include "peer_client/reply_parser.h"
#include "peer_client/socket_io.h"

namespace velmaren {

Result<UploadHttpReply> read_http_response(int fd) {
  peer_client::ReplyParser parser(peer_client::ReplyDialect::kUpload);
  if (Status read = peer_client::read_reply(fd, parser, kUploadReadStep); !read) return Err(read.error());
  return UploadHttpReply{parser.status(), std::move(parser.body())};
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
      // High nibble first, then the low one: a space (0x20) becomes "%20" and the byte 0xC3
      // becomes "%C3".
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
  return out;
}

}  // namespace velmaren

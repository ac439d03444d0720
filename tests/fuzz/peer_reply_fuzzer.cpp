// Drives the two peer-client reply readers and the chunked decoder over arbitrary bytes. The
// first byte chooses how the rest is cut into receives. Nothing may crash, and what comes out
// must stay within what went in and within the readers' limits.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "peer_client/one_shot_reader.h"
#include "peer_client/peer_http.h"
#include "peer_client/upload_http.h"

namespace {

// A packet socket pair keeps each piece a receive of its own; pieces stay under both readers'
// receive sizes so that none is cut.
bool feed(int fd, std::string_view bytes, std::size_t step) {
  while (!bytes.empty()) {
    const std::size_t size = std::min(step, bytes.size());
    // Never block: a full queue skips the input rather than hanging the run.
    if (::send(fd, bytes.data(), size, MSG_NOSIGNAL | MSG_DONTWAIT) != static_cast<ssize_t>(size)) return false;
    bytes.remove_prefix(size);
  }
  return true;
}

template <class Read>
void through_socket(std::string_view bytes, std::size_t step, Read read) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
  const int sndbuf = 1 << 20;
  ::setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
  const bool fed = feed(pair[1], bytes, step);
  ::close(pair[1]);
  if (fed) read(pair[0]);
  ::close(pair[0]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // At most about 128 pieces, so that the socket's queue holds them all.
  const std::size_t step = std::max<std::size_t>(1 + data[0] % 64, size / 128 + 1);
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  const velmaren::Result<std::string> decoded = velmaren::decode_chunked_body(bytes);
  if (decoded.ok() && decoded->size() > bytes.size()) std::abort();

  through_socket(bytes, step, [](int fd) { (void)velmaren::peer_client::read_one_shot_reply(fd); });
  through_socket(bytes, step, [&](int fd) {
    const velmaren::Result<velmaren::UploadHttpReply> reply = velmaren::read_http_response(fd);
    if (reply.ok() && reply->body.size() > bytes.size()) std::abort();
  });
  return 0;
}

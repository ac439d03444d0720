/*
 * Writes to and closes the accepted socket of one request.
 */
#include "http_server/route.h"

#include <sys/socket.h>

#include <cerrno>

namespace velmaren {

Status PeerConnection::send_all(std::string_view bytes) {
  if (!fd_.valid()) return Err("connection is closed");
  while (!bytes.empty()) {
    // send may take only part of the bytes, so the loop sends the rest; MSG_NOSIGNAL turns a
    // closed peer into an error instead of SIGPIPE.
    const ssize_t sent = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return Err(error_to_string(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return Status::success();
}

void PeerConnection::close() {
  if (!fd_.valid()) return;
  if (before_close_) before_close_(fd_.get());
  ::shutdown(fd_.get(), SHUT_RDWR);
  fd_.reset();
}

}  // namespace velmaren

// Plain blocking TCP for the peer clients: address literals, a connect that gives up after a
// timeout, per-operation timeouts or one deadline for a whole exchange, and complete writes. Both clients open one connection per
// request and close it after the reply, so nothing here is pooled or shared.
//
// Threading: no shared state; every function works on the descriptor it is given.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/unique_fd.h"

namespace velmaren::peer_client {

// What the address parser says of text that is not "ipv4:port" or "[ipv6]:port".
inline constexpr std::string_view kInvalidSocketAddress = "invalid socket address syntax";

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// Parses "{host}:{port}" as a socket address; no name is resolved. Fails with
// kInvalidSocketAddress.
Result<SocketAddress> parse_socket_address(std::string_view host, std::uint16_t port);

// The moment after which a call waits no longer. kNoDeadline leaves every wait to the
// socket's own time-outs (set_io_timeouts).
using Deadline = std::chrono::steady_clock::time_point;
inline constexpr Deadline kNoDeadline = Deadline::max();

// timeout_ms from now, capped far beyond any caller's value so that it cannot overflow.
Deadline deadline_after(std::uint64_t timeout_ms);

// A blocking, close-on-exec TCP socket connected to the address within timeout_ms. A zero
// timeout fails before any connection is attempted.
Result<UniqueFd> connect_with_timeout(const SocketAddress& address, std::uint64_t timeout_ms);
// The same, connected before the deadline or failed with the system's ETIMEDOUT text.
Result<UniqueFd> connect_before(const SocketAddress& address, Deadline deadline);

// SO_RCVTIMEO and SO_SNDTIMEO set to timeout_ms; failures are ignored by design.
void set_io_timeouts(int fd, std::uint64_t timeout_ms);

// Writes every byte (partial sends continued, interrupted sends retried, MSG_NOSIGNAL). With a
// deadline, a write still unfinished when it passes fails with the text of a send time-out.
Status send_all(int fd, std::string_view data, Deadline deadline = kNoDeadline);

// One recv of at most `capacity` bytes, retried on EINTR: the byte count (0 at end of stream)
// or the system's error text (a receive time-out included). With a deadline, no byte by then
// fails with the text of a receive time-out.
Result<std::size_t> receive_some(int fd, char* into, std::size_t capacity, Deadline deadline = kNoDeadline);

class ReplyParser;

// Receives pieces of at most `step` bytes into the parser until it is done or fails. A failed
// receive fails the reply with the system's text, except where the parser reads a body up to
// the close: there it ends the body. A deadline bounds the whole reply, however slowly its
// bytes come: passing it counts as a failed receive.
Status read_reply(int fd, ReplyParser& parser, std::size_t step, Deadline deadline = kNoDeadline);

// Unsigned decimal with an optional leading "+"; nothing for anything else or an overflow.
bool parse_unsigned_decimal(std::string_view text, std::uint64_t& out);

// Splits at the first CR LF CR LF, searching only the bytes that the last append could have
// completed. Returns its offset or npos.
std::size_t find_header_end(const std::string& buffer, std::size_t searched_before);

}  // namespace velmaren::peer_client

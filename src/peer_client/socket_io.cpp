/*
 * Wraps POSIX sockets for the peer clients. It parses numeric address literals, connects without
 * blocking and then switches the socket back to blocking, and sends or receives under either the
 * socket's own time-outs or one shared deadline. Every deadline-bound call first polls through
 * wait_ready and then calls send or recv with MSG_DONTWAIT, so it never waits past the deadline.
 * kNoDeadline skips the poll and leaves the waiting to SO_RCVTIMEO and SO_SNDTIMEO from
 * set_io_timeouts. read_reply feeds a ReplyParser with receive_some until the parser is done or
 * has failed.
 */
#include "peer_client/socket_io.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>

#include "core/helpers.h"
#include "peer_client/reply_parser.h"

namespace velmaren::peer_client {

namespace {

// The five-character limit keeps the value within 32 bits; the range check then refuses values
// such as "65536" or "99999".
bool parse_port(std::string_view text, std::uint16_t& port) {
  if (text.empty() || text.size() > 5) return false;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

// Splits milliseconds into seconds and microseconds, e.g. 1500 gives 1 s and 500000 µs. A zero
// timeout gives a zero timeval, which the socket options take as no time-out at all.
timeval to_timeval(std::uint64_t timeout_ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout_ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout_ms % 1000) * 1000);
  return tv;
}

// Waits until the socket is ready for `events` (or has an error or hang-up for the next call to
// report). Past the deadline: the text of `timeout_errno`. kNoDeadline does not wait at all.
Status wait_ready(int fd, short events, Deadline deadline, int timeout_errno) {
  if (deadline == kNoDeadline) return Status::success();
  for (;;) {
    // Rounds the time left up, so 0.3 ms left still polls for 1 ms instead of reporting a time-out
    // early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Err(error_to_string(timeout_errno));
    pollfd p{fd, events, 0};
    // poll takes an int, so a longer wait is clamped to INT_MAX and the loop polls again
    // afterwards.
    const int rc = ::poll(&p, 1, left.count() > INT_MAX ? INT_MAX : static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return Err(error_to_string(errno));
    // When rc is 0, poll timed out, and the loop's recomputed time left ends it. Any returned
    // event, including POLLERR or POLLHUP, counts as ready.
    if (rc > 0) return Status::success();
  }
}

}  // namespace

Result<SocketAddress> parse_socket_address(std::string_view host, std::uint16_t port) {
  // Joins host and port and splits at the last colon. An unbracketed IPv6 host such as "::1"
  // therefore stays "::1", which the IPv4 parse below refuses.
  const std::string text = std::string(host) + ":" + std::to_string(port);
  const std::size_t colon = text.rfind(':');
  const std::string_view ip = std::string_view(text).substr(0, colon);
  std::uint16_t parsed_port = 0;
  if (!parse_port(std::string_view(text).substr(colon + 1), parsed_port)) {
    return Err(std::string(kInvalidSocketAddress));
  }

  SocketAddress address;
  // Only the bracketed form is read as IPv6; the brackets are stripped before inet_pton.
  if (ip.size() >= 2 && ip.front() == '[' && ip.back() == ']') {
    const std::string inner(ip.substr(1, ip.size() - 2));
    sockaddr_in6 v6{};
    if (inet_pton(AF_INET6, inner.c_str(), &v6.sin6_addr) != 1) {
      return Err(std::string(kInvalidSocketAddress));
    }
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(parsed_port);
    std::memcpy(&address.storage, &v6, sizeof v6);
    address.length = sizeof v6;
    return address;
  }
  const std::string literal(ip);
  sockaddr_in v4{};
  // inet_pton takes exactly four decimal parts and no leading zeros, like the strict parser
  // peers expect; "localhost" or "10.1" are refused without any lookup.
  if (inet_pton(AF_INET, literal.c_str(), &v4.sin_addr) != 1) {
    return Err(std::string(kInvalidSocketAddress));
  }
  v4.sin_family = AF_INET;
  v4.sin_port = htons(parsed_port);
  std::memcpy(&address.storage, &v4, sizeof v4);
  address.length = sizeof v4;
  return address;
}

Deadline deadline_after(std::uint64_t timeout_ms) {
  // Far beyond any caller's value, and small enough that the deadline cannot overflow.
  constexpr std::uint64_t kLongestWaitMs = std::uint64_t{1} << 40;
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(std::min(timeout_ms, kLongestWaitMs));
}

Result<UniqueFd> connect_with_timeout(const SocketAddress& address, std::uint64_t timeout_ms) {
  // A zero timeout is refused here rather than being taken as no limit.
  if (timeout_ms == 0) return Err("cannot connect with a zero timeout");
  return connect_before(address, deadline_after(timeout_ms));
}

Result<UniqueFd> connect_before(const SocketAddress& address, Deadline deadline) {
  // The socket is non-blocking so that connect returns at once and the deadline governs the wait.
  UniqueFd fd(::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return Err(error_to_string(errno));

  int rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length);
  // EINTR is handled like EINPROGRESS: the attempt goes on in the kernel and is completed through
  // the poll below.
  if (rc != 0 && errno != EINPROGRESS && errno != EINTR) return Err(error_to_string(errno));
  if (rc != 0) {
    if (Status ready = wait_ready(fd.get(), POLLOUT, deadline, ETIMEDOUT); !ready) return Err(ready.error());
    int so_error = 0;
    socklen_t len = sizeof so_error;
    // Writability only says that the attempt ended; SO_ERROR tells whether it failed, e.g. with
    // ECONNREFUSED.
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) {
      return Err(error_to_string(errno));
    }
    if (so_error != 0) return Err(error_to_string(so_error));
  }

  const int flags = ::fcntl(fd.get(), F_GETFL);
  // The socket goes back to blocking, so calls without a deadline block up to the socket
  // time-outs, while deadline calls pass MSG_DONTWAIT.
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return Err(error_to_string(errno));
  }
  return fd;
}

void set_io_timeouts(int fd, std::uint64_t timeout_ms) {
  const timeval tv = to_timeval(timeout_ms);
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

Status send_all(int fd, std::string_view data, Deadline deadline) {
  // With a deadline no send may block: each waits for room first and takes what fits.
  const int flags = MSG_NOSIGNAL | (deadline == kNoDeadline ? 0 : MSG_DONTWAIT);
  while (!data.empty()) {
    if (Status ready = wait_ready(fd, POLLOUT, deadline, EAGAIN); !ready) return ready;
    const ssize_t sent = ::send(fd, data.data(), data.size(), flags);
    if (sent < 0) {
      if (errno == EINTR) continue;
      // poll may report room that send then lacks. With a deadline this is retried, and wait_ready
      // ends the loop once the deadline passes.
      if (errno == EAGAIN && deadline != kNoDeadline) continue;
      return Err(error_to_string(errno));
    }
    if (sent == 0) return Err("failed to write whole buffer");
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return Status::success();
}

Result<std::size_t> receive_some(int fd, char* into, std::size_t capacity, Deadline deadline) {
  const int flags = deadline == kNoDeadline ? 0 : MSG_DONTWAIT;
  for (;;) {
    if (Status ready = wait_ready(fd, POLLIN, deadline, EAGAIN); !ready) return Err(ready.error());
    const ssize_t got = ::recv(fd, into, capacity, flags);
    // 0 means the peer closed its side; read_reply turns that into parser.finish().
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    if (errno == EAGAIN && deadline != kNoDeadline) continue;
    return Err(error_to_string(errno));
  }
}

Status read_reply(int fd, ReplyParser& parser, std::size_t step, Deadline deadline) {
  // A single buffer of step bytes is reused for every piece.
  const std::unique_ptr<char[]> piece(new char[step]);
  for (;;) {
    const ReplyParser::State state = parser.state();
    if (state == ReplyParser::State::kDone) return Status::success();
    if (state == ReplyParser::State::kFailed) return Err(parser.error());
    Result<std::size_t> got = receive_some(fd, piece.get(), step, deadline);
    if (!got) {
      // Only a parser that reads its body up to the close accepts a failed receive, including a
      // passed deadline, as the body's end.
      if (!parser.ends_at_receive_error()) return Err(got.error());
      parser.finish();
    } else if (*got == 0) {
      parser.finish();
    } else {
      parser.feed(std::string_view(piece.get(), *got));
    }
  }
}

bool parse_unsigned_decimal(std::string_view text, std::uint64_t& out) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checks before multiplying: with value 1844674407370955161, digit 5 still fits (UINT64_MAX),
    // but digit 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  out = value;
  return true;
}

std::size_t find_header_end(const std::string& buffer, std::size_t searched_before) {
  // The terminator may straddle the previous end, so back up by three bytes.
  const std::size_t from = searched_before >= 3 ? searched_before - 3 : 0;
  return buffer.find("\r\n\r\n", from);
}

}  // namespace velmaren::peer_client

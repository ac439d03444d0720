/*
 * Implements the datagram endpoint on a POSIX UDP socket paired with an eventfd. bind creates and
 * binds the socket, then the eventfd; the constructor registers a stop callback that writes to the
 * eventfd, and receive polls both descriptors so a stop request wakes a blocked receive. The
 * remaining functions format and parse IPv4 socket addresses and error text.
 */
#include "discovery/udp_endpoint.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/helpers.h"
#include "host/lan_address.h"

namespace velmaren::discovery {

UdpEndpoint::UdpEndpoint(UniqueFd socket, UniqueFd wake, std::stop_token stop)
    : socket_(std::move(socket)),
      wake_(std::move(wake)),
      on_stop_(stop, std::function<void()>([fd = wake_.get()] {
                 const std::uint64_t one = 1;
                 [[maybe_unused]] const auto written = ::write(fd, &one, sizeof one);
               })) {}

UdpEndpoint::~UdpEndpoint() = default;

Result<std::unique_ptr<UdpEndpoint>> UdpEndpoint::bind(const std::string& address, std::uint16_t port,
                                                       std::stop_token stop) {
  const auto local = ipv4_endpoint(address, port);
  if (!local) return Err("invalid address: " + address);
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return Err(error_to_string(errno));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*local), sizeof *local) != 0) {
    return Err(error_to_string(errno));
  }
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.valid()) return Err(error_to_string(errno));
  return std::unique_ptr<UdpEndpoint>(new UdpEndpoint(std::move(fd), std::move(wake), std::move(stop)));
}

ReceiveOutcome UdpEndpoint::receive(std::size_t max_bytes) {
  ReceiveOutcome outcome;
  for (;;) {
    pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      outcome.kind = ReceiveOutcome::Kind::error;
      outcome.error = error_to_string(errno);
      return outcome;
    }
    // Stop is checked before the socket, so it wins over a waiting datagram; the eventfd is never
    // read, so it stays readable and every later receive returns stopped at once.
    if (fds[1].revents != 0) {
      outcome.kind = ReceiveOutcome::Kind::stopped;
      return outcome;
    }
    if (fds[0].revents == 0) continue;
    std::vector<char> buffer(max_bytes);
    socklen_t length = sizeof outcome.datagram.source;
    // MSG_DONTWAIT turns a datagram that vanished between poll and here into a retry rather than a
    // block; a datagram longer than max_bytes is cut to the buffer.
    const ssize_t got = ::recvfrom(socket_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&outcome.datagram.source), &length);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      outcome.kind = ReceiveOutcome::Kind::error;
      outcome.error = error_to_string(errno);
      return outcome;
    }
    outcome.kind = ReceiveOutcome::Kind::datagram;
    outcome.datagram.bytes.assign(buffer.data(), static_cast<std::size_t>(got));
    return outcome;
  }
}

Status UdpEndpoint::send_to(std::string_view bytes, const sockaddr_in& target) {
  ssize_t sent;
  do {
    sent = ::sendto(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&target), sizeof target);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return Err(os_error_detail(errno));
  return Status::success();
}

std::string address_text(const sockaddr_in& address) { return ipv4_text(ntohl(address.sin_addr.s_addr)); }

std::string endpoint_text(const sockaddr_in& address) {
  return address_text(address) + ":" + std::to_string(ntohs(address.sin_port));
}

std::optional<sockaddr_in> ipv4_endpoint(const std::string& ip, std::uint16_t port) {
  sockaddr_in out{};
  out.sin_family = AF_INET;
  out.sin_port = htons(port);
  if (::inet_pton(AF_INET, ip.c_str(), &out.sin_addr) != 1) return std::nullopt;
  return out;
}

std::string os_error_detail(int error_number) {
  char buffer[256];
  // The returned pointer is used rather than buffer, since the GNU strerror_r may return a static
  // string instead of filling buffer.
  const char* message = ::strerror_r(error_number, buffer, sizeof buffer);
  return "Os {\n    code: " + std::to_string(error_number) + ",\n    message: \"" + message + "\",\n}";
}

}  // namespace velmaren::discovery

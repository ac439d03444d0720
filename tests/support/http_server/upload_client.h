// A small sender for the upload tests and the receive benchmark: one request per connection
// over a real socket to 127.0.0.1, optionally from another loopback address.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/unique_fd.h"

namespace velmaren::testing {

struct WireReply {
  int status = 0;         // 0: the connection closed without a reply
  std::string body;
};

class UploadClient {
 public:
  explicit UploadClient(std::uint16_t port, std::string from = {}) : port_(port), from_(std::move(from)) {}

  // Connects (from `from` when given); an invalid descriptor on failure.
  UniqueFd connect_socket() const {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return fd;
    const int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (!from_.empty()) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      ::inet_pton(AF_INET, from_.c_str(), &local.sin_addr);
      if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return UniqueFd();
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port_);
    ::inet_pton(AF_INET, "127.0.0.1", &peer.sin_addr);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) return UniqueFd();
    return fd;
  }

  static std::string head(std::string_view method, std::string_view target,
                          const std::map<std::string, std::string>& headers, std::size_t body_size) {
    std::string out;
    out.reserve(1024);
    out.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    for (const auto& [name, value] : headers) out.append(name).append(": ").append(value).append("\r\n");
    out.append("Content-Length: ").append(std::to_string(body_size)).append("\r\nConnection: close\r\n\r\n");
    return out;
  }

  static bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads until the peer closes; status 0 when nothing (or no status line) came.
  static WireReply read_reply(int fd) {
    std::string data;
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      data.append(buffer, static_cast<std::size_t>(n));
    }
    WireReply reply;
    if (data.rfind("HTTP/1.1 ", 0) != 0 || data.size() < 12) return reply;
    reply.status = std::stoi(data.substr(9, 3));
    const auto end = data.find("\r\n\r\n");
    if (end != std::string::npos) reply.body = data.substr(end + 4);
    return reply;
  }

  WireReply request(std::string_view method, std::string_view target, const std::map<std::string, std::string>& headers,
                    std::string_view body) const {
    UniqueFd fd = connect_socket();
    if (!fd.valid()) return {};
    std::string bytes = head(method, target, headers, body.size());
    if (body.size() <= kOneSendBody) {
      // A small request leaves in one segment, as one receive on the other side.
      bytes.append(body);
      (void)send_all(fd.get(), bytes);
    } else if (send_all(fd.get(), bytes)) {
      // A large body goes on its own: joining it to the head would cost a copy of the chunk.
      (void)send_all(fd.get(), body);
    }
    return read_reply(fd.get());
  }

 private:
  static constexpr std::size_t kOneSendBody = 16 * 1024;
  std::uint16_t port_;
  std::string from_;
};

}  // namespace velmaren::testing

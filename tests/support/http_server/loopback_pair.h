// Two connected TCP sockets on 127.0.0.1, for tests that drive a route's writes directly, and a
// reader of a whole HTTP response from the client side.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/unique_fd.h"

namespace velmaren::testing {

struct LoopbackPair {
  UniqueFd server;  // the accepted side, as the listener would hand it to a route
  UniqueFd client;
};

inline LoopbackPair make_loopback_pair(int client_receive_buffer = 0) {
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), 1) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::abort();
  }
  LoopbackPair pair;
  pair.client = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (client_receive_buffer > 0) {
    ::setsockopt(pair.client.get(), SOL_SOCKET, SO_RCVBUF, &client_receive_buffer, sizeof client_receive_buffer);
  }
  if (::connect(pair.client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
  pair.server = UniqueFd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!pair.server.valid()) std::abort();
  return pair;
}

// Everything the peer sends until it closes.
inline std::string read_to_end(int fd) {
  std::string data;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    data.append(buffer, static_cast<std::size_t>(got));
  }
  return data;
}

// The head (up to the blank line) and the body of a raw response.
struct RawResponse {
  std::string head;
  std::string body;
  int status = 0;
  std::string header(const std::string& name) const {
    const std::string key = "\r\n" + name + ": ";
    const auto at = head.find(key);
    if (at == std::string::npos) return {};
    const auto start = at + key.size();
    return head.substr(start, head.find("\r\n", start) - start);
  }
};

inline RawResponse split_response(const std::string& raw) {
  RawResponse response;
  const auto end = raw.find("\r\n\r\n");
  if (end == std::string::npos) {
    response.head = raw;
    return response;
  }
  response.head = raw.substr(0, end + 2);
  response.body = raw.substr(end + 4);
  if (response.head.size() > 12) response.status = std::atoi(response.head.c_str() + 9);
  return response;
}

}  // namespace velmaren::testing

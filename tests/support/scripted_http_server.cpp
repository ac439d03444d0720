#include "support/scripted_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace velmaren::testing {

namespace {

// Lowercases a copy so the header matches in any case. Searching with the leading CR LF means it
// only matches at the start of a header line. 17 is the length of the search text, so strtoull
// starts just past the colon. Without the header this gives 0, and the request ends at the empty
// line.
std::size_t content_length_of(const std::string& head) {
  std::string lower = head;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::size_t at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  return static_cast<std::size_t>(std::strtoull(lower.c_str() + at + 17, nullptr, 10));
}

}  // namespace

std::string ScriptedConnection::read_head() {
  char buffer[4096];
  for (;;) {
    // Bytes past the empty line stay in pending_ for the next read on this connection.
    const std::size_t end = pending_.find("\r\n\r\n");
    if (end != std::string::npos) {
      std::string head = pending_.substr(0, end + 4);
      pending_.erase(0, end + 4);
      server_.record(head);
      return head;
    }
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    // On close or error the partial bytes are recorded and returned, possibly empty, and pending_
    // is left empty.
    if (got <= 0) {
      server_.record(pending_);
      return std::exchange(pending_, {});
    }
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
}

std::string ScriptedConnection::read_request() {
  char buffer[65536];
  for (;;) {
    const std::size_t end = pending_.find("\r\n\r\n");
    if (end != std::string::npos) {
      // For example, a 100-byte head naming Content-Length 20 waits until 120 bytes are buffered;
      // any surplus stays in pending_.
      const std::size_t total = end + 4 + content_length_of(pending_.substr(0, end + 4));
      if (pending_.size() >= total) {
        std::string request = pending_.substr(0, total);
        pending_.erase(0, total);
        server_.record(request);
        return request;
      }
    }
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    if (got <= 0) {
      server_.record(pending_);
      return std::exchange(pending_, {});
    }
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
}

std::string ScriptedConnection::read_to_end() {
  char buffer[65536];
  // Starts with bytes an earlier read left buffered, so none are lost.
  std::string all = std::exchange(pending_, {});
  for (;;) {
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    if (got <= 0) return all;
    all.append(buffer, static_cast<std::size_t>(got));
  }
}

void ScriptedConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL keeps a write to a closed peer from raising SIGPIPE.
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;  // the client went away; the script's checks say the rest
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

void ScriptedConnection::hold() { server_.wait_released(); }

// Only shuts the socket down, so the fd stays open until run() closes it after the script returns.
void ScriptedConnection::close() { ::shutdown(fd_, SHUT_RDWR); }

ScriptedHttpServer::ScriptedHttpServer(Script script) : script_(std::move(script)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) std::abort();
  const int on = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname then reads back.
  address.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
  if (::listen(listen_fd_, 64) != 0) std::abort();
  socklen_t length = sizeof address;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { run(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    released_ = true;
    // Shutting the current connection down makes a script blocked in recv return. released_ frees
    // hold(), and shutting the listener down makes accept4 fail so run() returns before the join.
    if (current_fd_ >= 0) ::shutdown(current_fd_, SHUT_RDWR);
  }
  changed_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  thread_.join();
  ::close(listen_fd_);
}

void ScriptedHttpServer::run() {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    {
      std::lock_guard lock(mutex_);
      // A connection accepted while stopping is closed without running the script.
      if (stopping_) {
        ::close(fd);
        return;
      }
      current_fd_ = fd;
      ++connections_;
    }
    changed_.notify_all();
    ScriptedConnection connection(*this, fd);
    script_(connection);
    {
      std::lock_guard lock(mutex_);
      current_fd_ = -1;
    }
    ::close(fd);
  }
}

void ScriptedHttpServer::record(std::string request) {
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
  }
  changed_.notify_all();
}

void ScriptedHttpServer::wait_released() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return released_; });
}

std::vector<std::string> ScriptedHttpServer::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool ScriptedHttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds deadline) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, deadline, [&] { return requests_.size() >= count; });
}

std::size_t ScriptedHttpServer::connections() {
  std::lock_guard lock(mutex_);
  return connections_;
}

void ScriptedHttpServer::release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  changed_.notify_all();
}

std::string ScriptedHttpServer::reply(std::string_view status_line, std::string_view headers,
                                      std::string_view body) {
  std::string out(status_line);
  out += "\r\n";
  out += headers;
  out += "\r\n";
  out += body;
  return out;
}

std::string ScriptedHttpServer::json_reply(int status, std::string_view body) {
  return reply("HTTP/1.1 " + std::to_string(status) + " X",
               "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                   "\r\nConnection: close\r\n",
               body);
}

ScriptedHttpServer::Script ScriptedHttpServer::answering(int status, std::string body) {
  return [status, body = std::move(body)](ScriptedConnection& connection) {
    connection.read_request();
    connection.send(json_reply(status, body));
  };
}

// The server is destroyed at the end of the block, so its port is returned with nothing left
// listening.
std::uint16_t ScriptedHttpServer::closed_port() {
  std::uint16_t port = 0;
  {
    ScriptedHttpServer server([](ScriptedConnection&) {});
    port = server.port();
  }
  return port;
}

}  // namespace velmaren::testing

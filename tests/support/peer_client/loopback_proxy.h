// A TCP relay on loopback between the sender and a real peer server, one request per
// connection: it counts the requests per route and can refuse chosen chunk posts, refuse the
// finish, or hold the finish's reply back, so that end-to-end tests stage a flaky or slow peer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmaren::testing {

class LoopbackProxy {
 public:
  // Each relay reads these under the mutex once its request head has arrived. set_faults therefore
  // affects only connections whose head is parsed afterwards.
  struct Faults {
    // Chunk index -> posts of it to answer with a 500 before letting one through.
    std::map<std::uint64_t, int> refuse_chunk;
    // Applies to every finish post while set, not only the first, unlike refuse_chunk's per-index
    // budget.
    bool refuse_finish = false;
    // Waited out after the whole upstream reply has been read and before it is sent on; zero or
    // less sends at once.
    std::chrono::milliseconds finish_reply_delay{0};
  };

  // Binding to port 0 lets the kernel pick a free port, which getsockname then reports. The
  // acceptor starts last, once listen_fd_ and port_ are set.
  explicit LoopbackProxy(std::uint16_t upstream_port) : upstream_port_(upstream_port) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listen_fd_, 64);
    socklen_t length = sizeof address;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  // Shutting down the listener makes the blocked accept4 fail, and stopping_, set beforehand,
  // turns that failure into an exit. The relay list is taken only after the acceptor has joined,
  // so no thread is added after the swap.
  ~LoopbackProxy() {
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    std::vector<std::thread> relays;
    {
      std::lock_guard lock(mutex_);
      relays.swap(relays_);
    }
    for (std::thread& relay : relays) relay.join();
    ::close(listen_fd_);
  }

  std::uint16_t port() const { return port_; }
  void set_faults(Faults faults) {
    std::lock_guard lock(mutex_);
    faults_ = std::move(faults);
  }
  // Requests seen per path (query cut off).
  int count(const std::string& path) {
    std::lock_guard lock(mutex_);
    return counts_[path];
  }
  void reset_counts() {
    std::lock_guard lock(mutex_);
    counts_.clear();
  }

 private:
  // Loops because send may write only part of the data, and stops without reporting on error or
  // zero. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
  static void send_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (sent <= 0) return;
      done += static_cast<std::size_t>(sent);
    }
  }

  // Failures before stopping_ is set are retried. Relay threads are joined only in the destructor,
  // so relays_ grows by one per connection.
  void accept_loop() {
    for (;;) {
      const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (stopping_) return;
        continue;
      }
      std::lock_guard lock(mutex_);
      relays_.emplace_back([this, client] { relay(client); });
    }
  }

  void relay(int client) {
    // Read the head to learn the route, then pump.
    std::string head;
    char buffer[65536];
    // Body bytes that arrive in the same reads stay in head and go upstream with it.
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) {
        ::close(client);
        return;
      }
      head.append(buffer, static_cast<std::size_t>(got));
    }
    // For "POST /api/v1/files/offset?id=7 HTTP/1.1", path is the text between the first two
    // spaces, cut at '?': "/api/v1/files/offset".
    const std::size_t space = head.find(' ');
    std::string path = head.substr(space + 1, head.find(' ', space + 1) - space - 1);
    path = path.substr(0, path.find('?'));
    std::uint64_t index = 0;
    // The header is matched case-sensitively anywhere in the head; 15 is the length of the prefix.
    // Without the header the index stays 0.
    if (const std::size_t at = head.find("X-Chunk-Index: "); at != std::string::npos) {
      index = std::stoull(head.substr(at + 15));
    }
    bool refuse = false;
    std::chrono::milliseconds delay{0};
    {
      std::lock_guard lock(mutex_);
      // Counted before the faults are looked at, so refused requests count too.
      ++counts_[path];
      if (path == "/api/v1/files/chunk") {
        auto found = faults_.refuse_chunk.find(index);
        // With refuse_chunk {3: 2}, the first two posts of chunk 3 get a 500 and the budget drops
        // to 0; the third post passes through.
        if (found != faults_.refuse_chunk.end() && found->second > 0) {
          --found->second;
          refuse = true;
        }
      }
      if (path == "/api/v1/files/finish") {
        refuse = faults_.refuse_finish;
        delay = faults_.finish_reply_delay;
      }
    }
    if (refuse) {
      // The body is left unread; the reply comes first, as a refusing server's would.
      send_all(client, "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
      ::shutdown(client, SHUT_WR);
      // Drains the client until it closes, so the close does not reset the connection while the
      // sender is still writing its body.
      while (::recv(client, buffer, sizeof buffer, 0) > 0) {
      }
      ::close(client);
      return;
    }
    // A new upstream connection is opened per request. If it cannot connect, the client is closed
    // with no reply.
    const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(upstream_port_);
    if (::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(upstream);
      ::close(client);
      return;
    }
    send_all(upstream, head);
    // Copies the rest of the body upstream on a second thread while this thread reads the reply.
    // It then half-closes upstream writing to mark the end of the request.
    std::thread upward([&] {
      char up[65536];
      for (;;) {
        const ssize_t got = ::recv(client, up, sizeof up, 0);
        if (got <= 0) break;
        send_all(upstream, std::string(up, static_cast<std::size_t>(got)));
      }
      ::shutdown(upstream, SHUT_WR);
    });
    // The reply is collected until upstream closes, so the delay and the send apply to a complete
    // reply.
    std::string reply;
    for (;;) {
      const ssize_t got = ::recv(upstream, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      reply.append(buffer, static_cast<std::size_t>(got));
    }
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    send_all(client, reply);
    ::shutdown(client, SHUT_RDWR);
    // Joined only after the client is shut down, which ends the upward thread's recv on the
    // client.
    upward.join();
    ::close(upstream);
    ::close(client);
  }

  std::uint16_t upstream_port_;
  std::uint16_t port_ = 0;
  int listen_fd_ = -1;
  // Atomic because the destructor sets it while the acceptor thread reads it.
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  // Guarded by mutex_, like faults_ and counts_.
  std::vector<std::thread> relays_;
  Faults faults_;
  std::map<std::string, int> counts_;
};

}  // namespace velmaren::testing

// The peer server: one listening socket, one thread per live connection (counted, capped, on a
// small stack), one request per connection. Connection threads take turns in accept(), so a
// connection is served by the thread that accepted it and idle threads are reused.
//
// Threading: PeerServer's methods are for the thread that owns it. Connection threads share only
// AppState, the transfer tables and the emitter.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "state/app_state.h"
#include "core/result.h"
#include "core/unique_fd.h"
#include "http_server/limits.h"

namespace velmaren {

struct ListenerOptions {
  std::string bind_address = kPeerBindAddress;
  std::uint16_t port = kPeerPort;  // 0: the system picks one (tests)
  std::size_t max_connections = kDefaultMaxConnections;
  std::size_t max_connections_per_address = kDefaultMaxConnectionsPerAddress;
  std::chrono::milliseconds socket_timeout = kSocketTimeout;
  std::chrono::milliseconds header_time_limit = kHeaderTimeLimit;
  std::size_t thread_stack_bytes = kConnectionStackBytes;
};

// Stops a running http_listener_loop from another thread and tells who waits when it is bound.
class ListenerControl {
 public:
  ListenerControl();
  ~ListenerControl();
  ListenerControl(const ListenerControl&) = delete;
  ListenerControl& operator=(const ListenerControl&) = delete;

  // Asks the loop to stop accepting, shut down live connections and return. Any thread.
  void request_stop();
  bool stop_requested() const { return stop_.load(); }
  // Waits until the loop has bound (the bound port) or failed to (the error text).
  Result<std::uint16_t> wait_bound();

  // Used by the loop.
  void set_bound(Result<std::uint16_t> outcome);
  // Waits up to `timeout` for a stop request; answers whether one came.
  bool wait_for_stop(std::chrono::milliseconds timeout);

 private:
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Result<std::uint16_t>> bound_;
};

// Thread body: binds, then accepts until `control` asks it to stop; on a bind failure writes
// "[pc-qelt/http] failed to bind <port>: <error>" to standard error and returns.
void http_listener_loop(AppHandle app, ListenerOptions options, ListenerControl& control);
// The program's form: 0.0.0.0:38888 with the default limits.
void http_listener_loop(AppHandle app, std::uint16_t port, ListenerControl& control);

// Serves one accepted connection from start to close. Answers the route's failure text (the
// caller logs it), or nothing.
std::optional<std::string> handle_http_connection(const AppHandle& app, UniqueFd connection,
                                                  std::chrono::milliseconds socket_timeout = kSocketTimeout);

// Owner of a listener thread: start() binds and runs the loop; stop() (also the destructor)
// stops accepting, breaks live connections and joins.
class PeerServer {
 public:
  PeerServer() = default;
  ~PeerServer();
  PeerServer(const PeerServer&) = delete;
  PeerServer& operator=(const PeerServer&) = delete;

  // Starts the loop and waits until it has bound; answers the port or the bind error.
  Result<std::uint16_t> start(AppHandle app, ListenerOptions options = {});
  void stop();
  bool running() const { return thread_.joinable(); }

 private:
  std::unique_ptr<ListenerControl> control_;
  std::thread thread_;
};

}  // namespace velmaren

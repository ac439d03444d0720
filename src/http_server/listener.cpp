#include "http_server/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "crypto/thread_state.h"
#include "http_server/request_reader.h"
#include "http_server/route.h"
#include "core/log.h"
#include "core/small_thread.h"
#include "http_server/router.h"
#include "http_server/upload_protocol.h"
#include "protocol/wire.h"

namespace velmaren {

namespace {

void set_timeouts(int fd, std::chrono::milliseconds timeout) {
  const int one = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// The IP address of a socket address in its usual text form, or empty text.
std::string address_text(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    if (::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) == nullptr) return {};
  } else if (address.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    if (::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text) == nullptr) return {};
  } else {
    return {};
  }
  return text;
}

std::string peer_ip(int fd) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return {};
  return address_text(address);
}

// Bytes and time given to reading the rest of a refused chunk body, so that the refusal reaches
// a sender still writing it (closing with unread bytes would reset the connection first).
constexpr std::size_t kDrainBytes = std::size_t{32} << 20;
constexpr std::chrono::seconds kDrainTime{5};

void refuse_cancelled_chunk(PeerConnection& connection) {
  if (!connection.send_all(upload_refusal(PeerErrorCode::kTransferCancelled, "Transfer is cancelled"))) return;
  (void)::shutdown(connection.fd(), SHUT_WR);
  set_timeouts(connection.fd(), std::chrono::milliseconds(1000));
  const auto until = std::chrono::steady_clock::now() + kDrainTime;
  char sink[64 * 1024];
  std::size_t drained = 0;
  while (drained < kDrainBytes && std::chrono::steady_clock::now() < until) {
    const ssize_t got = ::recv(connection.fd(), sink, sizeof sink, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    drained += static_cast<std::size_t>(got);
  }
}

// Serves one request on an accepted connection; the route's failure text, or nothing.
std::optional<std::string> serve_connection(const AppHandle& app, PeerConnection& connection,
                                            std::chrono::milliseconds timeout, const std::string& remote_ip,
                                            std::chrono::steady_clock::time_point head_deadline) {
  set_timeouts(connection.fd(), timeout);
  Result<HttpRequest> request = read_http_request(connection.fd(), app, head_deadline, timeout);
  if (!request) {
    // A chunk of a transfer cancelled here while its body was arriving: the sender learns why,
    // instead of finding its connection reset.
    if (request.error() == kTransferCancelledText) refuse_cancelled_chunk(connection);
    connection.close();  // other reader failures are dropped without a reply or a line
    return std::nullopt;
  }
  request->remote_ip = remote_ip;
  RouteContext ctx{app, &connection};
  RouteOutcome outcome = route_request(ctx, *request);
  recycle_request_body(std::move(request->body));
  std::optional<std::string> failure;
  switch (outcome.kind()) {
    case RouteOutcome::Kind::kRespond:
      (void)connection.send_all(outcome.bytes());
      break;
    case RouteOutcome::Kind::kDone:
      break;
    case RouteOutcome::Kind::kFail:
      failure = outcome.failure();
      break;
  }
  connection.close();
  if (ctx.after_close) {
    try {
      ctx.after_close();
    } catch (const std::exception&) {
      // Work after the reply only saves work later (a digest goes on at the finish).
    }
  }
  return failure;
}

// What the listener and its connection threads share; outlives the loop while threads run.
// Connection threads take turns in accept(): the thread that accepts a connection serves it
// and, when no other thread is waiting in accept(), first starts one (up to the cap). At the
// cap nobody accepts, so the listen backlog holds the next connections until a thread is free.
struct ServerShared {
  AppHandle app;
  ListenerOptions options;
  UniqueFd listener;
  std::atomic<bool> stopping{false};
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t live = 0;     // connection threads alive
  std::size_t waiting = 0;  // of them, in accept()
  std::set<int> open_fds;   // sockets of live connections, for shutting them down at stop
  std::map<std::string, std::size_t> per_address;  // live connections by peer address

  ServerShared(AppHandle handle, ListenerOptions opts, UniqueFd fd)
      : app(std::move(handle)), options(std::move(opts)), listener(std::move(fd)) {}
};

// How soon the loop tries again to have a thread in accept() while nobody is; and how often it
// looks anyway while somebody is.
constexpr std::chrono::milliseconds kAcceptorRetry{200};
constexpr std::chrono::minutes kIdleCheck{10};

// Idle connection threads beyond this many end instead of waiting for more work.
constexpr std::size_t kMaxWaitingThreads = 64;

bool start_connection_thread(const std::shared_ptr<ServerShared>& shared);

// Called with the lock held: makes sure someone is waiting in accept() while below the cap.
void ensure_acceptor(const std::shared_ptr<ServerShared>& shared) {
  const std::size_t cap = shared->options.max_connections == 0 ? 1 : shared->options.max_connections;
  if (shared->stopping.load() || shared->waiting > 0 || shared->live >= cap) return;
  ++shared->live;
  ++shared->waiting;
  if (!start_connection_thread(shared)) {
    // No thread now: a busy thread accepts again when its connection ends.
    --shared->live;
    --shared->waiting;
  }
}

// Called with the lock held: counts a connection from `address` in, unless that address is at
// its cap.
bool admit_address(ServerShared& shared, const std::string& address) {
  const std::size_t cap = shared.options.max_connections_per_address;
  std::size_t& live = shared.per_address[address];
  if (cap != 0 && live >= cap) {
    if (live == 0) shared.per_address.erase(address);
    return false;
  }
  ++live;
  return true;
}

// Called with the lock held.
void release_address(ServerShared& shared, const std::string& address) {
  const auto it = shared.per_address.find(address);
  if (it == shared.per_address.end()) return;
  if (--it->second == 0) shared.per_address.erase(it);
}

void serve_accepted(const std::shared_ptr<ServerShared>& shared, UniqueFd accepted, const std::string& remote_ip,
                    std::chrono::steady_clock::time_point accepted_at) {
  const int fd = accepted.get();
  std::weak_ptr<ServerShared> weak = shared;
  PeerConnection connection(std::move(accepted), [weak](int closing) {
    if (auto s = weak.lock()) {
      std::lock_guard lock(s->mutex);
      s->open_fds.erase(closing);
    }
  });
  {
    std::lock_guard lock(shared->mutex);
    shared->open_fds.insert(fd);
    if (shared->stopping.load()) ::shutdown(fd, SHUT_RDWR);
  }
  try {
    if (auto failure = serve_connection(shared->app, connection, shared->options.socket_timeout, remote_ip,
                                        accepted_at + shared->options.header_time_limit)) {
      log_failure(kServerLogTag, kRequestFailedLog, *failure);
    }
  } catch (const std::exception& e) {
    log_failure(kServerLogTag, kRequestFailedLog, e.what());
  } catch (...) {
    log_failure(kServerLogTag, "request failed: unknown failure");
  }
}

void* connection_thread(void* raw) noexcept {
  name_this_thread("vm-peer-conn");
  std::shared_ptr<ServerShared> shared;
  {
    std::unique_ptr<std::shared_ptr<ServerShared>> owned(static_cast<std::shared_ptr<ServerShared>*>(raw));
    shared = std::move(*owned);
  }
  std::unique_lock lock(shared->mutex, std::defer_lock);
  for (;;) {
    // Counted in `waiting` from here until a connection is accepted.
    sockaddr_storage address{};
    socklen_t address_size = sizeof address;
    UniqueFd accepted(::accept4(shared->listener.get(), reinterpret_cast<sockaddr*>(&address), &address_size,
                                SOCK_CLOEXEC));
    const int error = errno;
    const auto accepted_at = std::chrono::steady_clock::now();
    const std::string remote_ip = accepted.valid() ? address_text(address) : std::string();
    lock.lock();
    if (shared->stopping.load()) {
      --shared->waiting;
      break;
    }
    if (!accepted.valid()) {
      lock.unlock();
      if (error == EINTR || error == EAGAIN || error == ECONNABORTED) continue;
      log_failure(kServerLogTag, "accept failed: " + error_to_string(error));
      // Out of descriptors or memory: give running connections a moment instead of spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    if (!admit_address(*shared, remote_ip)) {
      // At its address's cap: closed without a word, and this thread goes on accepting.
      lock.unlock();
      accepted.reset();
      continue;
    }
    --shared->waiting;
    ensure_acceptor(shared);
    lock.unlock();
    serve_accepted(shared, std::move(accepted), remote_ip, accepted_at);
    lock.lock();
    release_address(*shared, remote_ip);
    if (shared->stopping.load() || shared->waiting >= kMaxWaitingThreads) break;
    ++shared->waiting;
    lock.unlock();
  }
  // The stop waits for `live` to reach 0: nothing of this thread may outlive that moment.
  lock.unlock();
  crypto::release_thread_state();
  lock.lock();
  --shared->live;
  lock.unlock();
  shared->changed.notify_all();
  return nullptr;
}

// Starts a detached thread on a small stack; false when the system refuses.
bool start_connection_thread(const std::shared_ptr<ServerShared>& shared) {
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return false;
  (void)::pthread_attr_setstacksize(&attributes, shared->options.thread_stack_bytes);
  (void)::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  auto* argument = new (std::nothrow) std::shared_ptr<ServerShared>(shared);
  pthread_t thread;
  const int started = argument == nullptr ? ENOMEM : ::pthread_create(&thread, &attributes, connection_thread, argument);
  ::pthread_attr_destroy(&attributes);
  if (started != 0) delete argument;
  return started == 0;
}

Result<UniqueFd> bind_listener(const ListenerOptions& options) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(options.port);
  const int resolved = ::getaddrinfo(options.bind_address.c_str(), port.c_str(), &hints, &found);
  if (resolved != 0) return Err(::gai_strerror(resolved));
  std::string last_error = "no address";
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    UniqueFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (!fd.valid()) {
      last_error = error_to_string(errno);
      continue;
    }
    const int one = 1;
    // Before listen(), so that accepted connections announce the window it allows.
    (void)::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &kTransferSocketBufferBytes, sizeof kTransferSocketBufferBytes);
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(fd.get(), a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd.get(), kListenBacklog) != 0) {
      last_error = error_to_string(errno);
      continue;
    }
    ::freeaddrinfo(found);
    return fd;
  }
  ::freeaddrinfo(found);
  return Err(last_error);
}

std::uint16_t bound_port(int fd) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  return 0;
}

}  // namespace

ListenerControl::ListenerControl() = default;

ListenerControl::~ListenerControl() = default;

void ListenerControl::request_stop() {
  {
    std::lock_guard lock(mutex_);
    stop_.store(true);
  }
  changed_.notify_all();
}

bool ListenerControl::wait_for_stop(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return stop_.load(); });
}

Result<std::uint16_t> ListenerControl::wait_bound() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return bound_.has_value(); });
  return *bound_;
}

void ListenerControl::set_bound(Result<std::uint16_t> outcome) {
  {
    std::lock_guard lock(mutex_);
    bound_ = std::move(outcome);
  }
  changed_.notify_all();
}

std::optional<std::string> handle_http_connection(const AppHandle& app, UniqueFd connection,
                                                  std::chrono::milliseconds socket_timeout) {
  PeerConnection peer(std::move(connection));
  const std::string remote_ip = peer_ip(peer.fd());
  return serve_connection(app, peer, socket_timeout, remote_ip, std::chrono::steady_clock::now() + kHeaderTimeLimit);
}

void http_listener_loop(AppHandle app, std::uint16_t port, ListenerControl& control) {
  ListenerOptions options;
  options.port = port;
  http_listener_loop(std::move(app), std::move(options), control);
}

void http_listener_loop(AppHandle app, ListenerOptions options, ListenerControl& control) {
  Result<UniqueFd> bound = bind_listener(options);
  if (!bound) {
    log_failure(kServerLogTag, "failed to bind " + std::to_string(options.port) + ": " + bound.error());
    control.set_bound(Err(bound.error()));
    return;
  }
  const std::uint16_t port = bound_port(bound->get());
  auto shared = std::make_shared<ServerShared>(std::move(app), std::move(options), std::move(bound).value());
  control.set_bound(port);

  // Keeps one thread in accept() until asked to stop. The connection threads start the next
  // acceptor themselves; the loop retries only while nobody is in accept() (a thread start
  // failed, or every thread is busy), and otherwise sleeps: an idle program wakes for nothing.
  for (;;) {
    bool nobody_accepting = false;
    {
      std::lock_guard lock(shared->mutex);
      ensure_acceptor(shared);
      nobody_accepting = shared->waiting == 0;
    }
    if (control.wait_for_stop(nobody_accepting ? kAcceptorRetry : kIdleCheck)) break;
  }

  std::unique_lock lock(shared->mutex);
  shared->stopping.store(true);
  // Wakes every thread blocked in accept(); the socket itself closes with the last thread.
  ::shutdown(shared->listener.get(), SHUT_RDWR);
  for (const int fd : shared->open_fds) ::shutdown(fd, SHUT_RDWR);
  shared->changed.wait_for(lock, kStopDrainTime, [&] { return shared->live == 0; });
}

PeerServer::~PeerServer() { stop(); }

Result<std::uint16_t> PeerServer::start(AppHandle app, ListenerOptions options) {
  if (thread_.joinable()) return Err("peer server already running");
  control_ = std::make_unique<ListenerControl>();
  ListenerControl* control = control_.get();
  thread_ = std::thread([app = std::move(app), options = std::move(options), control]() mutable noexcept {
    try {
      http_listener_loop(std::move(app), std::move(options), *control);
    } catch (...) {
      control->set_bound(Err("peer server failed to start"));
    }
  });
  Result<std::uint16_t> port = control_->wait_bound();
  if (!port) stop();
  return port;
}

void PeerServer::stop() {
  if (!thread_.joinable()) return;
  control_->request_stop();
  thread_.join();
}

}  // namespace velmaren

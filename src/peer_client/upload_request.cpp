// The sending side of the upload client: one connection per request, registered for
// cancellation while it is open.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "core/unique_fd.h"
#include "protocol/wire.h"
#include "peer_client/post_text.h"
#include "peer_client/sealed_post.h"
#include "peer_client/socket_io.h"
#include "peer_client/upload_http.h"

namespace velmaren {

namespace {

// Undoes what this call added to the shared counter, so that a failed body leaves the upload's
// progress where it was before the call.
class CounterShare {
 public:
  explicit CounterShare(std::atomic<std::uint64_t>* counter) : counter_(counter) {}
  void add(std::uint64_t bytes) {
    if (counter_ == nullptr) return;
    counter_->fetch_add(bytes);
    added_ += bytes;
  }
  void take_back() {
    if (counter_ == nullptr || added_ == 0) return;
    counter_->fetch_sub(added_);
    added_ = 0;
  }

 private:
  std::atomic<std::uint64_t>* counter_;
  std::uint64_t added_ = 0;
};

// Releases the connection's registration when the call ends, whichever way it ends. Declared
// after the socket, so it runs before the socket is closed.
class Registration {
 public:
  explicit Registration(UploadSocketRegistry* registry) : registry_(registry) {}
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration() { reset(); }
  void hold(UploadSocketGuard guard) {
    guard_ = std::move(guard);
    held_ = true;
  }
  void reset() {
    if (held_) release_upload_socket(*registry_, guard_);
    held_ = false;
  }

 private:
  UploadSocketRegistry* registry_;
  UploadSocketGuard guard_;
  bool held_ = false;
};

bool cancelled(const std::optional<UploadTransfer>& transfer) {
  return transfer && is_transfer_cancelled(transfer->tables, std::string(transfer->id));
}

std::string request_head(std::string_view host, std::uint16_t port, std::string_view method,
                         std::string_view path, const HeaderList& headers, std::size_t body_length) {
  std::string head;
  head.reserve(160 + path.size());
  head.append(method).append(" ").append(path).append(" HTTP/1.1\r\n");
  head.append("Host: ").append(host).append(":").append(std::to_string(port)).append("\r\n");
  head.append("Connection: close\r\n");
  head.append("Accept: application/json\r\n");
  head.append("Content-Length: ").append(std::to_string(body_length)).append("\r\n");
  for (const auto& [name, value] : headers) head.append(name).append(": ").append(value).append("\r\n");
  head.append("\r\n");
  return head;
}

}  // namespace

void release_upload_socket(UploadSocketRegistry& registry, const UploadSocketGuard& guard) {
  registry.release(guard);
}

Result<UploadHttpReply> send_http_request(std::string_view host, std::uint16_t port, std::string_view method,
                                          std::string_view path, const HeaderList& headers,
                                          std::string_view body, std::uint16_t timeout_ms,
                                          std::atomic<std::uint64_t>* progress,
                                          std::optional<UploadTransfer> transfer) {
  if (cancelled(transfer)) return Err(std::string(kTransferCancelledText));

  Result<peer_client::SocketAddress> address = peer_client::parse_socket_address(host, port);
  if (!address) return Err("invalid address: " + address.error());
  for (const auto& [name, value] : headers) {
    if (!peer_client::fits_in_header(name) || !peer_client::fits_in_header(value)) {
      return Err(std::string(kInvalidHeaderValue));
    }
  }
  Result<UniqueFd> connected = peer_client::connect_with_timeout(*address, timeout_ms);
  if (!connected) return Err(connected.error());
  const UniqueFd socket = std::move(connected.value());
  (void)::setsockopt(socket.get(), SOL_SOCKET, SO_SNDBUF, &kTransferSocketBufferBytes, sizeof kTransferSocketBufferBytes);
  Registration registration(transfer ? &transfer->tables.upload_sockets : nullptr);

  if (transfer) {
    if (cancelled(transfer)) return Err(std::string(kTransferCancelledText));
    Result<UploadSocketGuard> guard = transfer->tables.upload_sockets.add(std::string(transfer->id), socket.get());
    if (!guard) return Err(guard.error());
    registration.hold(std::move(guard.value()));
    // cancel_transfer marks the id before it shuts the registered sockets down, so a
    // registration that came after the shutdown is caught here.
    if (cancelled(transfer)) return Err(std::string(kTransferCancelledText));
  }

  const int on = 1;
  (void)::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  peer_client::set_io_timeouts(socket.get(), timeout_ms);

  // A write that fails because cancel_transfer shut the socket down is the cancellation, not
  // a network fault.
  const auto write_failure = [&](const Status& sent) -> Err {
    if (cancelled(transfer)) return Err(std::string(kTransferCancelledText));
    return Err(sent.error());
  };

  const std::string head = request_head(host, port, method, path, headers, body.size());
  if (Status sent = peer_client::send_all(socket.get(), head); !sent) return write_failure(sent);

  CounterShare share(progress);
  for (std::size_t offset = 0; offset < body.size(); offset += kUploadBodyPiece) {
    if (cancelled(transfer)) {
      share.take_back();
      return Err(std::string(kTransferCancelledText));
    }
    const std::string_view piece = body.substr(offset, kUploadBodyPiece);
    if (Status sent = peer_client::send_all(socket.get(), piece); !sent) {
      share.take_back();
      return write_failure(sent);
    }
    share.add(piece.size());
  }

  // A failed reply keeps the counted bytes: the body did reach the peer.
  return read_http_response(socket.get());
}

}  // namespace velmaren

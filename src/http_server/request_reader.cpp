/*
 * Reads one HTTP request from a socket. Pieces are received into a per-thread buffer and fed to
 * RequestParser, while wait_readable enforces the head deadline and the per-receive quiet time. A
 * POST to the chunk route borrows a body buffer from a small shared pool, which
 * recycle_request_body refills after use. Once the head is parsed, uploads to the chunk route from
 * a bound device report progress, and each later piece of a declared-length body is checked for
 * cancellation.
 */
#include "http_server/request_reader.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "http_server/transfer_storage.h"
#include "protocol/headers.h"
#include "protocol/peer_routes.h"
#include "protocol/wire.h"
#include "state/transfer_tables.h"

namespace velmaren {

namespace {

constexpr std::string_view kChunkRoute = peer_route::kFileChunk;

// Bodies kept for reuse: one per upload in flight.
constexpr std::size_t kSpareBodies = 4;
// Smaller ones cost little to allocate; larger ones than any request may carry are not kept.
constexpr std::size_t kSpareBodyMinBytes = 1024 * 1024;

struct SpareBodies {
  std::mutex mutex;
  std::vector<std::string> bodies;
};

SpareBodies& spare_bodies() {
  static SpareBodies spares;
  return spares;
}

std::string take_spare_body() {
  SpareBodies& spares = spare_bodies();
  std::lock_guard lock(spares.mutex);
  if (spares.bodies.empty()) return {};
  std::string body = std::move(spares.bodies.back());
  spares.bodies.pop_back();
  return body;
}

}  // namespace

void recycle_request_body(std::string body) {
  // Keeps only capacities from 1 MiB up to the largest allowed body plus one receive step.
  if (body.capacity() < kSpareBodyMinBytes || body.capacity() > kMaxBodyBytes + kReceiveStep) return;
  body.clear();
  SpareBodies& spares = spare_bodies();
  std::lock_guard lock(spares.mutex);
  // When the pool already holds kSpareBodies, this body is freed on return.
  if (spares.bodies.size() < kSpareBodies) spares.bodies.push_back(std::move(body));
}

namespace {

// Waits until `fd` has bytes (or an end) to read, for at most the receive time-out and never
// past `deadline`. Answers the failure text when either ran out.
Status wait_readable(int fd, std::chrono::steady_clock::time_point deadline,
                     std::optional<std::chrono::milliseconds> per_receive) {
  const auto now = std::chrono::steady_clock::now();
  // Without a per-receive limit, only the deadline bounds the wait.
  const auto quiet_until = per_receive ? now + *per_receive : deadline;
  const auto until = std::min(deadline, quiet_until);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd waiting{fd, POLLIN, 0};
    // Rounded up, so that the wake-up is never early.
    const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()) + 1);
    if (ready > 0) return {};
    // A poll timeout loops back, finds no time left and leaves the loop.
    if (ready < 0 && errno != EINTR) return {};  // the receive reports the error
  }
  // When the deadline is the nearer limit (ties included), the head-timeout text is given;
  // otherwise the same EAGAIN text that a receive time-out would give.
  if (until == deadline && deadline <= quiet_until) return Err("header block not complete in time");
  return Err(error_to_string(EAGAIN));  // what the receive's own time-out reports
}

}  // namespace

Result<HttpRequest> read_http_request(int fd, const AppHandle& app,
                                      std::optional<std::chrono::steady_clock::time_point> head_deadline,
                                      std::optional<std::chrono::milliseconds> receive_timeout) {
  // One receive buffer per connection thread, reused by the connections it serves in turn.
  thread_local const std::unique_ptr<char[]> receive(new char[kReceiveStep]);
  RequestParser parser;
  bool head_seen = false;
  bool storage_given = false;
  bool chunk_route = false;
  bool bound = false;
  std::string transfer_id;
  std::string file_name;
  std::string source_device;
  std::uint64_t file_size = 0;
  std::shared_ptr<AppState> shared;
  std::optional<std::chrono::milliseconds> per_receive;
  // The per-receive limit applies only when there is a head deadline and a positive time-out.
  if (head_deadline && receive_timeout && receive_timeout->count() > 0) per_receive = receive_timeout;

  for (;;) {
    // Only the head is time-limited here; once it is parsed, recv is called directly.
    if (!head_seen && head_deadline) {
      if (Status ready = wait_readable(fd, *head_deadline, per_receive); !ready) return Err(ready.error());
    }
    const ssize_t received = ::recv(fd, receive.get(), kReceiveStep, 0);
    // Only the first piece is checked, so the request line "POST <chunk route> " must arrive in it
    // for a spare body to be used.
    if (!storage_given && received > 0) {
      // Only chunk posts carry bodies of megabytes.
      storage_given = true;
      const std::string_view start(receive.get(), static_cast<std::size_t>(received));
      if (start.starts_with("POST ") && start.substr(5).starts_with(kChunkRoute) &&
          start.substr(5 + kChunkRoute.size()).starts_with(' ')) {
        parser.set_body_storage(take_spare_body());
      }
    }
    if (received < 0) {
      // An interrupted receive is retried; any other error ends the request with the system's
      // text.
      if (errno == EINTR) continue;
      return Err(error_to_string(errno));
    }
    // Zero bytes means the peer closed its side, which finish resolves.
    const RequestParser::State state =
        received == 0 ? parser.finish() : parser.feed(std::string_view(receive.get(), static_cast<std::size_t>(received)));
    if (state == RequestParser::State::kFailed) return Err(parser.error());
    if (state == RequestParser::State::kNeedHead) continue;

    if (!head_seen) {
      head_seen = true;
      const HttpRequest& request = parser.request();
      chunk_route = request.path == kChunkRoute;
      transfer_id = request.header(peer_header::kTransferId.lower).value_or("");
      file_name = percent_decode(request.header(peer_header::kFileName.lower).value_or(""));
      file_size = parse_unsigned_decimal(request.header(peer_header::kFileSize.lower).value_or("")).value_or(0);
      source_device = request.header(peer_header::kSourceDeviceId.lower).value_or("unknown");
      // State is looked up only for chunk posts that carry a transfer id; progress is tracked only
      // when the source device is bound.
      if (chunk_route && !transfer_id.empty()) {
        shared = app.try_state();
        if (shared) bound = is_bound_device(*shared, source_device);
      }
      // Body bytes that came with the head are reported once, here.
      if (bound) track_incoming_progress(app, transfer_id, file_name, file_size, source_device, parser.body_bytes_with_head());
    } else if (!parser.chunked()) {
      if (shared && is_transfer_cancelled(shared->transfers, transfer_id)) {
        return Err(std::string(kTransferCancelledText));
      }
      if (bound && received > 0) {
        track_incoming_progress(app, transfer_id, file_name, file_size, source_device, static_cast<std::uint64_t>(received));
      }
    }
    // The request is moved out, so the parser is finished with.
    if (state == RequestParser::State::kDone) return std::move(parser.request());
  }
}

}  // namespace velmaren

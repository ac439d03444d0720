/*
 * Runs one LAN scan by two methods at once. scan_lan opens a broadcast UDP socket and hands it to
 * a listener thread, which sends discover datagrams to the broadcast targets and gathers answers
 * over the listen window. Meanwhile kProbeThreads probe threads drain a shared queue of addresses
 * with HTTP info requests and emit progress. Every thread holds ScanShared through a shared_ptr,
 * with each part under its own lock; scan_lan joins all threads before it takes the results and
 * merges them.
 */
#include "discovery/lan_scan.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/log.h"
#include "core/small_thread.h"
#include "host/lan_address.h"
#include "discovery/datagrams.h"
#include "discovery/scan_targets.h"
#include "discovery/udp_endpoint.h"
#include "peer_client/peer_http.h"
#include "protocol/peer_routes.h"

namespace velmaren::discovery {
namespace {

// What the threads of one scan share; each part has its own lock, held for one step only.
struct ScanShared {
  std::mutex datagram_mutex;
  std::vector<json> datagram_results;
  std::mutex queue_mutex;
  std::deque<std::string> probe_queue;
  std::mutex probe_mutex;
  std::vector<json> probe_results;
  std::mutex counter_mutex;
  // Counts addresses whose probe finished, answered or not, across all probe threads; it numbers
  // the "scan-progress" events.
  std::int32_t probed = 0;
};

void udp_discovery_scan(const std::vector<std::string>& targets, const std::string& payload,
                        const std::string& own_id, ScanShared& shared, const UniqueFd& socket,
                        const DiscoveryEnv& env) {
  // The window is measured on the real clock: it paces real socket time-outs, which a test
  // clock could not advance.
  Clock& clock = system_clock();
  const auto start = clock.now();
  std::vector<char> buffer(kScanBufferSize);
  // Sent once now and once more after kResendAfter; answers to either are gathered until the
  // window ends.
  send_discover(targets, payload, socket.get(), env.discovery_port);
  bool resent = false;
  for (;;) {
    const auto elapsed = clock.now() - start;
    if (elapsed >= kListenWindow) return;
    if (!resent && elapsed > kResendAfter) {
      send_discover(targets, payload, socket.get(), env.discovery_port);
      resent = true;
    }
    // Waits for a datagram until the window's next step (the resend, or its end) instead of
    // waking at every receive time-out to find nothing: on a quiet network that was twenty
    // wake-ups a scan. The receive itself keeps the socket's time-out.
    const auto next_step = resent ? std::chrono::duration_cast<std::chrono::milliseconds>(kListenWindow)
                                  : kResendAfter + std::chrono::milliseconds(1);
    // Before the resend, the next step is kResendAfter plus 1 ms, so elapsed is strictly greater
    // than kResendAfter at wake-up, as the resend test needs; after it, the step is the window's
    // end. The wait is rounded up so it never ends early, and it is at least 1 ms, since a zero
    // poll time-out would return at once.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next_step - elapsed);
    pollfd readable{socket.get(), POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(std::max<std::int64_t>(wait.count(), 1))) <= 0) continue;
    sockaddr_in source{};
    socklen_t length = sizeof source;
    const ssize_t got = ::recvfrom(socket.get(), buffer.data(), buffer.size(), 0,
                                   reinterpret_cast<sockaddr*>(&source), &length);
    // Failed receives and non-IPv4 senders are skipped; the sender's address, not anything in the
    // datagram, becomes the record's "ip".
    if (got < 0 || source.sin_family != AF_INET) continue;
    auto device = discovered_from_response(std::string_view(buffer.data(), static_cast<std::size_t>(got)),
                                           address_text(source), own_id);
    if (!device) continue;
    const std::string id = device_id_of(*device);
    std::lock_guard lock(shared.datagram_mutex);
    bool seen = false;
    // Repeated answers from one device, for example to both the first and the resent request, are
    // kept once, and the first arrival wins.
    for (const json& entry : shared.datagram_results) seen = seen || device_id_of(entry) == id;
    if (!seen) shared.datagram_results.push_back(std::move(*device));
  }
}

void http_probe_sweep(const AppHandle& app, const std::string& own_id, ScanShared& shared,
                      std::int32_t total, const DiscoveryEnv& env) {
  for (;;) {
    std::string ip;
    {
      std::lock_guard lock(shared.queue_mutex);
      // An empty queue ends the thread; scan_lan also clears the queue to end every prober early.
      if (shared.probe_queue.empty()) return;
      ip = std::move(shared.probe_queue.front());
      shared.probe_queue.pop_front();
    }
    const auto reply = env.http_request(ip, env.peer_port, kProbeTimeoutMs,
                                        peer_get_request_text(ip, env.peer_port, peer_route::kInfo));
    if (reply.ok()) {
      if (auto device = discovered_from_probe(*reply, ip, own_id)) {
        std::lock_guard lock(shared.probe_mutex);
        shared.probe_results.push_back(std::move(*device));
      }
    }
    std::int32_t probed;
    {
      std::lock_guard lock(shared.counter_mutex);
      // Incremented under its own lock so each event carries a distinct count; with 254 addresses
      // the counts run 1 to 254, though the events may be emitted in another order.
      probed = ++shared.probed;
    }
    [[maybe_unused]] const Status emitted = app.emit("scan-progress", json{{"probed", probed}, {"total", total}});
  }
}

// Thread entries: run the body, and never let a failure leave the thread.
void udp_discovery_thread_main(std::vector<std::string> targets, std::string payload, std::string own_id,
                               std::shared_ptr<ScanShared> shared, UniqueFd socket, const DiscoveryEnv* env) {
  try {
    udp_discovery_scan(targets, payload, own_id, *shared, socket, *env);
  } catch (const std::exception& failure) {
    log_failure("scan", std::string("datagram listener failed: ") + failure.what());
  } catch (...) {
  }
}

void http_probe_thread_main(AppHandle app, std::string own_id, std::shared_ptr<ScanShared> shared,
                            std::int32_t total, const DiscoveryEnv* env) {
  try {
    http_probe_sweep(app, own_id, *shared, total, *env);
  } catch (const std::exception& failure) {
    log_failure("scan", std::string("probe failed: ") + failure.what());
  } catch (...) {
  }
}

// Turns the error code of a failed thread start into the project's error text.
std::string thread_error(const std::system_error& failure) { return error_to_string(failure.code().value()); }

}  // namespace

void send_discover(const std::vector<std::string>& targets, const std::string& payload, int socket,
                   std::uint16_t port) {
  for (const std::string& target : targets) {
    const auto address = ipv4_endpoint(target, port);
    if (!address) continue;
    // Each target that parses as an IPv4 address gets the plain tag first and then the JSON
    // payload; send failures are ignored.
    for (const std::string_view datagram : {kDiscoverTag, std::string_view(payload)}) {
      [[maybe_unused]] const ssize_t sent =
          ::sendto(socket, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                   reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
    }
  }
}

Result<std::vector<json>> scan_lan(const AppHandle& app, const DiscoveryEnv& env) {
  auto socket = bind_udp_any();
  if (!socket.ok()) return Err(socket.error());
  const int on = 1;
  // Broadcast sends are refused without SO_BROADCAST; a failure here ends the scan before any
  // thread starts.
  if (::setsockopt(socket->get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    return Err(error_to_string(errno));
  }
  timeval timeout{0, static_cast<suseconds_t>(kReceiveTimeout.count() * 1000)};
  if (::setsockopt(socket->get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
    return Err(error_to_string(errno));
  }

  // An environment with no interface function scans with no interfaces.
  const auto interfaces = env.interfaces ? env.interfaces() : std::vector<InterfaceAddress>{};
  const auto state = app.try_state();
  // Without application state the own id is empty, so no record is dropped as this device's own.
  const std::string own_id = state ? state->device_id : std::string();
  const std::string payload(kDiscoverJson);
  auto shared = std::make_shared<ScanShared>();

  std::thread listener;
  try {
    // The listener owns the socket from here on. env is passed by address, and every thread is
    // joined before scan_lan returns, so the environment outlives them.
    listener = std::thread(udp_discovery_thread_main, broadcast_targets(interfaces), payload, own_id, shared,
                           std::move(socket).value(), &env);
  } catch (const std::system_error& failure) {
    // Nothing else has started yet, so the scan ends with this error alone.
    return Err(thread_error(failure));
  }

  const auto probes = probe_addresses(interfaces);
  const auto total = static_cast<std::int32_t>(probes.size());
  {
    std::lock_guard lock(shared->queue_mutex);
    shared->probe_queue.assign(probes.begin(), probes.end());
  }
  std::vector<SmallThread> probers;
  probers.reserve(kProbeThreads);
  std::string start_error;
  for (int i = 0; i < kProbeThreads; ++i) {
    auto prober = SmallThread::start([app, own_id, shared, total, &env] {
      http_probe_thread_main(app, own_id, shared, total, &env);
    });
    if (!prober) {
      // A scan that cannot start all its threads ends: the started ones find the queue empty.
      start_error = prober.error();
      std::lock_guard lock(shared->queue_mutex);
      shared->probe_queue.clear();
      break;
    }
    probers.push_back(std::move(prober).value());
  }
  // Probers end when the queue is empty; the listener ends when its window runs out.
  for (SmallThread& prober : probers) prober.join();
  listener.join();
  // Reached only after the listen window has run out, because the listener is joined even when a
  // prober failed to start; any results are then discarded.
  if (!start_error.empty()) return Err(start_error);

  std::vector<json> probe_results;
  {
    std::lock_guard lock(shared->probe_mutex);
    probe_results = std::move(shared->probe_results);
  }
  std::vector<json> datagram_results;
  {
    std::lock_guard lock(shared->datagram_mutex);
    datagram_results = std::move(shared->datagram_results);
  }
  return merge_scan_results(std::move(datagram_results), probe_results, own_id);
}

// The event carries a JSON null payload, and its status goes back to the caller.
Status emit_scan_start(const AppHandle& app) { return app.emit("scan-start", json(nullptr)); }

}  // namespace velmaren::discovery

/*
 * Answers discover requests on one bound UDP socket until the thread is asked to stop.
 * udp_responder_thread_main builds the default environment and calls udp_discovery_responder,
 * which binds the endpoint and hands it to serve_discovery_requests with a lambda that reads the
 * current device description for each answer. Receive errors pause through receive_error_backoff;
 * a request whose handling throws is logged and dropped.
 */
#include "discovery/responder.h"

#include <algorithm>
#include <exception>

#include "core/log.h"
#include "discovery/datagrams.h"

namespace velmaren::discovery {

std::chrono::milliseconds receive_error_backoff(unsigned consecutive_errors) {
  if (consecutive_errors < 2) return std::chrono::milliseconds(0);
  // For example, 3 errors in a row give 10 << 1 = 20 ms and 8 give 640 ms; from 9 on, 10 << 7 =
  // 1280 ms is cut to 1000 ms, and capping the shift at 7 keeps long error runs from overflowing
  // it.
  const unsigned doublings = std::min(consecutive_errors - 2, 7u);
  return std::min(std::chrono::milliseconds(10 << doublings), std::chrono::milliseconds(1000));
}

void serve_discovery_requests(DatagramEndpoint& endpoint, const std::function<json()>& device,
                              Clock& clock, std::stop_token stop) {
  unsigned consecutive_errors = 0;
  while (!stop.stop_requested()) {
    ReceiveOutcome received = endpoint.receive(kResponderBufferSize);
    if (received.kind == ReceiveOutcome::Kind::stopped) return;
    if (received.kind == ReceiveOutcome::Kind::error) {
      log_failure("pc-qelt/responder", "recv_from error: " + received.error);
      const auto pause = receive_error_backoff(++consecutive_errors);
      if (pause.count() > 0 && !clock.sleep_for(pause, stop)) return;
      continue;
    }
    // A received datagram resets the count, so the next error again gets no pause.
    consecutive_errors = 0;
    try {
      if (!is_discover_request(received.datagram.bytes)) continue;
      const Status sent = endpoint.send_to(discovery_response(device()), received.datagram.source);
      if (!sent.ok()) {
        log_failure("pc-qelt/responder", "Failed to send response back to " +
                                             endpoint_text(received.datagram.source) + ": " + sent.error());
      }
    } catch (const std::exception& failure) {
      // One request that cannot be answered never ends the responder.
      log_failure("pc-qelt/responder", std::string("request dropped: ") + failure.what());
    }
  }
}

Status udp_discovery_responder(const AppHandle& app, const DiscoveryEnv& env, std::stop_token stop) {
  auto endpoint = UdpEndpoint::bind(env.responder_address, env.discovery_port, stop);
  if (!endpoint.ok()) {
    log_failure("pc-qelt/responder",
                "failed to bind UDP " + std::to_string(env.discovery_port) + ": " + endpoint.error());
    return Err(endpoint.error());
  }
  // Called once per request, so each answer reflects the current device info; a result without a
  // "data" member gives an empty object.
  const auto device = [&] {
    json info = env.device_info(app);
    return info.is_object() && info.contains("data") ? info["data"] : json::object();
  };
  serve_discovery_requests(**endpoint, device, *env.clock, stop);
  return Status::success();
}

void udp_responder_thread_main(std::stop_token stop, AppHandle app) {
  try {
    [[maybe_unused]] const Status ended = udp_discovery_responder(app, default_discovery_env(), stop);
  } catch (const std::exception& failure) {
    log_failure("pc-qelt/responder", std::string("stopped: ") + failure.what());
  } catch (...) {
    log_failure("pc-qelt/responder", "stopped");
  }
}

}  // namespace velmaren::discovery

// The discovery responder: answers every discover request on UDP port 38890 with this device's
// description, for as long as the program runs (or until its owner asks it to stop).
//
// Threading: one thread; it shares nothing but what the device-info function reads.
#pragma once

#include <functional>
#include <stop_token>

#include "state/app_state.h"
#include "core/result.h"
#include "discovery/clock.h"
#include "discovery/environment.h"
#include "discovery/udp_endpoint.h"

namespace velmaren::discovery {

// The pause before the next receive after `consecutive_errors` receive errors in a row: none
// after the first, then 10 ms doubling up to 1 s, so a socket that keeps failing cannot spin.
std::chrono::milliseconds receive_error_backoff(unsigned consecutive_errors);

// Serves requests from `endpoint` until it reports stop. `device` gives the "data" member of
// this device's DeviceInfo for each answer. Bad datagrams are dropped; errors are logged.
void serve_discovery_requests(DatagramEndpoint& endpoint, const std::function<json()>& device,
                              Clock& clock, std::stop_token stop);

// Binds env.responder_address:env.discovery_port and serves until stop is requested. Answers
// the bind's error text (after logging it) when the socket cannot be bound; that is final.
Status udp_discovery_responder(const AppHandle& app, const DiscoveryEnv& env, std::stop_token stop);

// Thread entry for std::jthread: the responder with the default environment.
void udp_responder_thread_main(std::stop_token stop, AppHandle app);

}  // namespace velmaren::discovery

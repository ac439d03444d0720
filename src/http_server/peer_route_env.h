// What the peer routes take from outside the request and the application state: the registry
// of awaited page answers, how long to wait for one, and this machine's interface addresses.
// The route table's handlers use the installed environment (the program's defaults unless a
// test installed its own); the answer_* functions take one explicitly.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "state/reply_registry.h"

namespace velmaren {

struct PeerRouteEnv {
  // Null: the registry of the application state.
  ReplyRegistry* replies = nullptr;
  WaitClock::Duration reply_timeout = kReplyWaitTimeout;
  // The IPv4 addresses by which this machine may be reached (identity challenge); the host's
  // own interface addresses when empty.
  std::function<std::vector<std::string>()> local_addresses;
};

// A copy of the installed environment. Any thread.
PeerRouteEnv installed_peer_route_env();
// Replaces the installed environment (tests that drive the real listener); gives the old one.
PeerRouteEnv install_peer_route_env(PeerRouteEnv env);

}  // namespace velmaren

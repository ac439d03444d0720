/*
 * Keeps one process-wide PeerRouteEnv behind a mutex: readers get a copy, and installing swaps in
 * a new one and returns the previous one.
 */
#include "http_server/peer_route_env.h"

#include <mutex>

namespace velmaren {

namespace {

std::mutex& env_mutex() {
  static std::mutex mutex;
  return mutex;
}

PeerRouteEnv& env_slot() {
  static PeerRouteEnv env;
  return env;
}

}  // namespace

PeerRouteEnv installed_peer_route_env() {
  std::lock_guard lock(env_mutex());
  return env_slot();
}

PeerRouteEnv install_peer_route_env(PeerRouteEnv env) {
  std::lock_guard lock(env_mutex());
  std::swap(env_slot(), env);
  return env;
}

}  // namespace velmaren

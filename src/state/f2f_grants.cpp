#include "state/f2f_grants.h"

#include <iterator>

namespace velmaren {

namespace {

std::string_view without_mapped_prefix(std::string_view ip) {
  constexpr std::string_view kMapped = "::ffff:";
  if (ip.starts_with(kMapped)) ip.remove_prefix(kMapped.size());
  return ip;
}

}  // namespace

std::string make_f2f_token(std::uint64_t issued_ms) {
  return "f2f-token-" + uuid_text(new_uuid_v4()) + "-" + to_decimal(issued_ms);
}

void register_f2f_grant(AppState& state, const std::string& token, const std::string& device_id,
                        const std::string& ip, std::int64_t expires_at) {
  auto grants = state.f2f_grants.lock();
  if (grants.poisoned()) return;
  for (auto it = grants->begin(); it != grants->end();) {
    it = it->second.device_id == device_id ? grants->erase(it) : std::next(it);
  }
  (*grants)[token] = F2fGrant{token, device_id, ip, expires_at};
}

bool f2f_addresses_match(std::string_view peer_ip, std::string_view grant_ip) {
  // A grant binds to the one address that asked: no loopback or empty wildcard, so that a
  // token seen on the network cannot be replayed from another host or an unknown origin.
  const std::string_view peer = without_mapped_prefix(peer_ip);
  const std::string_view grant = without_mapped_prefix(grant_ip);
  return !peer.empty() && peer == grant;
}

bool check_f2f_token(AppState& state, std::string_view token, std::string_view device_id,
                     std::string_view peer_ip, std::uint64_t now_ms) {
  if (!state.f2f_active.load()) return false;
  auto grants = state.f2f_grants.lock();
  if (grants.poisoned()) return false;
  const auto it = grants->find(std::string(token));
  if (it == grants->end()) return false;
  const F2fGrant& grant = it->second;
  // Still valid in the millisecond of its expiry.
  if (grant.expires_at < 0 || static_cast<std::uint64_t>(grant.expires_at) < now_ms) {
    grants->erase(it);
    return false;
  }
  if (!device_id.empty() && device_id != grant.device_id) return false;
  return f2f_addresses_match(peer_ip, grant.ip);
}

bool check_f2f_token(AppState& state, std::string_view token, std::string_view device_id,
                     std::string_view peer_ip) {
  return check_f2f_token(state, token, device_id, peer_ip, now_millis());
}

bool set_f2f_active(AppState& state, bool active) {
  const bool previous = state.f2f_active.exchange(active);
  if (!active) {
    // Revocation must not fail: the map stays consistent even after a failed holder.
    auto grants = state.f2f_grants.lock();
    grants->clear();
  }
  return previous;
}

}  // namespace velmaren

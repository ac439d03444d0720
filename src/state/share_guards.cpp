/*
 * Keeps a fixed window of unknown-code counts per address, evicting the addresses whose window
 * started earliest first. Also keeps a locked set of the share ids whose one-time download is
 * running.
 */
#include "state/share_guards.h"

#include <utility>

namespace velmaren {

bool CodeGuessLimiter::refused(std::string_view address, std::uint64_t now_ms) {
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(std::string(address));
  if (it == windows_.end()) return false;
  const Window& window = it->second;
  // For example, a window that started at 5 000 ms with ten unknown codes is refused at 30 000 ms
  // and is free again at 65 000 ms.
  return window.unknown >= kMaxUnknownCodes && now_ms < window.start_ms + kUnknownCodeWindowMs;
}

void CodeGuessLimiter::count_unknown(std::string_view address, std::uint64_t now_ms) {
  std::lock_guard lock(mutex_);
  const std::string key(address);
  auto it = windows_.find(key);
  if (it != windows_.end() && now_ms < it->second.start_ms + kUnknownCodeWindowMs) {
    ++it->second.unknown;
    return;
  }
  // A new window: the address moves to the young end of the order.
  if (it != windows_.end()) {
    order_.erase(it->second.order);
    windows_.erase(it);
  }
  // Makes room by forgetting the addresses whose window started longest ago; order_ stays in start
  // order because each new window goes to its back.
  while (!windows_.empty() && windows_.size() >= max_addresses_) {
    windows_.erase(order_.front());
    order_.pop_front();
  }
  order_.push_back(key);
  windows_.emplace(key, Window{now_ms, 1, std::prev(order_.end())});
}

std::size_t CodeGuessLimiter::counted_addresses() const {
  std::lock_guard lock(mutex_);
  return windows_.size();
}

bool OneTimeDownloads::begin(const std::string& share_id) {
  std::lock_guard lock(mutex_);
  return running_.insert(share_id).second;
}

void OneTimeDownloads::end(const std::string& share_id) {
  std::lock_guard lock(mutex_);
  running_.erase(share_id);
}

bool OneTimeDownloads::running(const std::string& share_id) const {
  std::lock_guard lock(mutex_);
  return running_.count(share_id) != 0;
}

}  // namespace velmaren

/*
 * Implements the one-shot reply slots. listen adds a slot under a fresh id, and deliver fills
 * every unfilled slot of a name and wakes all waiters. Each Waiter blocks on the shared condition
 * variable until its own slot is filled, then takes the payload and erases the slot. One mutex
 * guards the map and the id counter.
 */
#include "state/reply_registry.h"

#include <utility>

namespace velmaren {

namespace {

class SteadyWaitClock final : public WaitClock {
 public:
  Duration now() const override {
    return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
  }
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Duration deadline,
                  const std::function<bool()>& done) override {
    const std::chrono::steady_clock::time_point until{
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline)};
    cv.wait_until(lock, until, done);
  }
};

}  // namespace

WaitClock& steady_wait_clock() {
  static SteadyWaitClock clock;
  return clock;
}

ReplyRegistry::ReplyRegistry(WaitClock& clock) : clock_(clock) {}

ReplyRegistry::Waiter::Waiter(Waiter&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), name_(std::move(other.name_)), id_(other.id_) {}

ReplyRegistry::Waiter::~Waiter() {
  // Only a Waiter that never finished wait still owns its slot; a moved-from or already waited
  // Waiter has a null owner.
  if (owner_ != nullptr) owner_->remove(id_);
}

std::optional<std::string> ReplyRegistry::Waiter::wait(WaitClock::Duration timeout) {
  if (owner_ == nullptr) return std::nullopt;
  ReplyRegistry& registry = *owner_;
  std::unique_lock lock(registry.mutex_);
  // The deadline is fixed on entry: with a 60 s timeout it is now() plus 60 s, however many
  // wake-ups come before it.
  const WaitClock::Duration deadline = registry.clock_.now() + timeout;
  auto slot = registry.slots_.find(id_);
  std::optional<std::string> answer;
  if (slot != registry.slots_.end()) {
    registry.clock_.wait_until(lock, registry.delivered_, deadline,
                               [&] { return slot->second.payload.has_value(); });
    answer = std::move(slot->second.payload);
    // Gone on both paths: a late answer must find no listener.
    registry.slots_.erase(slot);
  }
  owner_ = nullptr;
  return answer;
}

ReplyRegistry::Waiter ReplyRegistry::listen(std::string event_name) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_id_++;
  slots_.emplace(id, Slot{event_name, std::nullopt});
  return Waiter(this, std::move(event_name), id);
}

bool ReplyRegistry::deliver(std::string_view event_name, std::string payload_text) {
  bool taken = false;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, slot] : slots_) {
      // A filled slot is skipped, so a second delivery for the same name cannot replace the first
      // answer.
      if (slot.payload.has_value() || slot.name != event_name) continue;
      slot.payload = payload_text;
      taken = true;
    }
  }
  if (taken) delivered_.notify_all();
  return taken;
}

std::size_t ReplyRegistry::pending() const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& entry : slots_) {
    if (!entry.second.payload.has_value()) ++count;
  }
  return count;
}

void ReplyRegistry::remove(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  slots_.erase(id);
}

}  // namespace velmaren

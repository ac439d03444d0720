// A clock for the discovery loops that never sleeps: each sleep is recorded, moves the time
// forward and then runs a hook, which a test uses to change the world or to stop the loop.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "discovery/clock.h"

namespace velmaren::discovery::testing {

class FakeClock final : public Clock {
 public:
  using Hook = std::function<void(std::size_t sleep_index, std::chrono::milliseconds duration)>;

  TimePoint now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) override {
    if (stop.stop_requested()) return false;
    Hook hook;
    std::size_t index;
    {
      std::lock_guard lock(mutex_);
      now_ += duration;
      sleeps_.push_back(duration);
      index = sleeps_.size() - 1;
      hook = hook_;
    }
    if (hook) hook(index, duration);
    return !stop.stop_requested();
  }

  void advance(std::chrono::milliseconds by) {
    std::lock_guard lock(mutex_);
    now_ += by;
  }
  void set_hook(Hook hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }
  std::vector<std::chrono::milliseconds> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  mutable std::mutex mutex_;
  TimePoint now_{};
  std::vector<std::chrono::milliseconds> sleeps_;
  Hook hook_;
};

}  // namespace velmaren::discovery::testing

// A monotonic clock that moves only when the test says so. Waits block until their condition
// holds or `advance` carries the clock past their deadline.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "state/reply_registry.h"

namespace velmaren::testing {

class FakeWaitClock final : public WaitClock {
 public:
  Duration now() const override { return Duration(now_ns_.load()); }

  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Duration deadline,
                  const std::function<bool()>& done) override {
    {
      std::lock_guard guard(mutex_);
      waits_.emplace_back(lock.mutex(), &cv);
      ++waiting_;
    }
    sleepers_changed_.notify_all();
    while (!done() && now() < deadline) cv.wait(lock);
    {
      std::lock_guard guard(mutex_);
      waits_.erase(std::find(waits_.begin(), waits_.end(), std::make_pair(lock.mutex(), &cv)));
      --waiting_;
    }
  }

  // Moves the clock on and wakes every wait so that it can test its deadline.
  void advance(Duration step) {
    now_ns_ += step.count();
    std::vector<std::pair<std::mutex*, std::condition_variable*>> waits;
    {
      std::lock_guard guard(mutex_);
      waits = waits_;
    }
    // Taking each waiter's mutex closes the gap between its deadline test and its sleep.
    for (auto& [mutex, cv] : waits) {
      std::lock_guard guard(*mutex);
      cv->notify_all();
    }
  }

  // Blocks until `count` threads sleep in wait_until (at most 20 s of real time: a guard
  // against a hang that leaves a loaded machine time to get the request there).
  bool await_waiters(int count) {
    std::unique_lock guard(mutex_);
    return sleepers_changed_.wait_for(guard, std::chrono::seconds(20), [&] { return waiting_ >= count; });
  }

 private:
  std::atomic<std::int64_t> now_ns_{1'000'000'000};
  std::mutex mutex_;
  std::condition_variable sleepers_changed_;
  std::vector<std::pair<std::mutex*, std::condition_variable*>> waits_;
  int waiting_ = 0;
};

}  // namespace velmaren::testing

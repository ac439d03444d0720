#include "discovery/clock.h"

#include <condition_variable>
#include <mutex>

namespace velmaren::discovery {
namespace {

class SystemClock final : public Clock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }

  bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) override {
    // Each sleeper waits on its own variable: the stop callback of its token wakes it.
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
  }
};

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace velmaren::discovery

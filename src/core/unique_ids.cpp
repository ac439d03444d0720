/*
 * Hands out strictly increasing 64-bit ticks from a shared atomic, seeded by wall-clock
 * nanoseconds.
 */
#include "core/unique_ids.h"

#include <ctime>

namespace velmaren {

std::uint64_t next_unique_tick(std::atomic<std::uint64_t>& last, std::uint64_t now) {
  std::uint64_t previous = last.load();
  for (;;) {
    // With last 100 and now 100 this gives 101. A failed exchange reloads previous and retries.
    const std::uint64_t taken = now > previous ? now : previous + 1;
    if (last.compare_exchange_weak(previous, taken)) return taken;
  }
}

std::uint64_t now_nanos() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

}  // namespace velmaren

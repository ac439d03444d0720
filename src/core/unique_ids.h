// Clock-based ids that stay unique within the process: two ids made in the same instant still
// differ, the later one taking the next number.
//
// Threading: any thread; lock-free.
#pragma once

#include <atomic>
#include <cstdint>

namespace velmaren {

// `now`, or one more than the last value taken from `last` when the clock has not moved past it.
std::uint64_t next_unique_tick(std::atomic<std::uint64_t>& last, std::uint64_t now);

// Wall-clock nanoseconds since the Unix epoch; 0 before it.
std::uint64_t now_nanos();

}  // namespace velmaren

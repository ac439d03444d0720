// Ids of the requests that wait for the user: "pair-" + wall-clock nanoseconds and "f2f-req-" +
// wall-clock milliseconds. Two requests made in the same instant still get different ids (the
// later one takes the next number), so that one answer can never reach two waiting handlers.
//
// Threading: any thread; lock-free.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace velmaren {

// `now`, or one more than the last value taken from `last` when the clock has not moved past it.
std::uint64_t next_unique_tick(std::atomic<std::uint64_t>& last, std::uint64_t now);

// Wall-clock nanoseconds since the Unix epoch; 0 before it.
std::uint64_t now_nanos();

std::string next_pair_request_id();
std::string next_f2f_request_id();

}  // namespace velmaren

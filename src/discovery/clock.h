// The time source of the discovery threads: a monotonic reading and a sleep that a stop request
// cuts short. The loops sleep only through it, so tests drive them on a fake clock and the
// program can end them without waiting out a 30 s pause.
//
// Threading: every method may be called from any thread.
#pragma once

#include <chrono>
#include <stop_token>

namespace velmaren::discovery {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;

  virtual TimePoint now() = 0;
  // Waits for `duration`, or less when `stop` is requested meanwhile. Answers false when stop
  // was requested (before or during the wait), true when the whole duration passed.
  virtual bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) = 0;
};

// The steady clock of the process and a real, interruptible sleep.
Clock& system_clock();

}  // namespace velmaren::discovery

// Answers that peer handlers await from the pages. A pairing or face-to-face handler listens for
// one event name ("pair-response-<id>", "f2f-response-<id>"), shows the request to the user and
// blocks its connection thread until the answer arrives or its wait ends. The pages' one-way
// channel of that name feeds the answer in with `deliver`.
//
// Each listener is one-shot: the first delivery for its name removes it and hands over the
// payload text; a delivery that finds no listener (the handler gave up) is dropped. A listener
// is removed on every path out of its wait, also by the destructor of its Waiter.
//
// Threading: every method may run on any thread. `deliver` never blocks on a waiting handler.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velmaren {

// The monotonic clock of the waits, injectable so that tests never sleep for real.
class WaitClock {
 public:
  using Duration = std::chrono::nanoseconds;
  virtual ~WaitClock() = default;

  virtual Duration now() const = 0;
  // Blocks on `cv` (with `lock` held on entry and on return) until `done()` holds or the clock
  // reaches `deadline`. Spurious wake-ups are absorbed here.
  virtual void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                          Duration deadline, const std::function<bool()>& done) = 0;
};

// The system's steady clock.
WaitClock& steady_wait_clock();

// How long a handler waits for the user's answer.
inline constexpr std::chrono::seconds kReplyWaitTimeout{60};

class ReplyRegistry {
 public:
  explicit ReplyRegistry(WaitClock& clock = steady_wait_clock());
  ReplyRegistry(const ReplyRegistry&) = delete;
  ReplyRegistry& operator=(const ReplyRegistry&) = delete;

  class Waiter {
   public:
    Waiter(Waiter&& other) noexcept;
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;
    Waiter& operator=(Waiter&&) = delete;
    // Removes the listener if it is still registered.
    ~Waiter();

    // The payload text of the first delivery, or nothing once `timeout` has passed on the
    // registry's clock. The listener is gone when this returns, either way.
    std::optional<std::string> wait(WaitClock::Duration timeout);

    const std::string& event_name() const { return name_; }

   private:
    friend class ReplyRegistry;
    Waiter(ReplyRegistry* owner, std::string name, std::uint64_t id)
        : owner_(owner), name_(std::move(name)), id_(id) {}
    ReplyRegistry* owner_;
    std::string name_;
    std::uint64_t id_;
  };

  // Registers a one-shot listener for the event name. Register before the request is shown, so
  // that an answer given at once is not missed.
  Waiter listen(std::string event_name);

  // Hands the payload to every listener of that name and removes them; true when one took it.
  bool deliver(std::string_view event_name, std::string payload_text);

  // Listeners still registered (for tests and diagnostics).
  std::size_t pending() const;

 private:
  struct Slot {
    std::string name;
    std::optional<std::string> payload;  // set once: the listener has fired
  };

  void remove(std::uint64_t id);

  WaitClock& clock_;
  mutable std::mutex mutex_;
  std::condition_variable delivered_;
  std::uint64_t next_id_ = 1;
  // Listeners by id; each waiter owns exactly one entry until it leaves.
  std::map<std::uint64_t, Slot> slots_;
};

}  // namespace velmaren

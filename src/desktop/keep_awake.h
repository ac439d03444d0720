// Keeping the machine awake while "set-prevent-sleep" is on: the session's idle inhibitor where
// the desktop offers one, the login manager's otherwise, held until the setting goes off. Idle
// only: a suspend the user asks for still happens.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/poison_lock.h"
#include "core/result.h"

namespace velmaren {

// A taken inhibitor: its number as logged (a cookie or a descriptor) and what lets it go.
struct Inhibition {
  std::uint64_t id = 0;
  std::function<void()> release;
};

// One service that can keep the machine from idling into sleep.
class IdleInhibitor {
 public:
  virtual ~IdleInhibitor() = default;
  // How the log names it ("org.gnome.SessionManager", "logind", ...).
  virtual std::string_view name() const = 0;
  virtual Result<Inhibition> inhibit() = 0;
};

class KeepAwake {
 public:
  // Tried in this order; the first that answers is held.
  explicit KeepAwake(std::vector<IdleInhibitor*> inhibitors) : inhibitors_(std::move(inhibitors)) {}

  // Safe from any thread. A request equal to the last one changes nothing; on takes an
  // inhibitor when none is held, off releases a held one. Fails while on and none could be
  // taken, naming each one tried; that is not retried until the request goes off and on again
  // (a repeated on answers the same failure). A poisoned lock does nothing.
  Status set_prevent_sleep(bool on);

 private:
  struct Held {
    std::string_view source;
    Inhibition inhibition;
  };
  struct Request {
    bool on = false;
    std::optional<std::string> failure;  // why the last on took nothing
  };

  std::vector<IdleInhibitor*> inhibitors_;
  PoisonMutex<Request> requested_;
  PoisonMutex<std::optional<Held>> held_;  // always taken inside requested_
};

}  // namespace velmaren

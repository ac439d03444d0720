// Keeping the machine awake while "set-prevent-sleep" is on: an idle inhibitor of the login
// manager, held as its descriptor until the setting goes off. Idle only: a suspend the user
// asks for still happens.
#pragma once

#include "core/poison_lock.h"
#include "core/result.h"
#include "core/unique_fd.h"

namespace velmaren {

// Takes the idle inhibitor; the descriptor holds it until closed.
class IdleInhibitor {
 public:
  virtual ~IdleInhibitor() = default;
  virtual Result<UniqueFd> inhibit() = 0;
};

class KeepAwake {
 public:
  explicit KeepAwake(IdleInhibitor& inhibitor) : inhibitor_(inhibitor) {}

  // Safe from any thread. A request equal to the last one does nothing; on takes the inhibitor
  // when none is held, off releases a held one. A failure to take it is logged and not retried
  // until the request goes off and on again; a poisoned lock does nothing.
  void set_prevent_sleep(bool on);

 private:
  IdleInhibitor& inhibitor_;
  PoisonMutex<bool> requested_{false};
  PoisonMutex<UniqueFd> held_;  // always taken inside requested_
};

}  // namespace velmaren

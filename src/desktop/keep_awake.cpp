#include "desktop/keep_awake.h"

#include <string>

#include "core/log.h"

namespace velmaren {

void KeepAwake::set_prevent_sleep(bool on) {
  auto requested = requested_.lock();
  if (requested.poisoned() || *requested == on) return;
  *requested = on;
  auto held = held_.lock();
  if (held.poisoned()) return;
  if (on && !held->valid()) {
    auto taken = inhibitor_.inhibit();
    if (!taken.ok()) {
      log_failure("Power", "logind Inhibit failed: ", taken.error());
      return;
    }
    *held = std::move(*taken);
    log_notice("Power", "logind Inhibit: Prevent Sleep ENABLED (id=" + std::to_string(held->get()) + ")");
  } else if (!on && held->valid()) {
    const int id = held->get();
    held->reset();
    log_notice("Power", "logind Inhibit released: Prevent Sleep DISABLED (id=" + std::to_string(id) + ")");
  }
}

}  // namespace velmaren

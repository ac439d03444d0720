/*
 * Keeps at most one idle inhibition, taken from the first inhibitor that answers and released when
 * the request goes off. The requested state and its last failure live in requested_; the held
 * inhibition lives in held_, which is locked only inside requested_.
 */
#include "desktop/keep_awake.h"

#include <string>

#include "core/log.h"

namespace velmaren {

Status KeepAwake::set_prevent_sleep(bool on) {
  auto requested = requested_.lock();
  if (requested.poisoned()) return {};
  // A repeated on replays the stored failure without trying the inhibitors again.
  if (requested->on == on) {
    if (on && requested->failure) return Err(*requested->failure);
    return {};
  }
  requested->on = on;
  requested->failure.reset();
  auto held = held_.lock();
  if (held.poisoned()) return {};
  if (on && !held->has_value()) {
    std::string tried;
    // Stops at the first success; each failure is logged and added to the message.
    for (IdleInhibitor* inhibitor : inhibitors_) {
      auto taken = inhibitor->inhibit();
      if (taken.ok()) {
        held->emplace(Held{inhibitor->name(), std::move(*taken)});
        log_notice("Power", std::string(inhibitor->name()) + " Inhibit: Prevent Sleep ENABLED (id=" +
                                std::to_string((*held)->inhibition.id) + ")");
        return {};
      }
      log_failure("Power", std::string(inhibitor->name()) + " Inhibit failed: ", taken.error());
      tried += (tried.empty() ? "" : "; ") + std::string(inhibitor->name()) + ": " + strip_control_chars(taken.error());
    }
    requested->failure = "could not keep the computer awake: " + (tried.empty() ? std::string("no inhibitor") : tried);
    return Err(*requested->failure);
  }
  if (!on && held->has_value()) {
    // The slot is emptied before release runs.
    Held released = std::move(**held);
    held->reset();
    if (released.inhibition.release) released.inhibition.release();
    log_notice("Power", std::string(released.source) + " Inhibit released: Prevent Sleep DISABLED (id=" +
                            std::to_string(released.inhibition.id) + ")");
  }
  return {};
}

}  // namespace velmaren

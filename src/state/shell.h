// What the core needs of its desktop host. The core never includes Qt: the Qt shell in
// src/shell implements this interface, and tests use a recording fake (tests/support).
//
// Threading: every method may be called from any thread, also while the caller holds locks of
// its own (progress events are emitted under the progress-table lock), so no method may block
// on the GUI thread. Window operations are queued to the GUI thread by the implementation.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/helpers.h"
#include "core/result.h"

namespace velmaren {

class Shell {
 public:
  virtual ~Shell() = default;

  // Pushes the named event with its JSON payload to every window. Never blocks.
  virtual Status emit_to_all(std::string_view event, const json& payload) = 0;

  // Window lookup by label and the operations on a found window. A missing window is an error.
  virtual bool has_window(std::string_view label) = 0;
  virtual Status show_window(std::string_view label) = 0;
  virtual Status focus_window(std::string_view label) = 0;
  virtual Status hide_window(std::string_view label) = 0;
  virtual Status close_window(std::string_view label) = 0;
  // The label of the window that has the keyboard focus, if any.
  virtual std::optional<std::string> focused_window() = 0;

  // Runs the task on the GUI thread later; returns at once.
  virtual void post_to_gui(std::function<void()> task) = 0;
};

}  // namespace velmaren

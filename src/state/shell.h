// What the core needs of its desktop host. The core never includes Qt: the Qt shell in
// src/shell implements this interface, and tests use a recording fake (tests/support).
//
// Threading: every method may be called from any thread. Window operations are queued to the
// GUI thread by the implementation. A caller that holds a lock of its own (progress events are
// emitted under the progress-table lock) may only use the methods that never wait for the GUI
// thread. A query that the GUI thread must answer (a window's maximized state, its geometry)
// may wait for it, and is called only from a dispatcher worker that holds no lock: the GUI
// thread never waits for a dispatcher worker, so the wait always ends.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/helpers.h"
#include "core/result.h"

namespace velmaren {

// The exit code of the shell's own restart request (the largest signed 32-bit integer).
inline constexpr int kRestartExitCode = 2147483647;

// Event names that a shell delivers: letters, digits and "-", "/", ":", "_", at least one.
bool is_valid_event_name(std::string_view name);

// A window's colour scheme; `system` follows the desktop's.
enum class WindowTheme { light, dark, system };

class Shell {
 public:
  virtual ~Shell() = default;

  // Pushes the named event with its JSON payload to every window. Never blocks. A name that
  // is_valid_event_name refuses is not delivered and fails.
  virtual Status emit_to_all(std::string_view event, const json& payload) = 0;
  // Pushes the event to the one window with this label; a missing window is an error. Never
  // blocks.
  virtual Status emit_to(std::string_view label, std::string_view event, const json& payload) = 0;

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

  // Window operations of the pages on a window found by label. The query answers from state
  // the GUI thread keeps current, so it never waits for that thread.
  virtual Status minimize_window(std::string_view label) = 0;
  virtual Result<bool> is_window_maximized(std::string_view label) = 0;
  virtual Status toggle_maximize_window(std::string_view label) = 0;
  // Lets the window manager move the window with the pointer (a drag on a page's title area).
  virtual Status start_window_move(std::string_view label) = 0;
  virtual Status set_window_always_on_top(std::string_view label, bool on_top) = 0;

  // An exit request with this code. It passes the run-event handling, which may prevent it
  // (the quit confirmation); kRestartExitCode is the shell's own restart and is never prevented.
  virtual void request_exit(int exit_code) = 0;
  // Ends this process and starts the program again.
  virtual void restart() = 0;

  // Rebuilds the tray menu from TrayState (read under its lock) and the stored language.
  // Returns at once; the menu is built on the GUI thread.
  virtual void refresh_tray_menu() = 0;
  // Starts dragging the file out of the program on the GUI thread, with a drag image made from
  // `icon`; not awaited, and its failure is not reported.
  virtual void start_native_drag(std::string_view icon, std::string_view path) = 0;
  // Hands the target to the system opener: an "http://" or "https://" address unchanged, any
  // other target as a local path ("~/" expanded), revealed in its folder when `reveal` is set.
  // Started, not awaited; fails with the text of a failed start.
  virtual Status open_path(std::string_view target, bool reveal) = 0;

  // Start at login: the program's own executable with the one argument "--minimized".
  virtual Status set_start_at_login(bool enabled) = 0;
  virtual Result<bool> start_at_login_enabled() = 0;

  // Runs the script in the page of the window found by label; not awaited, its outcome is not
  // reported. A missing window is an error.
  virtual Status eval_script(std::string_view label, std::string_view script) = 0;
  // The colour scheme of the window's page and widgets. The window manager draws the frame
  // and title bar, so those keep the desktop's scheme.
  virtual Status set_window_theme(std::string_view label, WindowTheme theme) = 0;
  // Whether the window shows a dark scheme now; fails for a missing window.
  virtual Result<bool> window_theme_is_dark(std::string_view label) = 0;
  // A desktop notification; with an id, it replaces the earlier one of that id where the
  // desktop keeps them. Not awaited beyond handing it over.
  virtual Status show_notification(std::string_view title, std::string_view body,
                                   std::optional<std::int64_t> id) = 0;
  // The unread count shown for the program through the window (nothing shows it without
  // one); no count removes it.
  virtual Status set_window_badge(std::string_view label, std::optional<std::int64_t> count) = 0;
  // Keeps the machine from going to sleep while idle, or lets it again. Never fails: the
  // outcome is logged by the keep-awake facility.
  virtual void set_prevent_sleep(bool on) = 0;
};

}  // namespace velmaren

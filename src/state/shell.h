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
#include <utility>
#include <vector>

#include "core/helpers.h"
#include "core/result.h"

namespace velmaren {

// The exit code of the shell's own restart request (the largest signed 32-bit integer).
inline constexpr int kRestartExitCode = 2147483647;

// Event names that a shell delivers: letters, digits and "-", "/", ":", "_", at least one.
bool is_valid_event_name(std::string_view name);

// A window's colour scheme; `system` follows the desktop's.
enum class WindowTheme { light, dark, system };
// A window's place as the window system reports it: the outer (frame) position and the inner
// (page) size in physical pixels, and the scale factor of its display.
struct WindowGeometry {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 1.0;
};

// A display's work area (the screen without panels and docks) in physical pixels, and its
// scale factor.
struct DisplayArea {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 1.0;
};

// A window that a page command builds: page, title and sizes in logical pixels.
struct NewWindow {
  std::string label;
  std::string page;  // a document of the embedded assets
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;  // 0: no minimum
  int min_height = 0;
  bool resizable = true;
  bool visible = true;
  // Runs in every document of the window before the page's own scripts.
  std::string init_script;
  // The float widget's kind of window: no frame, transparent, always on top, no shadow, shown
  // without taking the keyboard focus.
  bool floating = false;
  // The logical position of the outer top-left corner; the window system's choice without.
  std::optional<std::pair<double, double>> position;
};

// Pixels as the clipboard and the image decoder hand them over: 4 bytes a pixel (R, G, B, A),
// rows top to bottom.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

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
  // The same after a factory reset: the pages' own storage starts empty too. The web engine
  // writes a cleared storage to disk only some seconds later, so without this a restart right
  // after the clear would bring the old settings back. A shell without page storage restarts.
  virtual void restart_with_empty_page_storage() { restart(); }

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
  // A desktop notification raised by the page of `window`; with an id, it replaces the earlier
  // one of that page and id where the desktop keeps them, and clicking it shows "main" and
  // hands the id back to that page as the event "notification-action" {id}. Not awaited beyond
  // handing it over.
  virtual Status show_notification(std::string_view window, std::string_view title, std::string_view body,
                                   std::optional<std::int64_t> id) = 0;
  // The unread count shown for the program through the window (nothing shows it without
  // one); no count removes it.
  virtual Status set_window_badge(std::string_view label, std::optional<std::int64_t> count) = 0;
  // Keeps the machine from going to sleep while idle, or lets it again. Fails when on and no
  // inhibitor could be taken (the keep-awake facility logs each one tried).
  virtual Status set_prevent_sleep(bool on) = 0;
  // The operations below have a body that answers as a shell without a window system does
  // (failures, no display), for shells that have none.

  // Windows built by the page commands. The label lookup and the creation are one GUI-thread
  // task, so two calls with one label make one window: true when this call made it, false when
  // a window with the label was there (nothing is changed then). Waits for the GUI thread;
  // fails with the window system's text when the window cannot be built.
  virtual Result<bool> open_window(const NewWindow& window);
  virtual Status unminimize_window(std::string_view label);
  // The queries below wait for the GUI thread.
  virtual Result<bool> is_window_visible(std::string_view label);
  virtual Result<WindowGeometry> window_geometry(std::string_view label);
  // The primary display's work area, or the work area of the display that holds the window;
  // nothing when the window system names none.
  virtual std::optional<DisplayArea> primary_work_area();
  virtual std::optional<DisplayArea> window_work_area(std::string_view label);
  // Moves the outer top-left corner, in logical pixels or in physical ones.
  virtual Status move_window(std::string_view label, double x, double y, bool logical);
  // Sets the inner size in physical pixels.
  virtual Status set_window_inner_size(std::string_view label, std::uint32_t width, std::uint32_t height);

  // The system clipboard, from dispatcher workers (the calls wait for the GUI thread). A read
  // of an empty clipboard is an empty text, no paths and no image; a failure is an error.
  virtual Result<std::string> clipboard_text();
  virtual Status set_clipboard_text(std::string_view text);
  // The local files the clipboard holds as file URLs, as paths in order.
  virtual Result<std::vector<std::string>> clipboard_file_paths();
  // Puts the files on the clipboard as file URLs ("text/uri-list" and the file managers' form).
  virtual Status set_clipboard_files(const std::vector<std::string>& paths);
  virtual Result<std::optional<RgbaImage>> clipboard_image();
  virtual Status set_clipboard_image(const RgbaImage& image);
  // Decodes image bytes of any format the shell knows (PNG, JPEG, GIF, WebP, ...), refusing an
  // image beyond its allocation limit; fails with the decoder's message.
  virtual Result<RgbaImage> decode_image(std::string_view bytes);

  // Shows the save dialog with the suggested file name (none when empty) and waits for the
  // user: the chosen path, or nothing when cancelled. Called only from dispatcher workers.
  virtual Result<std::optional<std::string>> save_file_dialog(std::string_view suggested_name);
};

}  // namespace velmaren

// A Shell for tests: records every event and window operation and answers on cue.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <optional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "state/shell.h"

namespace velmaren::testing {

// A move asked of a window, as the shell got it.
struct RecordedMove {
  std::string label;
  double x = 0;
  double y = 0;
  bool logical = false;
};

struct RecordedEvent {
  std::string name;
  json payload;
  // The window it was sent to; empty for an event to every window.
  std::string target;
};

class RecordingShell : public Shell {
 public:
  // Called (outside the shell's lock) for each emitted event, on the emitting thread.
  using EventHook = std::function<void(const RecordedEvent&)>;

  Status emit_to_all(std::string_view event, const json& payload) override;
  // Recorded like emit_to_all, with the target label; a label without a window is an error.
  Status emit_to(std::string_view label, std::string_view event, const json& payload) override;
  bool has_window(std::string_view label) override;
  Status show_window(std::string_view label) override;
  Status focus_window(std::string_view label) override;
  Status hide_window(std::string_view label) override;
  Status close_window(std::string_view label) override;
  std::optional<std::string> focused_window() override;
  void post_to_gui(std::function<void()> task) override;
  Status minimize_window(std::string_view label) override;
  Result<bool> is_window_maximized(std::string_view label) override;
  Status toggle_maximize_window(std::string_view label) override;
  Status start_window_move(std::string_view label) override;
  Status set_window_always_on_top(std::string_view label, bool on_top) override;
  // Exit requests and restarts are recorded as "exit:<code>" and "restart" in window_calls().
  void request_exit(int exit_code) override;
  void restart() override;
  Status set_start_at_login(bool enabled) override;
  Result<bool> start_at_login_enabled() override;
  // Recorded in window_calls() as "tray-refresh", "drag:<path>" (the icon is not kept),
  // "open:<target>" and "reveal:<target>".
  void refresh_tray_menu() override;
  void start_native_drag(std::string_view icon, std::string_view path) override;
  Status open_path(std::string_view target, bool reveal) override;
  // Recorded in window_calls() as "theme:<label>:light|dark|system", "notify:<title>|<body>"
  // followed by "|<id>" when there is one, "badge:<label>:<count>" or "badge:<label>:none",
  // and "prevent-sleep:on" or "prevent-sleep:off". A window follows the system scheme, dark
  // unless set_system_dark(false).
  // Recorded as "eval:<label>:<script>".
  Status eval_script(std::string_view label, std::string_view script) override;
  Status set_window_theme(std::string_view label, WindowTheme theme) override;
  Result<bool> window_theme_is_dark(std::string_view label) override;
  Status show_notification(std::string_view window, std::string_view title, std::string_view body, std::optional<std::int64_t> id) override;
  Status set_window_badge(std::string_view label, std::optional<std::int64_t> count) override;
  Status set_prevent_sleep(bool on) override;

  // Makes set_prevent_sleep(true) fail with this text (no inhibitor could be taken).
  void set_prevent_sleep_fails(std::optional<std::string> error);
  void set_system_dark(bool dark);
  // Makes window_theme_is_dark fail (a window that cannot report its scheme).
  void set_theme_query_fails(bool fails);

  // Windows built by page commands: made under the shell's lock (so two calls with one label
  // make one), recorded in opened_windows() and as "open-window:<label>"; a label that
  // is_valid_event_name refuses fails as the Qt shell's does. A made window is visible when
  // its NewWindow says so.
  Result<bool> open_window(const NewWindow& window) override;
  Status unminimize_window(std::string_view label) override;
  Result<bool> is_window_visible(std::string_view label) override;
  // The scripted geometry of the window (set_window_geometry; all zero with scale 1 without).
  Result<WindowGeometry> window_geometry(std::string_view label) override;
  std::optional<DisplayArea> primary_work_area() override;
  std::optional<DisplayArea> window_work_area(std::string_view label) override;
  // Recorded in moves(); a physical move also updates the scripted geometry.
  Status move_window(std::string_view label, double x, double y, bool logical) override;
  // Recorded as "size:<label>:<w>x<h>" and kept in the scripted geometry.
  Status set_window_inner_size(std::string_view label, std::uint32_t width, std::uint32_t height) override;
  // An in-memory clipboard: text, file paths and an image, each replaced by a write.
  Result<std::string> clipboard_text() override;
  Status set_clipboard_text(std::string_view text) override;
  Result<std::vector<std::string>> clipboard_file_paths() override;
  Status set_clipboard_files(const std::vector<std::string>& paths) override;
  Result<std::optional<RgbaImage>> clipboard_image() override;
  Status set_clipboard_image(const RgbaImage& image) override;
  // The decoder set with set_image_decoder; without one every input fails.
  Result<RgbaImage> decode_image(std::string_view bytes) override;
  // Recorded as "save-dialog:<name>"; answers the scripted choice (cancelled without one).
  Result<std::optional<std::string>> save_file_dialog(std::string_view suggested_name) override;

  void set_window_visible(const std::string& label, bool visible);
  void set_window_geometry(const std::string& label, WindowGeometry geometry);
  void set_primary_work_area(std::optional<DisplayArea> area);
  void set_window_work_area(std::optional<DisplayArea> area);
  void set_open_window_fails(std::optional<std::string> error);
  void set_clipboard_fails(bool fails);
  void set_image_decoder(std::function<Result<RgbaImage>(std::string_view)> decoder);
  void set_save_dialog_answer(std::optional<std::string> path);
  std::vector<NewWindow> opened_windows() const;
  std::vector<RecordedMove> moves() const;
  std::optional<RgbaImage> clipboard_image_now() const;
  std::vector<std::string> clipboard_files_now() const;

  void set_event_hook(EventHook hook);
  void add_window(const std::string& label);
  void set_focused(std::optional<std::string> label);
  // Makes emit_to_all fail (as a shell that cannot deliver does).
  void set_emit_fails(bool fails);
  // Makes open_path fail after recording the call (as an opener that cannot start does).
  void set_open_fails(bool fails);

  std::vector<RecordedEvent> events() const;
  std::vector<RecordedEvent> events_named(const std::string& name) const;
  // Window and desktop operations as "show:main", "focus:main", ... in order.
  std::vector<std::string> window_calls() const;
  // Runs the tasks posted to the GUI thread so far, on the caller's thread.
  void run_posted_tasks();
  // Waits up to `timeout_ms` for an event with this name; answers whether it came.
  bool wait_for_event(const std::string& name, int timeout_ms = 5000);
  void clear();

 private:
  Status window_op(const char* op, std::string_view label);
  Status record_event(RecordedEvent recorded);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
  std::vector<std::string> window_calls_;
  std::set<std::string, std::less<>> windows_;
  std::set<std::string, std::less<>> maximized_;
  bool start_at_login_ = false;
  std::optional<std::string> focused_;
  std::vector<std::function<void()>> posted_;
  EventHook hook_;
  bool emit_fails_ = false;
  bool open_fails_ = false;
  std::map<std::string, WindowTheme, std::less<>> themes_;
  bool system_dark_ = true;
  bool theme_query_fails_ = false;
  std::optional<std::string> prevent_sleep_failure_;

  std::set<std::string, std::less<>> visible_;
  std::map<std::string, WindowGeometry, std::less<>> geometry_;
  std::optional<DisplayArea> primary_area_;
  std::optional<DisplayArea> window_area_;
  std::optional<std::string> open_window_error_;
  std::vector<NewWindow> opened_;
  std::vector<RecordedMove> moves_;
  std::string clipboard_text_;
  std::vector<std::string> clipboard_files_;
  std::optional<RgbaImage> clipboard_image_;
  bool clipboard_fails_ = false;
  std::function<Result<RgbaImage>(std::string_view)> decoder_;
  std::optional<std::string> save_answer_;
};

}  // namespace velmaren::testing

/*
 * Implements a fake desktop shell that keeps in memory what the application asks of it: emitted
 * events, window operations logged as "op:label" strings, sets of known, visible and maximized
 * windows, themes, geometry, clipboard contents and dialog answers. Tests seed it with add_window,
 * the set_* setters and the failure switches, then read it back through events(), window_calls(),
 * moves(), opened_windows() and the like. Every shell method takes the one mutex_. The event hook,
 * posted GUI tasks and the image decoder are copied or swapped out and run after the lock is
 * released, so they may call back into the shell.
 */
#include "support/recording_shell.h"

#include <chrono>

namespace velmaren::testing {

// The empty label in the record marks a broadcast. The name is checked before emit_fails_, so a
// bad name fails with its own message even when emission is set to fail.
Status RecordingShell::emit_to_all(std::string_view event, const json& payload) {
  if (!is_valid_event_name(event)) return Err("invalid event name: " + std::string(event));
  return record_event(RecordedEvent{std::string(event), payload, {}});
}

// The window is checked before the event name, so an unknown window wins over a bad name; the
// label is kept in the record as the target.
Status RecordingShell::emit_to(std::string_view label, std::string_view event, const json& payload) {
  {
    std::lock_guard lock(mutex_);
    if (windows_.find(label) == windows_.end()) return Err("window not found: " + std::string(label));
  }
  if (!is_valid_event_name(event)) return Err("invalid event name: " + std::string(event));
  return record_event(RecordedEvent{std::string(event), payload, std::string(label)});
}

// The hook is copied under the lock and called after it is released, so a hook may emit again or
// query the shell without blocking on mutex_. Waiters in wait_for_event are woken before the hook
// runs. With emit_fails_ set, nothing is stored and no waiter is woken.
Status RecordingShell::record_event(RecordedEvent recorded) {
  EventHook hook;
  {
    std::lock_guard lock(mutex_);
    if (emit_fails_) return Err("event emission failed");
    events_.push_back(recorded);
    hook = hook_;
  }
  changed_.notify_all();
  if (hook) hook(recorded);
  return Status::success();
}

bool RecordingShell::has_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  return windows_.find(label) != windows_.end();
}

// Logs "op:label" before checking the window, so window_calls() shows failed calls too. Callers
// change their own state only when this succeeds.
Status RecordingShell::window_op(const char* op, std::string_view label) {
  std::lock_guard lock(mutex_);
  window_calls_.push_back(std::string(op) + ":" + std::string(label));
  if (windows_.find(label) == windows_.end()) return Err("window not found: " + std::string(label));
  return Status::success();
}

Status RecordingShell::show_window(std::string_view label) {
  Status status = window_op("show", label);
  if (status) {
    std::lock_guard lock(mutex_);
    visible_.insert(std::string(label));
  }
  return status;
}
Status RecordingShell::focus_window(std::string_view label) { return window_op("focus", label); }
Status RecordingShell::hide_window(std::string_view label) {
  Status status = window_op("hide", label);
  if (status) {
    std::lock_guard lock(mutex_);
    visible_.erase(std::string(label));
  }
  return status;
}

// Removes the label from windows_ so later operations on it fail, and drops it from visible_.
// Maximize, theme and geometry entries for the label stay.
Status RecordingShell::close_window(std::string_view label) {
  Status status = window_op("close", label);
  if (status) {
    std::lock_guard lock(mutex_);
    windows_.erase(windows_.find(label));
    visible_.erase(std::string(label));
  }
  return status;
}

std::optional<std::string> RecordingShell::focused_window() {
  std::lock_guard lock(mutex_);
  return focused_;
}

// Tasks are only queued here; they run when a test calls run_posted_tasks, on that test's thread.
void RecordingShell::post_to_gui(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  posted_.push_back(std::move(task));
}

Status RecordingShell::minimize_window(std::string_view label) { return window_op("minimize", label); }

Result<bool> RecordingShell::is_window_maximized(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (windows_.find(label) == windows_.end()) return Err("window not found: " + std::string(label));
  return maximized_.find(label) != maximized_.end();
}

// Flips membership in maximized_, so two toggles leave the window as it started.
Status RecordingShell::toggle_maximize_window(std::string_view label) {
  Status status = window_op("toggle-maximize", label);
  if (status) {
    std::lock_guard lock(mutex_);
    const auto found = maximized_.find(label);
    if (found == maximized_.end()) {
      maximized_.insert(std::string(label));
    } else {
      maximized_.erase(found);
    }
  }
  return status;
}

Status RecordingShell::start_window_move(std::string_view label) { return window_op("move", label); }

Status RecordingShell::set_window_always_on_top(std::string_view label, bool on_top) {
  return window_op(on_top ? "on-top" : "not-on-top", label);
}

// Only logged, for example "exit:0"; nothing stops.
void RecordingShell::request_exit(int exit_code) {
  std::lock_guard lock(mutex_);
  window_calls_.push_back("exit:" + std::to_string(exit_code));
}

void RecordingShell::restart() {
  std::lock_guard lock(mutex_);
  window_calls_.push_back("restart");
}

Status RecordingShell::set_start_at_login(bool enabled) {
  std::lock_guard lock(mutex_);
  start_at_login_ = enabled;
  return Status::success();
}

Result<bool> RecordingShell::start_at_login_enabled() {
  std::lock_guard lock(mutex_);
  return start_at_login_;
}

void RecordingShell::set_event_hook(EventHook hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

void RecordingShell::add_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  windows_.insert(label);
}

void RecordingShell::set_focused(std::optional<std::string> label) {
  std::lock_guard lock(mutex_);
  focused_ = std::move(label);
}

void RecordingShell::set_emit_fails(bool fails) {
  std::lock_guard lock(mutex_);
  emit_fails_ = fails;
}

std::vector<RecordedEvent> RecordingShell::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<RecordedEvent> RecordingShell::events_named(const std::string& name) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedEvent> out;
  for (const auto& e : events_) {
    if (e.name == name) out.push_back(e);
  }
  return out;
}

std::vector<std::string> RecordingShell::window_calls() const {
  std::lock_guard lock(mutex_);
  return window_calls_;
}

// The queue is swapped out under the lock so the tasks run unlocked and may post again. Tasks
// posted while these run wait for the next call.
void RecordingShell::run_posted_tasks() {
  std::vector<std::function<void()>> tasks;
  {
    std::lock_guard lock(mutex_);
    tasks.swap(posted_);
  }
  for (auto& task : tasks) task();
}

// Returns true at once if an event of that name was recorded before the call, and false if none
// exists when the timeout ends.
bool RecordingShell::wait_for_event(const std::string& name, int timeout_ms) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    for (const auto& e : events_) {
      if (e.name == name) return true;
    }
    return false;
  });
}

// Only events and window calls are reset. Windows, visibility, clipboard, moves, opened windows
// and the failure switches are kept.
void RecordingShell::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
  window_calls_.clear();
}

void RecordingShell::refresh_tray_menu() {
  std::lock_guard lock(mutex_);
  window_calls_.push_back("tray-refresh");
}

void RecordingShell::start_native_drag(std::string_view, std::string_view path) {
  std::lock_guard lock(mutex_);
  window_calls_.push_back("drag:" + std::string(path));
}

Status RecordingShell::open_path(std::string_view target, bool reveal) {
  std::lock_guard lock(mutex_);
  window_calls_.push_back((reveal ? "reveal:" : "open:") + std::string(target));
  if (open_fails_) return Err("opener failed to start");
  return Status::success();
}

Status RecordingShell::eval_script(std::string_view label, std::string_view script) {
  // One entry under one lock: calls from several threads must not append to each other's.
  std::lock_guard lock(mutex_);
  window_calls_.push_back("eval:" + std::string(label) + ":" + std::string(script));
  if (windows_.find(label) == windows_.end()) return Err("window not found: " + std::string(label));
  return Status::success();
}

// The log entry is built in two steps: window_op adds "theme:label", then the theme name is
// appended to the last entry, giving for example "theme:main:dark". The theme is stored only when
// the window exists.
Status RecordingShell::set_window_theme(std::string_view label, WindowTheme theme) {
  const char* name = theme == WindowTheme::light ? "light" : theme == WindowTheme::dark ? "dark" : "system";
  Status status = window_op("theme", label);
  std::lock_guard lock(mutex_);
  window_calls_.back() += std::string(":") + name;
  if (status) themes_[std::string(label)] = theme;
  return status;
}

// A window with no stored theme, or with the system theme, reports system_dark_. The
// missing-window check comes before theme_query_fails_.
Result<bool> RecordingShell::window_theme_is_dark(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (windows_.find(label) == windows_.end()) return Err("window not found: " + std::string(label));
  if (theme_query_fails_) return Err("the window cannot report its scheme");
  const auto found = themes_.find(label);
  const WindowTheme theme = found == themes_.end() ? WindowTheme::system : found->second;
  if (theme == WindowTheme::system) return system_dark_;
  return theme == WindowTheme::dark;
}

// Logged as "notify:title|body", with "|id" appended when an id is given, for example
// "notify:Done|2 files|42". It never fails.
Status RecordingShell::show_notification(std::string_view, std::string_view title, std::string_view body,
                                         std::optional<std::int64_t> id) {
  std::lock_guard lock(mutex_);
  std::string call = "notify:" + std::string(title) + "|" + std::string(body);
  if (id) call += "|" + std::to_string(*id);
  window_calls_.push_back(std::move(call));
  return Status::success();
}

// Logged as "badge:main:3", or "badge:main:none" when there is no count. The entry is written even
// for an unknown window.
Status RecordingShell::set_window_badge(std::string_view label, std::optional<std::int64_t> count) {
  Status status = window_op("badge", label);
  std::lock_guard lock(mutex_);
  window_calls_.back() += ":" + (count ? std::to_string(*count) : std::string("none"));
  return status;
}

// Only turning prevent-sleep on can fail, with the configured message. Turning it off always
// succeeds.
Status RecordingShell::set_prevent_sleep(bool on) {
  std::lock_guard lock(mutex_);
  window_calls_.push_back(on ? "prevent-sleep:on" : "prevent-sleep:off");
  if (on && prevent_sleep_failure_) return Err(*prevent_sleep_failure_);
  return {};
}

void RecordingShell::set_system_dark(bool dark) {
  std::lock_guard lock(mutex_);
  system_dark_ = dark;
}

void RecordingShell::set_prevent_sleep_fails(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  prevent_sleep_failure_ = std::move(error);
}

void RecordingShell::set_theme_query_fails(bool fails) {
  std::lock_guard lock(mutex_);
  theme_query_fails_ = fails;
}

void RecordingShell::set_open_fails(bool fails) {
  std::lock_guard lock(mutex_);
  open_fails_ = fails;
}

namespace {
// Gives the same message as the inline window checks elsewhere in this file.
Err missing(std::string_view label) { return Err("window not found: " + std::string(label)); }
}  // namespace

// The label is checked against the event-name rule and then against the configured failure, both
// before anything is logged. An existing label returns false with nothing recorded. A new window
// is added to windows_, added to visible_ if asked, appended to opened_ and logged as
// "open-window:label".
Result<bool> RecordingShell::open_window(const NewWindow& window) {
  std::lock_guard lock(mutex_);
  if (!is_valid_event_name(window.label)) return Err("invalid window label: " + window.label);
  if (open_window_error_) return Err(*open_window_error_);
  if (windows_.find(window.label) != windows_.end()) return false;
  windows_.insert(window.label);
  if (window.visible) visible_.insert(window.label);
  opened_.push_back(window);
  window_calls_.push_back("open-window:" + window.label);
  return true;
}

Status RecordingShell::unminimize_window(std::string_view label) { return window_op("unminimize", label); }

Result<bool> RecordingShell::is_window_visible(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (windows_.find(label) == windows_.end()) return missing(label);
  return visible_.find(label) != visible_.end();
}

// A known window with no stored geometry reports a default-constructed WindowGeometry.
Result<WindowGeometry> RecordingShell::window_geometry(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (windows_.find(label) == windows_.end()) return missing(label);
  const auto found = geometry_.find(label);
  return found == geometry_.end() ? WindowGeometry{} : found->second;
}

std::optional<DisplayArea> RecordingShell::primary_work_area() {
  std::lock_guard lock(mutex_);
  return primary_area_;
}

// The label is ignored: every window shares the one configured area.
std::optional<DisplayArea> RecordingShell::window_work_area(std::string_view) {
  std::lock_guard lock(mutex_);
  return window_area_;
}

// The move is recorded in moves_ even for unknown windows. Logical coordinates are scaled by the
// stored scale and truncated. With scale 1.5, the logical point (10.5, 20) becomes x 15, y 30. A
// window with no geometry first gets a default entry created by operator[].
Status RecordingShell::move_window(std::string_view label, double x, double y, bool logical) {
  std::lock_guard lock(mutex_);
  moves_.push_back(RecordedMove{std::string(label), x, y, logical});
  if (windows_.find(label) == windows_.end()) return missing(label);
  WindowGeometry& geometry = geometry_[std::string(label)];
  const double scale = logical ? geometry.scale : 1.0;
  geometry.x = static_cast<std::int32_t>(x * scale);
  geometry.y = static_cast<std::int32_t>(y * scale);
  return Status::success();
}

// Creates a geometry entry if none exists and keeps its position and scale.
Status RecordingShell::set_window_inner_size(std::string_view label, std::uint32_t width, std::uint32_t height) {
  std::lock_guard lock(mutex_);
  window_calls_.push_back("size:" + std::string(label) + ":" + std::to_string(width) + "x" + std::to_string(height));
  if (windows_.find(label) == windows_.end()) return missing(label);
  WindowGeometry& geometry = geometry_[std::string(label)];
  geometry.width = width;
  geometry.height = height;
  return Status::success();
}

Result<std::string> RecordingShell::clipboard_text() {
  std::lock_guard lock(mutex_);
  if (clipboard_fails_) return Err("clipboard unavailable");
  return clipboard_text_;
}

// Setting one clipboard kind clears the other two, so the clipboard holds one kind at a time. With
// clipboard_fails_ set, nothing changes.
Status RecordingShell::set_clipboard_text(std::string_view text) {
  std::lock_guard lock(mutex_);
  if (clipboard_fails_) return Err("clipboard unavailable");
  clipboard_text_ = std::string(text);
  clipboard_files_.clear();
  clipboard_image_.reset();
  return Status::success();
}

Result<std::vector<std::string>> RecordingShell::clipboard_file_paths() {
  std::lock_guard lock(mutex_);
  if (clipboard_fails_) return Err("clipboard unavailable");
  return clipboard_files_;
}

Status RecordingShell::set_clipboard_files(const std::vector<std::string>& paths) {
  std::lock_guard lock(mutex_);
  if (clipboard_fails_) return Err("clipboard unavailable");
  clipboard_files_ = paths;
  clipboard_text_.clear();
  clipboard_image_.reset();
  return Status::success();
}

Result<std::optional<RgbaImage>> RecordingShell::clipboard_image() {
  std::lock_guard lock(mutex_);
  if (clipboard_fails_) return Err("clipboard unavailable");
  return clipboard_image_;
}

Status RecordingShell::set_clipboard_image(const RgbaImage& image) {
  std::lock_guard lock(mutex_);
  if (clipboard_fails_) return Err("clipboard unavailable");
  clipboard_image_ = image;
  clipboard_text_.clear();
  clipboard_files_.clear();
  return Status::success();
}

// The decoder is copied out and called unlocked. With no decoder set, every decode fails as
// unsupported.
Result<RgbaImage> RecordingShell::decode_image(std::string_view bytes) {
  std::function<Result<RgbaImage>(std::string_view)> decoder;
  {
    std::lock_guard lock(mutex_);
    decoder = decoder_;
  }
  if (!decoder) return Err("unsupported image format");
  return decoder(bytes);
}

// Logs the suggested name and returns whatever set_save_dialog_answer last stored.
Result<std::optional<std::string>> RecordingShell::save_file_dialog(std::string_view suggested_name) {
  std::lock_guard lock(mutex_);
  window_calls_.push_back("save-dialog:" + std::string(suggested_name));
  return save_answer_;
}

// Changes visibility without a window check, without logging and without adding the label to
// windows_.
void RecordingShell::set_window_visible(const std::string& label, bool visible) {
  std::lock_guard lock(mutex_);
  if (visible) {
    visible_.insert(label);
  } else {
    visible_.erase(label);
  }
}

// Replaces the whole geometry, including the scale that move_window applies to logical
// coordinates.
void RecordingShell::set_window_geometry(const std::string& label, WindowGeometry geometry) {
  std::lock_guard lock(mutex_);
  geometry_[label] = geometry;
}

void RecordingShell::set_primary_work_area(std::optional<DisplayArea> area) {
  std::lock_guard lock(mutex_);
  primary_area_ = area;
}

void RecordingShell::set_window_work_area(std::optional<DisplayArea> area) {
  std::lock_guard lock(mutex_);
  window_area_ = area;
}

void RecordingShell::set_open_window_fails(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  open_window_error_ = std::move(error);
}

void RecordingShell::set_clipboard_fails(bool fails) {
  std::lock_guard lock(mutex_);
  clipboard_fails_ = fails;
}

void RecordingShell::set_image_decoder(std::function<Result<RgbaImage>(std::string_view)> decoder) {
  std::lock_guard lock(mutex_);
  decoder_ = std::move(decoder);
}

void RecordingShell::set_save_dialog_answer(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  save_answer_ = std::move(path);
}

std::vector<NewWindow> RecordingShell::opened_windows() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::vector<RecordedMove> RecordingShell::moves() const {
  std::lock_guard lock(mutex_);
  return moves_;
}

std::optional<RgbaImage> RecordingShell::clipboard_image_now() const {
  std::lock_guard lock(mutex_);
  return clipboard_image_;
}

std::vector<std::string> RecordingShell::clipboard_files_now() const {
  std::lock_guard lock(mutex_);
  return clipboard_files_;
}

}  // namespace velmaren::testing

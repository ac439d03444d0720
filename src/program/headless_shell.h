// A Shell without windows, for running the core as a background program: events go nowhere,
// window look-ups find nothing, GUI tasks run in order on a worker thread of their own, and an
// exit request is a stop request of the program.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "state/shell.h"

namespace velmaren {

class HeadlessShell : public Shell {
 public:
  HeadlessShell();
  ~HeadlessShell() override;
  HeadlessShell(const HeadlessShell&) = delete;
  HeadlessShell& operator=(const HeadlessShell&) = delete;

  Status emit_to_all(std::string_view event, const json& payload) override;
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
  // Without windows nothing asks to confirm: an exit request becomes a stop request at once.
  void request_exit(int exit_code) override;
  void restart() override;
  // A program without a desktop session has no login to start with.
  Status set_start_at_login(bool enabled) override;
  Result<bool> start_at_login_enabled() override;
  // No tray, no drag, no desktop to open things on: these do nothing. The window, clipboard
  // and dialog operations of the page commands keep the Shell's bodies (no window system).
  void refresh_tray_menu() override;
  void start_native_drag(std::string_view icon, std::string_view path) override;
  Status open_path(std::string_view target, bool reveal) override;
  // No windows to theme or badge; no desktop session to notify; keep-awake is the desktop
  // program's.
  Status eval_script(std::string_view label, std::string_view script) override;
  Status set_window_theme(std::string_view label, WindowTheme theme) override;
  Result<bool> window_theme_is_dark(std::string_view label) override;
  Status show_notification(std::string_view window, std::string_view title, std::string_view body, std::optional<std::int64_t> id) override;
  Status set_window_badge(std::string_view label, std::optional<std::int64_t> count) override;
  Status set_prevent_sleep(bool on) override;

 private:
  void run_tasks();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace velmaren

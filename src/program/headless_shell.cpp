/*
 * Implements Shell with no windows. Window operations fail and name the label, while broadcast,
 * notification and open calls succeed doing nothing. Exit and restart become program stop
 * requests. GUI tasks posted from any thread are queued under mutex_ and run one at a time, in
 * order, on worker_, which the destructor stops and joins.
 */
#include "program/headless_shell.h"

#include "program/stop_sequence.h"

namespace velmaren {
namespace {
Status no_window(std::string_view label) { return Err("window not found: " + std::string(label)); }
}  // namespace

// worker_ is the last member declared, so the mutex, condition variable, queue and flag are
// initialized before the thread starts using them.
HeadlessShell::HeadlessShell() : worker_([this] { run_tasks(); }) {}

HeadlessShell::~HeadlessShell() {
  {
    std::lock_guard lock(mutex_);
    // Tasks still queued once stopping_ is set are dropped, not run.
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

Status HeadlessShell::emit_to_all(std::string_view, const json&) { return Status::success(); }

// Unlike emit_to_all, which succeeds with no windows to reach, a targeted emit fails because no
// label can exist.
Status HeadlessShell::emit_to(std::string_view label, std::string_view, const json&) {
  return Err("window not found: " + std::string(label));
}
bool HeadlessShell::has_window(std::string_view) { return false; }
Status HeadlessShell::show_window(std::string_view label) { return no_window(label); }
Status HeadlessShell::focus_window(std::string_view label) { return no_window(label); }
Status HeadlessShell::hide_window(std::string_view label) { return no_window(label); }
Status HeadlessShell::close_window(std::string_view label) { return no_window(label); }
std::optional<std::string> HeadlessShell::focused_window() { return std::nullopt; }

Status HeadlessShell::minimize_window(std::string_view label) { return no_window(label); }
Result<bool> HeadlessShell::is_window_maximized(std::string_view label) { return Err("window not found: " + std::string(label)); }
Status HeadlessShell::toggle_maximize_window(std::string_view label) { return no_window(label); }
Status HeadlessShell::start_window_move(std::string_view label) { return no_window(label); }
Status HeadlessShell::set_window_always_on_top(std::string_view label, bool) { return no_window(label); }

void HeadlessShell::request_exit(int exit_code) { request_program_stop(exit_code); }
// kRestartExitCode is the value main reads back to start the program again.
void HeadlessShell::restart() { request_program_stop(kRestartExitCode); }

Status HeadlessShell::set_start_at_login(bool) {
  return Err("start at login needs the desktop program");
}
// Reports "not enabled" rather than an error, while set_start_at_login fails.
Result<bool> HeadlessShell::start_at_login_enabled() { return false; }

void HeadlessShell::refresh_tray_menu() {}
void HeadlessShell::start_native_drag(std::string_view, std::string_view) {}
Status HeadlessShell::open_path(std::string_view, bool) { return Status::success(); }

Status HeadlessShell::eval_script(std::string_view label, std::string_view) { return no_window(label); }
Status HeadlessShell::set_window_theme(std::string_view label, WindowTheme) { return no_window(label); }
Result<bool> HeadlessShell::window_theme_is_dark(std::string_view label) {
  return Err("window not found: " + std::string(label));
}
Status HeadlessShell::show_notification(std::string_view, std::string_view, std::string_view, std::optional<std::int64_t>) {
  return Status::success();
}
Status HeadlessShell::set_window_badge(std::string_view label, std::optional<std::int64_t>) { return no_window(label); }
Status HeadlessShell::set_prevent_sleep(bool) { return {}; }

void HeadlessShell::post_to_gui(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    // Tasks posted after the destructor has begun are discarded without notice.
    if (stopping_) return;
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void HeadlessShell::run_tasks() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
    if (stopping_) return;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    // The lock is released while a task runs, so the task can post further tasks and other threads
    // are not blocked.
    lock.unlock();
    try {
      task();
    } catch (...) {
      // A failed task must not end the loop that runs the others.
    }
    lock.lock();
  }
}

}  // namespace velmaren

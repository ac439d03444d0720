/*
 * Handles the shell's events and steers each one toward the main window through bring_main_forward
 * and events sent to the pages. Files opened with the program, and those from the services
 * provider, end in deliver_external_files, which keeps them in the shared pending list until the
 * renderer is ready. Quitting shares the quit_confirmed flag with the main page: once it is set,
 * every exit request goes on. Delayed steps sleep on detached threads, each holding its own copy
 * of the handle.
 */
#include "desktop/run_events.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "desktop/launch_arguments.h"
#include "desktop/services_provider.h"

namespace velmaren {

void bring_main_forward(Shell& shell) {
  (void)shell.show_window(kMainWindow);
  (void)shell.focus_window(kMainWindow);
}

namespace {

// Sleeps the whole time even when the sleep is interrupted.
void sleep_whole(std::chrono::milliseconds duration) {
  // sleep_until may return early, so the loop checks the steady clock again until the deadline has
  // passed.
  const auto until = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < until) std::this_thread::sleep_until(until);
}

void ask_main_page_to_confirm(const AppHandle& app) {
  bring_main_forward(app.shell());
  emit_confirm_quit_later(app);
}

}  // namespace

ExitDecision on_exit_requested(const AppHandle& app, std::optional<int> exit_code) {
  // Example: a plain close gives prevent and asks the page. With no main window, the flag is set
  // and exit(0) is requested, which comes back here and goes on. The restart code goes on, but the
  // page is still asked.
  if (quit_confirmed().load()) return ExitDecision::go_on;
  const ExitDecision decision =
      exit_code == kRestartExitCode ? ExitDecision::go_on : ExitDecision::prevent;
  if (app.shell().has_window(kMainWindow)) {
    ask_main_page_to_confirm(app);
  } else {
    quit_confirmed().store(true);
    app.shell().request_exit(0);
  }
  return decision;
}

void deliver_external_files(const AppHandle& app, std::vector<std::string> paths) {
  if (paths.empty()) return;
  {
    // The flag is read under the list's lock, the lock "renderer-ready" takes the list under,
    // so no path can slip in after the list was taken.
    auto pending = pending_external_files().lock_checked();
    // When the lock cannot be taken (pending.ok() is false), the paths are dropped.
    if (!renderer_ready().load()) {
      if (pending.ok()) {
        for (std::string& path : paths) (**pending).push_back(std::move(path));
      }
      return;
    }
  }
  Shell& shell = app.shell();
  const std::optional<std::string> focused = shell.focused_window();
  // A focused secondary window drops the paths; when no window has the focus, they still go
  // through.
  if (focused && *focused != kMainWindow) return;
  if (!shell.has_window(kMainWindow)) return;
  bring_main_forward(shell);
  (void)emit_external_file_share(app, std::move(paths));
}

void on_files_opened(const AppHandle& app, const std::vector<std::string>& urls) {
  std::vector<std::string> paths;
  for (const std::string& url : urls) {
    // URLs with no local path, such as remote or non-file ones, are dropped without notice.
    if (auto path = local_path_from_file_url(url)) paths.push_back(std::move(*path));
  }
  deliver_external_files(app, std::move(paths));
}

void on_reopen(const AppHandle& app) {
  if (app.shell().has_window(kMainWindow)) bring_main_forward(app.shell());
}

void on_menu_event(const AppHandle& app, std::string_view item_id) {
  if (item_id != kQuitMenuItem) return;
  if (app.shell().has_window(kMainWindow)) {
    ask_main_page_to_confirm(app);
  } else {
    app.shell().request_exit(0);
  }
}

void handle_second_instance(const AppHandle& app, const std::vector<std::string>& args,
                            const std::string& cwd) {
  std::printf("%s\n", second_launch_log_line(args, cwd).c_str());
  std::fflush(stdout);
  // The paths go to the services provider only when "--open" appears as a whole argument and the
  // provider is registered. Otherwise the main page gets them directly by event, without the
  // pending list or the renderer check.
  std::vector<std::string> paths = second_launch_paths(args, cwd);
  // "--open" with no files is the launcher's own command (the entry's %U left empty): like any
  // later launch, it shows and raises the main window.
  if (!paths.empty() && services_provider_registered() &&
      std::find(args.begin(), args.end(), kOpenOption) != args.end()) {
    services_open_file(std::move(paths));
    return;
  }
  if (!app.shell().has_window(kMainWindow)) return;
  bring_main_forward(app.shell());
  if (!paths.empty()) (void)emit_external_file_share(app, std::move(paths));
}

bool hide_on_close(const AppHandle& app, std::string_view label) {
  // Returning true tells the shell to prevent the close; the hide's result is ignored.
  if (label != kMainWindow && label != kAboutWindow) return false;
  (void)app.shell().hide_window(label);
  return true;
}

void emit_confirm_quit_later(const AppHandle& app) {
  std::thread([app] {
    sleep_whole(std::chrono::milliseconds(150));
    (void)app.emit("confirm-quit-request", nullptr);
  }).detach();
}

void close_float_widget_later(const AppHandle& app) {
  std::thread([app] {
    sleep_whole(std::chrono::milliseconds(320));
    // The widget may already be closed during the 320 ms wait, hence the check before closing it.
    if (app.shell().has_window(kFloatWidgetWindow)) (void)app.shell().close_window(kFloatWidgetWindow);
  }).detach();
}

}  // namespace velmaren

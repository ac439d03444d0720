// The program's answers to what the shell reports while it runs: exit requests with the quit
// confirmation of the main page, files opened with the program, a reopen, the application
// menu's quit item, second launches, window close requests, and the delayed closing of the
// quick-send widget. Each handler runs on the GUI thread and never waits for the pages; the
// delayed steps run on short-lived threads of their own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/app_state.h"

namespace velmaren {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kAboutWindow = "about";
inline constexpr std::string_view kFloatWidgetWindow = "floatWidget";
inline constexpr std::string_view kQuitMenuItem = "custom_quit";

enum class ExitDecision { go_on, prevent };

// Shows "main" (lifting a minimized state) and focuses it; failures are ignored.
void bring_main_forward(Shell& shell);

// An exit request with its code (absent when the shell gave none). Before the quit is
// confirmed it is prevented and turned into a question to the main page, or, without a main
// window, confirmed and asked again with code 0. The shell's restart is never prevented,
// although the steps still run.
ExitDecision on_exit_requested(const AppHandle& app, std::optional<int> exit_code);

// Local paths handed to the program from outside: they wait for the main page, or reach it
// (raised first) when it is ready and no secondary window has the focus; else they are dropped.
void deliver_external_files(const AppHandle& app, std::vector<std::string> paths);

// Files opened with the program, as URLs: local ones wait for the main page, or reach it when
// it is ready and no secondary window has the focus.
void on_files_opened(const AppHandle& app, const std::vector<std::string>& urls);

// The program was brought forward again: shows and focuses "main".
void on_reopen(const AppHandle& app);

// An application-menu item; only "custom_quit" is handled.
void on_menu_event(const AppHandle& app, std::string_view item_id);

// A second launch: logs its line, brings "main" forward and hands it the launch's files.
void handle_second_instance(const AppHandle& app, const std::vector<std::string>& args,
                            const std::string& cwd);

// A window is about to close. "main" and "about" are hidden instead; answers whether the
// close must be prevented.
bool hide_on_close(const AppHandle& app, std::string_view label);

// On a new thread: after 150 ms, "confirm-quit-request" (null) to all windows.
void emit_confirm_quit_later(const AppHandle& app);
// On a new thread: after 320 ms, closes "floatWidget" if it still exists.
void close_float_widget_later(const AppHandle& app);

}  // namespace velmaren

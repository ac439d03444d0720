// The pages' window channels: showing, focusing, pinning and measuring the calling window or
// the main window, and the float widget's window: opening it at its place with its theme,
// closing it through its page, sizing it while keeping its right edge, and remembering where
// the user put it ("float_widget_position").
//
// Threading: dispatcher workers holding no lock while they wait for the GUI thread's answers;
// the database lock is held only for the one read or write of the stored position. The delayed
// close runs on a short thread of its own.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "ipc/dispatcher.h"

namespace velmaren::ipc {

inline constexpr std::string_view kFloatWidgetWindow = "floatWidget";
inline constexpr std::string_view kFloatWidgetPositionKey = "float_widget_position";
// The widget page gets this long to save its place before its window is closed.
inline constexpr std::chrono::milliseconds kFloatWidgetCloseDelay{320};

// {"theme": theme, "type": "float-widget-theme-update"} as compact JSON.
std::string float_widget_theme_message(std::string_view theme);
// The script that a new widget's documents run first: the theme global (and, unless "auto",
// the page's light or dark look), then the theme message once the document has loaded.
std::string float_widget_init_script(std::string_view theme);

IpcReply window_show_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply window_show_main_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply window_set_focus_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply window_set_always_on_top_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply window_get_position_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply open_float_widget_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply close_float_widget_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply is_float_widget_open_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply float_widget_set_size_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply reset_float_widget_position_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply save_float_widget_position_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply update_float_widget_theme_channel(const IpcCaller& caller, AppState& state, json args);

}  // namespace velmaren::ipc

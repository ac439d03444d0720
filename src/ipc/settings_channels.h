// The settings channels: the 18 generic setters (one handler, the channel's name being the
// key), and the seven with behaviour of their own (start at login, the end-to-end reading, the
// storage folder, the window theme and the unread badge). Keep-awake and the insecure-data flag
// change before their setting is stored and stay changed when the store fails.
//
// Threading: dispatcher workers. The `db` lock is held only around one read or write; the
// badge and theme channels release it before they touch a window, and the insecure-data flag's
// lock is released before `db` is taken.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include "ipc/dispatcher.h"

namespace velmaren::ipc {

inline constexpr std::array<std::string_view, 18> kGenericSettingChannels = {
    "set-e2e-enabled",         "set-e2e-personal-key",     "set-stealth-mode",
    "set-allow-insecure-data", "set-prevent-sleep",        "set-auto-discovery",
    "set-discovery-interval",  "set-auto-update-device-ip", "set-clipboard-sync",
    "set-clipboard-file-sync", "set-delete-permanently",   "set-skip-clipboard-history",
    "set-auto-write-received-clipboard", "set-notification-sound", "set-notification-details",
    "set-history-limit",       "set-chat-message-limit",   "set-file-transfer-window"};

inline constexpr std::string_view kStoragePathKey = "storagePath";
inline constexpr std::string_view kStoragePathRefused =
    "the storage folder must be a full path, starting with / or ~/";

// Stores the value text of args[0] under `key` (keep-awake and the insecure-data flag first).
IpcReply store_generic_setting(const IpcCaller& caller, AppState& state, std::string_view key, json args);

// A channel name as a template argument, so that each generic row names its own key.
template <std::size_t N>
struct SettingChannelName {
  char text[N];
  constexpr SettingChannelName(const char (&name)[N]) { std::copy_n(name, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

template <SettingChannelName Name>
IpcReply generic_setting_channel(const IpcCaller& caller, AppState& state, json args) {
  return store_generic_setting(caller, state, Name.view(), std::move(args));
}

IpcReply set_auto_start_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply get_auto_start_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply get_e2e_enabled_channel(const IpcCaller& caller, AppState& state, json args);
// Only a full path is stored: a text starting with "/", "~/" or exactly "~" (the home folder);
// anything else (not a text, empty, relative) is refused with kStoragePathRefused, since a
// relative folder would land wherever the program happened to start.
IpcReply set_storage_path_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply set_native_theme_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply set_badge_count_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply set_show_unread_badge_channel(const IpcCaller& caller, AppState& state, json args);

}  // namespace velmaren::ipc

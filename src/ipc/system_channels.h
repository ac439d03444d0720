// The channels that speak to the system and to the program as a whole: wiping all data,
// notifications and their sound, the version, and the features this edition answers with fixed
// values. The notification settings open GNOME's or KDE's pane; on other desktops none is
// known and nothing runs.
//
// Threading: dispatcher workers. "reset-all-data" holds the `db` lock from the first drop to its
// reply; the restart is requested once the reply has been handed to the shell.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ipc/dispatcher.h"

namespace velmaren::ipc {

// Drops and re-creates every table in one transaction (a failure rejects and leaves the
// database whole), stores a new identity key pair, answers {"success": true}, then restarts.
IpcReply reset_all_data_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply show_notification_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply play_notification_sound_channel(const IpcCaller& caller, AppState& state, json args);
// The desktop's notification settings for XDG_CURRENT_DESKTOP: GNOME's or KDE's, else none.
std::vector<std::string> notification_settings_command(std::string_view current_desktop);
IpcReply open_system_notifications_settings_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply create_desktop_shortcut_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply get_app_version_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply check_for_update_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply fetch_link_meta_channel(const IpcCaller& caller, AppState& state, json args);

}  // namespace velmaren::ipc

#include "ipc/system_channels.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "crypto/identity.h"
#include "db/database.h"
#include "db/keys.h"
#include "desktop/opener.h"
#include "ipc/channel_args.h"
#include "state/device_info.h"

namespace velmaren::ipc {

namespace {

json success() { return json{{"success", true}}; }

std::optional<std::int64_t> integer_arg(const json& args, std::size_t index) {
  if (!args.is_array() || index >= args.size()) return std::nullopt;
  const json& value = args[index];
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  return std::nullopt;
}

}  // namespace

IpcReply reset_all_data_channel(const IpcCaller& caller, AppState& state, json) {
  {
    auto db = state.db.lock_checked();
    if (!db) return Err(db.error());
    if (Status reset = db::reset_all_tables(**db); !reset) return Err(reset.error());
    // A failed save leaves no key pair; the next start makes one.
    const crypto::IdentityKeyPair pair = crypto::generate_identity_key_pair();
    (void)db::save_identity_keys(**db, pair.public_key, pair.private_key);
  }
  // The page hears the reply before the program goes; the new program starts on the empty
  // database and makes a new device id.
  AppHandle app = caller.app;
  run_after_reply(caller, [app] { app.shell().restart_with_empty_page_storage(); });
  return success();
}

IpcReply show_notification_channel(const IpcCaller& caller, AppState&, json args) {
  (void)caller.app.shell().show_notification(caller.window, text_arg(args, 0), text_arg(args, 1), integer_arg(args, 2));
  return success();
}

IpcReply play_notification_sound_channel(const IpcCaller& caller, AppState&, json) {
  (void)caller.app.emit("play-notification-sound", nullptr);
  return success();
}

std::vector<std::string> notification_settings_command(std::string_view current_desktop) {
  // XDG_CURRENT_DESKTOP is a colon-separated list, the most specific first.
  while (!current_desktop.empty()) {
    const std::size_t colon = current_desktop.find(':');
    const std::string_view name = current_desktop.substr(0, colon);
    if (name == "GNOME" || name == "Unity") return {"gnome-control-center", "notifications"};
    if (name == "KDE") return {"systemsettings", "kcm_notifications"};
    if (colon == std::string_view::npos) break;
    current_desktop.remove_prefix(colon + 1);
  }
  return {};
}

IpcReply open_system_notifications_settings_channel(const IpcCaller&, AppState&, json) {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  const std::vector<std::string> command = notification_settings_command(desktop != nullptr ? desktop : "");
  // A failure to start is logged by the opener and not the page's to handle.
  if (!command.empty()) (void)start_detached(command);
  return success();
}

IpcReply create_desktop_shortcut_channel(const IpcCaller&, AppState&, json) { return json(false); }

IpcReply get_app_version_channel(const IpcCaller&, AppState&, json) {
  return json{{"buildDate", ""}, {"version", app_version()}};
}

IpcReply check_for_update_channel(const IpcCaller&, AppState&, json) { return json{{"hasUpdate", false}}; }

IpcReply fetch_link_meta_channel(const IpcCaller&, AppState&, json) { return json{{"success", false}}; }

}  // namespace velmaren::ipc

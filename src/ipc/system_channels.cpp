#include "ipc/system_channels.h"

#include <optional>

#include "crypto/identity.h"
#include "db/database.h"
#include "db/keys.h"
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
  (void)caller.app.shell().show_notification(text_arg(args, 0), text_arg(args, 1), integer_arg(args, 2));
  return success();
}

IpcReply play_notification_sound_channel(const IpcCaller& caller, AppState&, json) {
  (void)caller.app.emit("play-notification-sound", nullptr);
  return success();
}

IpcReply open_system_notifications_settings_channel(const IpcCaller&, AppState&, json) { return success(); }

IpcReply create_desktop_shortcut_channel(const IpcCaller&, AppState&, json) { return json(false); }

IpcReply get_app_version_channel(const IpcCaller&, AppState&, json) {
  return json{{"buildDate", ""}, {"version", app_version()}};
}

IpcReply check_for_update_channel(const IpcCaller&, AppState&, json) { return json{{"hasUpdate", false}}; }

IpcReply fetch_link_meta_channel(const IpcCaller&, AppState&, json) { return json{{"success", false}}; }

}  // namespace velmaren::ipc

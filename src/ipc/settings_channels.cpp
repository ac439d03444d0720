/*
 * Serves the settings channels using the database's key–value settings and the shell. Each read or
 * write takes the db lock separately through read_setting or store_setting and releases it before
 * returning. Settings with a live effect are applied first and stored afterwards, so a refused
 * keep-awake or insecure-data change is never stored.
 */
#include "ipc/settings_channels.h"

#include <optional>
#include <string>

#include "db/settings.h"
#include "ipc/channel_args.h"
#include "ipc/setting_values.h"

namespace velmaren::ipc {

namespace {

constexpr std::string_view kMainWindow = "main";
constexpr std::string_view kPreventSleepKey = "set-prevent-sleep";
constexpr std::string_view kAllowInsecureKey = "set-allow-insecure-data";
constexpr std::string_view kAutoStartKey = "set-auto-start";
constexpr std::string_view kE2eKey = "set-e2e-enabled";
constexpr std::string_view kThemeKey = "set-native-theme";
constexpr std::string_view kBadgeCountKey = "set-badge-count";
constexpr std::string_view kShowBadgeKey = "set-show-unread-badge";

json success() { return json{{"success", true}}; }

IpcReply store_setting(AppState& state, std::string_view key, std::string_view value) {
  auto db = state.db.lock_checked();
  if (!db) return Err(db.error());
  if (Status stored = db::set_setting(**db, key, value); !stored) return Err(stored.error());
  return success();
}

Result<std::optional<std::string>> read_setting(AppState& state, std::string_view key) {
  auto db = state.db.lock_checked();
  if (!db) return Err(db.error());
  return db::get_setting(**db, key);
}

json arg_or_null(const json& args) {
  if (!args.is_array() || args.empty()) return nullptr;
  return args[0];
}

// A JSON integer as a signed count; an unsigned value past the signed range, a fraction,
// anything else or nothing counts as 0.
std::int64_t count_arg(const json& value) {
  if (value.is_number_unsigned()) {
    const auto count = value.get<std::uint64_t>();
    return count > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(count);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return 0;
}

// The badge of the main window, when there is one; its failure is dropped.
void set_main_badge(const IpcCaller& caller, std::optional<std::int64_t> count) {
  Shell& shell = caller.app.shell();
  if (!shell.has_window(kMainWindow)) return;
  (void)shell.set_window_badge(kMainWindow, count);
}

}  // namespace

// For any key, the stored value is setting_value_text of the first argument. Only the keep-awake
// and insecure-data keys also act: keep-awake answers a failure object, while the insecure flag
// rejects the call.
IpcReply store_generic_setting(const IpcCaller& caller, AppState& state, std::string_view key, json args) {
  const json value = arg_or_null(args);
  const std::string text = setting_value_text(value);
  if (key == kPreventSleepKey) {
    // Nothing is stored when keep-awake could not be had: the page turns its switch back.
    if (Status awake = caller.app.shell().set_prevent_sleep(flag_from_argument(value)); !awake) {
      return json{{"error", awake.error()}, {"success", false}};
    }
  }
  if (key == kAllowInsecureKey) {
    if (Status applied = apply_app_flag(state, flag_from_argument(value)); !applied) return Err(applied.error());
  }
  return store_setting(state, key, text);
}

IpcReply set_auto_start_channel(const IpcCaller& caller, AppState& state, json args) {
  const bool enabled = bool_arg(args, 0);
  (void)caller.app.shell().set_start_at_login(enabled);
  return store_setting(state, kAutoStartKey, enabled ? "true" : "false");
}

IpcReply get_auto_start_channel(const IpcCaller& caller, AppState&, json) {
  // Read from the shell, not the database; a failed query reads as off.
  Result<bool> enabled = caller.app.shell().start_at_login_enabled();
  return json(enabled.ok() && *enabled);
}

IpcReply get_e2e_enabled_channel(const IpcCaller&, AppState& state, json) {
  auto stored = read_setting(state, kE2eKey);
  if (!stored) return Err(stored.error());
  // A missing setting reads as off; "true" and the quoted "\"true\"" both read as on.
  return json(setting_is_true(stored->value_or("false")));
}

IpcReply set_storage_path_channel(const IpcCaller&, AppState& state, json args) {
  const json value = arg_or_null(args);
  if (!value.is_string()) return Err(std::string(kStoragePathRefused));
  const std::string& folder = value.get_ref<const std::string&>();
  // Only absolute paths and the home folder forms pass: "/data" and "~/x" are stored, while
  // "~other", "data/x" and non-strings are refused.
  const bool full = folder.starts_with('/') || folder == "~" || folder.starts_with("~/");
  if (!full) return Err(std::string(kStoragePathRefused));
  return store_setting(state, kStoragePathKey, folder);
}

IpcReply set_native_theme_channel(const IpcCaller& caller, AppState& state, json args) {
  const json value = arg_or_null(args);
  // Any non-string argument means "system"; an unknown string such as "Dark" is applied as system
  // but stored exactly as sent.
  const std::string theme_text = value.is_string() ? value.get<std::string>() : "system";
  const WindowTheme theme = theme_text == "light" ? WindowTheme::light
                            : theme_text == "dark" ? WindowTheme::dark
                                                   : WindowTheme::system;
  Shell& shell = caller.app.shell();
  (void)shell.set_window_theme(caller.window, theme);
  IpcReply stored = store_setting(state, kThemeKey, theme_text);
  if (!stored) return stored;
  bool dark = theme == WindowTheme::dark;
  // For "system", the shell is asked for the window's current look, and a failed query reports
  // dark.
  if (theme == WindowTheme::system) {
    Result<bool> current = shell.window_theme_is_dark(caller.window);
    dark = !current.ok() || *current;
  }
  return json{{"isDark", dark}, {"success", true}};
}

IpcReply set_badge_count_channel(const IpcCaller& caller, AppState& state, json args) {
  const std::int64_t count = count_arg(arg_or_null(args));
  auto show_setting = read_setting(state, kShowBadgeKey);
  if (!show_setting) return Err(show_setting.error());
  // A missing show setting counts as shown, and a badge count is passed only when the count is
  // above 0. The count is stored either way; for example, 3.5 counts as 0, so the badge gets no
  // count and "0" is stored.
  const bool show = !show_setting->has_value() || setting_is_true(**show_setting);
  set_main_badge(caller, show && count > 0 ? std::optional<std::int64_t>(count) : std::nullopt);
  return store_setting(state, kBadgeCountKey, std::to_string(count));
}

IpcReply set_show_unread_badge_channel(const IpcCaller& caller, AppState& state, json args) {
  const json value = arg_or_null(args);
  const std::string text = setting_value_text(value);
  // A boolean argument decides directly; otherwise the stored-text rule applies, so the string
  // "true" is on.
  const bool show = value.is_boolean() ? value.get<bool>() : setting_is_true(text);
  // Without a main window nothing is read or shown, but the choice is still stored.
  if (caller.app.shell().has_window(kMainWindow)) {
    std::optional<std::int64_t> count;
    if (show) {
      auto stored = read_setting(state, kBadgeCountKey);
      if (!stored) return Err(stored.error());
      if (stored->has_value()) count = parse_setting_integer(**stored);
      // A stored count that does not parse, or is 0 or below, leaves the badge without a count.
      if (count && *count < 1) count.reset();
    }
    set_main_badge(caller, count);
  }
  return store_setting(state, kShowBadgeKey, text);
}

}  // namespace velmaren::ipc

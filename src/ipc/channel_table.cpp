/*
 * Maps each awaited page channel name to the function that answers it, and resolves a name to its
 * row when a call arrives. The rows sit in one constant array built at compile time:
 * invoke_channel_table hands all of them out as a read-only span, find_invoke_channel walks them
 * for an exact byte match, and dispatch_ipc_channel joins the two by looking the name up and
 * calling the row's handler with the caller, the shared AppState and the arguments. Nothing here
 * changes after start-up, so lookups need no lock; any state a call touches belongs to its
 * handler. Because the scan stops at the first matching row, row order decides which handler runs
 * if a name is ever listed twice.
 */
#include "ipc/channel_table.h"

#include <array>

#include "ipc/clipboard_channels.h"
#include "ipc/db_channels.h"
#include "ipc/device_channels.h"
#include "ipc/file_channels.h"
#include "ipc/file_status_channels.h"
#include "ipc/secondary_windows.h"
#include "ipc/sending_channels.h"
#include "ipc/settings_channels.h"
#include "ipc/share_channels.h"
#include "ipc/starter_dispatcher.h"
#include "ipc/system_channels.h"
#include "ipc/transfer_channels.h"
#include "ipc/window_channels.h"

namespace velmaren::ipc {

namespace {

// Grouped as the pages' features are; a null handler is a channel not answered yet.
constexpr std::array kInvokeChannels = std::to_array<ChannelRow>({
    // Database records.
    {"db:kv:get", db_kv_get},
    {"db:kv:set", db_kv_set},
    {"db:kv:delete", db_kv_delete},
    {"db:groups:add", db_groups_add},
    {"db:groups:getAll", db_groups_get_all},
    {"db:groups:update", db_groups_update},
    {"db:groups:delete", db_groups_delete},
    {"db:favorites:add", db_favorites_add},
    {"db:favorites:getAll", db_favorites_get_all},
    {"db:favorites:update", db_favorites_update},
    {"db:favorites:delete", db_favorites_delete},
    {"db:devices:getAll", db_devices_get_all},
    {"db:devices:upsert", db_devices_upsert},
    {"db:devices:upsertBatch", db_devices_upsert_batch},
    {"db:devices:delete", db_devices_delete},
    {"db:devices:updateName", db_devices_update_name},
    {"db:devices:updateStatus", db_devices_update_status},
    {"db:chat:getAll", db_chat_get_all},
    {"db:chat:getByDevice", db_chat_get_by_device},
    {"db:chat:addMessage", db_chat_add_message},
    {"db:chat:addMessages", db_chat_add_messages},
    {"db:chat:updateMessage", db_chat_update_message},
    {"db:chat:deleteMessage", db_chat_delete_message},
    {"db:chat:clearDevice", db_chat_clear_device},
    {"db:chat:clearAll", db_chat_clear_all},
    {"db:transfers:add", db_transfers_add},
    {"db:transfers:getAll", db_transfers_get_all},
    {"db:transfers:update", db_transfers_update},
    {"db:transfers:delete", db_transfers_delete},
    {"db:transfers:writeBatch", db_transfers_write_batch},
    {"db:transfers:clearDevice", db_transfers_clear_device},
    {"db:transfers:clearCompleted", db_transfers_clear_completed},
    {"db:transfers:clearAll", db_transfers_clear_all},
    {"db:files:update", db_files_update},
    {"db:migrate:fromLocalStorage", db_migrate_from_local_storage},

    // Settings.
    {"set-e2e-enabled", generic_setting_channel<"set-e2e-enabled">},
    {"set-e2e-personal-key", generic_setting_channel<"set-e2e-personal-key">},
    {"set-stealth-mode", generic_setting_channel<"set-stealth-mode">},
    {"set-allow-insecure-data", generic_setting_channel<"set-allow-insecure-data">},
    {"set-prevent-sleep", generic_setting_channel<"set-prevent-sleep">},
    {"set-auto-discovery", generic_setting_channel<"set-auto-discovery">},
    {"set-discovery-interval", generic_setting_channel<"set-discovery-interval">},
    {"set-auto-update-device-ip", generic_setting_channel<"set-auto-update-device-ip">},
    {"set-clipboard-sync", generic_setting_channel<"set-clipboard-sync">},
    {"set-clipboard-file-sync", generic_setting_channel<"set-clipboard-file-sync">},
    {"set-delete-permanently", generic_setting_channel<"set-delete-permanently">},
    {"set-skip-clipboard-history", generic_setting_channel<"set-skip-clipboard-history">},
    {"set-auto-write-received-clipboard", generic_setting_channel<"set-auto-write-received-clipboard">},
    {"set-notification-sound", generic_setting_channel<"set-notification-sound">},
    {"set-notification-details", generic_setting_channel<"set-notification-details">},
    {"set-history-limit", generic_setting_channel<"set-history-limit">},
    {"set-chat-message-limit", generic_setting_channel<"set-chat-message-limit">},
    {"set-file-transfer-window", generic_setting_channel<"set-file-transfer-window">},
    {"set-auto-start", set_auto_start_channel},
    {"get-auto-start", get_auto_start_channel},
    {"get-e2e-enabled", get_e2e_enabled_channel},
    {"set-storage-path", set_storage_path_channel},
    {"set-native-theme", set_native_theme_channel},
    {"set-badge-count", set_badge_count_channel},
    {"set-show-unread-badge", set_show_unread_badge_channel},

    // The system and the program as a whole.
    {"reset-all-data", reset_all_data_channel},
    {"show-notification", show_notification_channel},
    {"play-notification-sound", play_notification_sound_channel},
    {"check-firewall-status", check_firewall_status_channel},
    {"open-firewall-settings", open_firewall_settings_channel},
    {"request-firewall-permission", request_firewall_permission_channel},
    {"open-system-notifications-settings", open_system_notifications_settings_channel},
    {"check-desktop-shortcut", check_desktop_shortcut_channel},
    {"create-desktop-shortcut", create_desktop_shortcut_channel},
    {"get-app-version", get_app_version_channel},
    {"check-for-update", check_for_update_channel},
    {"fetch-link-meta", fetch_link_meta_channel},

    // Share links.
    {"get-share-links", get_share_links},
    {"create-share-link", create_share_link_channel},
    {"remove-share-link", remove_share_link},
    {"toggle-share-active", toggle_share_active},
    {"update-share-property", update_share_property},
    {"resolve-share-approval", resolve_share_approval_channel},

    // Files.
    {"open-path", open_path_channel},
    {"show-item-in-folder", show_item_in_folder_channel},
    {"image-preview:open-in-finder", show_item_in_folder_channel},
    {"file:exists", file_exists_channel},
    {"ensure-directory", ensure_directory_channel},
    {"list-directory-files", list_directory_files_channel},
    {"get-file-stat", get_file_stat_channel},
    {"delete-file", delete_file_channel},
    {"delete-device-files", delete_device_files_channel},
    {"start-drag", start_drag_channel},
    {"image-preview:save-as", image_save_as_channel},
    {"media:get-base", media_get_base_channel},
    {"video:get-meta", video_get_meta_channel},

    // The clipboard.
    {"copy-file-to-clipboard", copy_file_to_clipboard_channel},
    {"get-clipboard-content", get_clipboard_content_channel},
    {"set-clipboard-content", set_clipboard_content_channel},
    {"get-clipboard-files", get_clipboard_files_channel},
    {"image-preview:copy-clipboard", image_copy_clipboard_channel},

    // Devices.
    {"get-current-device", get_current_device_channel},
    {"get-system-locale", get_system_locale_channel},
    {"get-wifi-info", get_wifi_info_channel},
    {"probe-ip", probe_ip_channel},
    {"fetch-device-info", fetch_device_info_channel},
    {"check-device-heartbeat", check_device_heartbeat_channel},
    {"start-lan-scan", start_lan_scan_channel},
    {"update-bound-devices", update_bound_devices_channel},
    {"notify-device-list-changed", notify_device_list_changed_channel},
    {"device-unbind", device_unbind_channel},
    {"device-meta:update", device_meta_update_channel},
    {"send-pair-request", send_pair_request_channel},
    {"check-port-occupied", check_port_occupied_channel},

    // Sending to peers.
    {"send-chat-message", send_chat_message_channel},
    {"send-text-to-device", send_text_to_device_channel},
    {"send-f2f-text", send_f2f_text_channel},
    {"request-f2f-grant", request_f2f_grant_channel},
    {"set-f2f-active", set_f2f_active_channel},
    {"get-f2f-active", get_f2f_active_channel},
    {"send-files", send_files_channel},
    {"send-f2f-files", send_f2f_files_channel},
    {"send-file", send_file_channel},
    {"pause-transfer", pause_transfer_channel},
    {"resume-transfer", resume_transfer_channel},
    {"cancel-transfer", cancel_transfer_channel},
    {"get-active-transfers", get_active_transfers_channel},

    // Windows and the float widget.
    {"window-show", window_show_channel},
    {"window-show-main", window_show_main_channel},
    {"window-set-focus", window_set_focus_channel},
    {"window-set-always-on-top", window_set_always_on_top_channel},
    {"window-get-position", window_get_position_channel},
    {"open-float-widget", open_float_widget_channel},
    {"close-float-widget", close_float_widget_channel},
    {"is-float-widget-open", is_float_widget_open_channel},
    {"float-widget-set-size", float_widget_set_size_channel},
    {"reset-float-widget-position", reset_float_widget_position_channel},
    {"save-float-widget-position", save_float_widget_position_channel},
    {"update-float-widget-theme", update_float_widget_theme_channel},

    // Secondary windows.
    {"open-chat-popup", open_chat_popup_channel},
    {"open-chat-search", open_chat_search_channel},
    {"open-device-details", open_device_details_channel},
    {"open-image-preview", open_image_preview_channel},
    {"open-markdown-editor", open_markdown_editor_channel},
    {"show-about-dialog", show_about_dialog_channel},
    {"open-link-preview", open_link_preview_channel},
});

// Pins the row count at compile time, so adding or removing a row fails the build until this
// number changes with it. Some rows share one handler, as "image-preview:open-in-finder" and
// "show-item-in-folder" both run show_item_in_folder_channel. Each settings row instantiates
// generic_setting_channel with its own channel name as the template argument, so renaming such a
// setting means changing both strings in its row.
static_assert(kInvokeChannels.size() == 141);

}  // namespace

// The span points into the static array, so it stays valid for the whole run and every caller sees
// the same rows in the same order.
std::span<const ChannelRow> invoke_channel_table() { return kInvokeChannels; }

// Answers a pointer into the static array, never a copy; a row whose handler is null is still
// returned, and deciding that such a row is unsupported is left to dispatch_ipc_channel.
const ChannelRow* find_invoke_channel(std::string_view channel) {
  // Every name is 8 to 34 bytes; anything else cannot match and skips the scan.
  if (channel.size() < 8 || channel.size() > 34) return nullptr;
  // A plain linear scan over every row, at most 141 comparisons. A new name shorter than 8 or
  // longer than 34 bytes needs the bound above widened, or it will never be found: "probe-ip", at
  // 8 bytes, passes the bound, while "" or "x" returns null at once.
  for (const ChannelRow& row : kInvokeChannels) {
    // string_view equality compares length and then bytes, so "DB:KV:GET", or "db:kv:get" with a
    // trailing space, does not match the row "db:kv:get".
    if (row.name == channel) return &row;
  }
  return nullptr;
}

// The channel name serves only for the lookup and for the text of the unsupported reply; the
// arguments are moved into the handler, so this function never reads them itself.
IpcReply dispatch_ipc_channel(const IpcCaller& caller, AppState& state, std::string_view channel, json args) {
  const ChannelRow* row = find_invoke_channel(channel);
  // An unknown name and a known row without a handler produce the same reply, so a page cannot
  // tell the two cases apart.
  if (row == nullptr || row->handler == nullptr) return unsupported_channel_reply(channel);
  // The handler's reply, whether a value or an error, goes back to the caller unchanged.
  return row->handler(caller, state, std::move(args));
}

}  // namespace velmaren::ipc

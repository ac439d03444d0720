#include "ipc/channel_table.h"

#include <array>

#include "ipc/db_channels.h"
#include "ipc/share_channels.h"
#include "ipc/starter_dispatcher.h"

namespace velmaren::ipc {

namespace {

IpcReply window_show(const IpcCaller& caller, AppState&, json) { return show_calling_window(caller); }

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
    {"db:transfers:clearDevice", db_transfers_clear_device},
    {"db:transfers:clearCompleted", db_transfers_clear_completed},
    {"db:transfers:clearAll", db_transfers_clear_all},
    {"db:files:update", db_files_update},
    {"db:migrate:fromLocalStorage", db_migrate_from_local_storage},

    // Settings.
    {"set-e2e-enabled", nullptr},
    {"set-e2e-personal-key", nullptr},
    {"set-stealth-mode", nullptr},
    {"set-allow-insecure-data", nullptr},
    {"set-prevent-sleep", nullptr},
    {"set-auto-discovery", nullptr},
    {"set-discovery-interval", nullptr},
    {"set-auto-update-device-ip", nullptr},
    {"set-clipboard-sync", nullptr},
    {"set-clipboard-file-sync", nullptr},
    {"set-delete-permanently", nullptr},
    {"set-skip-clipboard-history", nullptr},
    {"set-auto-write-received-clipboard", nullptr},
    {"set-notification-sound", nullptr},
    {"set-notification-details", nullptr},
    {"set-history-limit", nullptr},
    {"set-chat-message-limit", nullptr},
    {"set-file-transfer-window", nullptr},
    {"set-auto-start", nullptr},
    {"get-auto-start", nullptr},
    {"get-e2e-enabled", nullptr},
    {"set-storage-path", nullptr},
    {"set-native-theme", nullptr},
    {"set-badge-count", nullptr},
    {"set-show-unread-badge", nullptr},

    // The system and the program as a whole.
    {"reset-all-data", nullptr},
    {"show-notification", nullptr},
    {"play-notification-sound", nullptr},
    {"check-firewall-status", nullptr},
    {"open-firewall-settings", nullptr},
    {"request-firewall-permission", nullptr},
    {"open-system-notifications-settings", nullptr},
    {"check-desktop-shortcut", nullptr},
    {"create-desktop-shortcut", nullptr},
    {"get-app-version", nullptr},
    {"check-for-update", nullptr},
    {"fetch-link-meta", nullptr},

    // Share links.
    {"get-share-links", get_share_links},
    {"create-share-link", create_share_link_channel},
    {"remove-share-link", remove_share_link},
    {"toggle-share-active", toggle_share_active},
    {"update-share-property", update_share_property},
    {"resolve-share-approval", resolve_share_approval_channel},

    // Files.
    {"open-path", nullptr},
    {"show-item-in-folder", nullptr},
    {"image-preview:open-in-finder", nullptr},
    {"file:exists", nullptr},
    {"ensure-directory", nullptr},
    {"list-directory-files", nullptr},
    {"get-file-stat", nullptr},
    {"delete-file", nullptr},
    {"delete-device-files", nullptr},
    {"start-drag", nullptr},
    {"image-preview:save-as", nullptr},
    {"media:get-base", nullptr},
    {"video:get-meta", nullptr},

    // The clipboard.
    {"copy-file-to-clipboard", nullptr},
    {"get-clipboard-content", nullptr},
    {"set-clipboard-content", nullptr},
    {"get-clipboard-files", nullptr},
    {"image-preview:copy-clipboard", nullptr},

    // Devices.
    {"get-current-device", nullptr},
    {"get-system-locale", nullptr},
    {"get-wifi-info", nullptr},
    {"probe-ip", nullptr},
    {"fetch-device-info", nullptr},
    {"check-device-heartbeat", nullptr},
    {"start-lan-scan", nullptr},
    {"update-bound-devices", nullptr},
    {"notify-device-list-changed", nullptr},
    {"device-unbind", nullptr},
    {"device-meta:update", nullptr},
    {"send-pair-request", nullptr},
    {"check-port-occupied", nullptr},

    // Sending to peers.
    {"send-chat-message", nullptr},
    {"send-text-to-device", nullptr},
    {"send-f2f-text", nullptr},
    {"request-f2f-grant", nullptr},
    {"set-f2f-active", nullptr},
    {"get-f2f-active", nullptr},
    {"send-files", nullptr},
    {"send-f2f-files", nullptr},
    {"send-file", nullptr},
    {"pause-transfer", nullptr},
    {"resume-transfer", nullptr},
    {"cancel-transfer", nullptr},
    {"get-active-transfers", nullptr},

    // Windows and the float widget.
    {"window-show", window_show},
    {"window-show-main", nullptr},
    {"window-set-focus", nullptr},
    {"window-set-always-on-top", nullptr},
    {"window-get-position", nullptr},
    {"open-float-widget", nullptr},
    {"close-float-widget", nullptr},
    {"is-float-widget-open", nullptr},
    {"float-widget-set-size", nullptr},
    {"reset-float-widget-position", nullptr},
    {"save-float-widget-position", nullptr},
    {"update-float-widget-theme", nullptr},

    // Secondary windows.
    {"open-chat-popup", nullptr},
    {"open-chat-search", nullptr},
    {"open-device-details", nullptr},
    {"open-image-preview", nullptr},
    {"open-markdown-editor", nullptr},
    {"show-about-dialog", nullptr},
    {"open-link-preview", nullptr},
});

static_assert(kInvokeChannels.size() == 140);

}  // namespace

std::span<const ChannelRow> invoke_channel_table() { return kInvokeChannels; }

const ChannelRow* find_invoke_channel(std::string_view channel) {
  // Every name is 8 to 34 bytes; anything else cannot match and skips the scan.
  if (channel.size() < 8 || channel.size() > 34) return nullptr;
  for (const ChannelRow& row : kInvokeChannels) {
    if (row.name == channel) return &row;
  }
  return nullptr;
}

IpcReply dispatch_ipc_channel(const IpcCaller& caller, AppState& state, std::string_view channel, json args) {
  const ChannelRow* row = find_invoke_channel(channel);
  if (row == nullptr || row->handler == nullptr) return unsupported_channel_reply(channel);
  return row->handler(caller, state, std::move(args));
}

}  // namespace velmaren::ipc

/*
 * Builds the tray menu model from TrayState: a disabled title with this device's name, one item
 * per device in the JSON array with its unread count and online icon, the five page items, "show"
 * and "quit", with separators between the groups. Labels are written in Simplified Chinese and
 * translated through kTrayLabels when the menu is built. The language comes from the stored
 * setting, read under the database lock, which is taken after TrayState.
 */
#include "desktop/tray_menu.h"

#include <array>

#include "db/settings.h"
#include "desktop/native_texts.h"

namespace velmaren {
namespace {

// Rows of a source label with its Traditional Chinese and English forms; the Simplified Chinese
// label passed in by the builders below is the key.
constexpr std::array<NativeText, 10> kTrayLabels{{
    {"条未读", "條未讀", "unread"},
    {"通过链接分享", "透過連結分享", "Share via Link"},
    {"文件分享", "透過連結分享", "Share via Link"},
    {"我的收藏", "我的收藏", "My Favorites"},
    {"传输历史", "傳輸歷史", "Transfer History"},
    {"设备管理", "設備管理", "Device Management"},
    {"系统设置", "系統設置", "System Settings"},
    {"显示主窗口", "顯示主窗口", "Show Main Window"},
    {"退出岚舟", "退出嵐舟", "Quit VelMaren"},
    {"关于岚舟", "關於嵐舟", "About VelMaren"},
}};

struct PageItem {
  std::string_view id;
  std::string_view label;
  TrayIconName icon;
};

// These ids match the page actions the tray event handler accepts, and each label must be a row of
// kTrayLabels to be translated.
constexpr std::array<PageItem, 5> kPageItems{{
    {"share", "通过链接分享", TrayIconName::share},
    {"favorites", "我的收藏", TrayIconName::favorites},
    {"history", "传输历史", TrayIconName::history},
    {"devices", "设备管理", TrayIconName::devices},
    {"settings", "系统设置", TrayIconName::settings},
}};

TrayMenuEntry separator() {
  TrayMenuEntry entry;
  entry.separator = true;
  return entry;
}

TrayMenuEntry item(std::string id, std::string text, std::optional<TrayIconName> icon) {
  TrayMenuEntry entry;
  entry.id = std::move(id);
  entry.text = std::move(text);
  entry.icon = icon;
  return entry;
}

// Gives the fallback when the device is not an object, lacks the key or holds a non-string there,
// so a device {"name": 5} shows "Unknown".
std::string text_member(const json& device, const char* key, std::string fallback) {
  if (!device.is_object()) return fallback;
  const auto found = device.find(key);
  return found != device.end() && found->is_string() ? found->get<std::string>() : fallback;
}

// A JSON integer greater than 0; fractions, texts and negative numbers give nothing.
std::optional<std::uint64_t> unread_count(const json& device) {
  if (!device.is_object()) return std::nullopt;
  const auto found = device.find("unreadCount");
  if (found == device.end()) return std::nullopt;
  if (found->is_number_unsigned()) {
    const auto count = found->get<std::uint64_t>();
    return count > 0 ? std::optional(count) : std::nullopt;
  }
  // Signed integers are read separately, so a stored -3 gives nothing instead of wrapping; a float
  // such as 2.0 matches neither branch.
  if (found->is_number_integer()) {
    const auto count = found->get<std::int64_t>();
    return count > 0 ? std::optional(static_cast<std::uint64_t>(count)) : std::nullopt;
  }
  return std::nullopt;
}

TrayMenuEntry device_item(const json& device, std::string_view language) {
  std::string text = text_member(device, "name", "Unknown");
  if (const auto count = unread_count(device)) {
    // For {"name": "Desk", "unreadCount": 3} in "en", the text becomes "Desk  [3 unread]".
    text += "  [" + std::to_string(*count) + " " + translate_tray_label("条未读", language) + "]";
  }
  // Only the exact text "online" counts; a missing status or any other value shows the offline
  // icon.
  const bool online = device.is_object() && device.value("status", json()) == json("online");
  // The item id is "device_" plus the device's id, which the tray event handler strips again; a
  // device without a text id gets "device_".
  return item("device_" + text_member(device, "id", ""), std::move(text),
              online ? TrayIconName::online : TrayIconName::offline);
}

}  // namespace

std::string translate_tray_label(std::string_view label, std::string_view language) {
  return translate_native_text(kTrayLabels, label, language);
}

std::string tray_language_from_setting(const Result<std::optional<std::string>>& stored) {
  if (!stored.ok() || !stored->has_value()) return std::string(kDefaultTrayLanguage);
  const std::string& text = **stored;
  // Every leading and trailing double quote is stripped, so "\"en\"" gives en, while a text of
  // only quotes, or an empty one, gives the default.
  const std::size_t first = text.find_first_not_of('"');
  if (first == std::string::npos) return std::string(kDefaultTrayLanguage);
  const std::size_t last = text.find_last_not_of('"');
  return text.substr(first, last - first + 1);
}

std::string tray_language(const AppHandle& app) {
  const auto state = app.try_state();
  if (!state) return std::string(kDefaultTrayLanguage);
  auto db = state->db.lock();
  if (db.poisoned()) return std::string(kDefaultTrayLanguage);
  return tray_language_from_setting(db::get_setting(*db, "app-language-updated"));
}

TrayMenu build_tray_menu(const TrayState& tray, std::string_view language) {
  TrayMenu menu;
  TrayMenuEntry title = item("title", tray.own_device_name, std::nullopt);
  title.enabled = false;
  menu.push_back(std::move(title));
  menu.push_back(separator());
  if (tray.devices.is_array()) {
    for (const json& device : tray.devices) menu.push_back(device_item(device, language));
    // The separator after the devices appears only when the array has items; a non-array devices
    // value adds neither items nor this separator.
    if (!tray.devices.empty()) menu.push_back(separator());
  }
  for (const PageItem& page : kPageItems) {
    menu.push_back(item(std::string(page.id), translate_tray_label(page.label, language), page.icon));
  }
  menu.push_back(separator());
  TrayMenuEntry show = item("show", translate_tray_label("显示主窗口", language), TrayIconName::show);
  show.accelerator = std::string(kShowAccelerator);
  menu.push_back(std::move(show));
  menu.push_back(separator());
  menu.push_back(item("quit", translate_tray_label("退出岚舟", language), TrayIconName::quit));
  return menu;
}

TrayMenu build_tray_menu(const AppHandle& app, const TrayState& tray) {
  return build_tray_menu(tray, tray_language(app));
}

void refresh_tray_menu(const AppHandle& app, const std::function<void(TrayMenu)>& install) {
  // The lock lives to the end of the function, so `install` runs with TrayState still locked, and
  // the database lock is taken inside it, in the documented order.
  auto tray = app.tray().lock();
  // A poisoned TrayState still holds a whole list (every writer assigns it at once).
  install(build_tray_menu(app, *tray));
}

}  // namespace velmaren

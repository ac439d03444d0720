// The tray menu as a model the shell turns into its own menu: this device's name, the paired
// devices with their online state and unread counts, five pages of the main window, "show" and
// "quit", labelled in the interface language.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/app_state.h"

namespace velmaren {

// The embedded images the menu refers to; the shell decodes each once.
enum class TrayIconName { share, favorites, history, devices, settings, show, quit, online, offline };

struct TrayMenuEntry {
  bool separator = false;
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<TrayIconName> icon;
  std::string accelerator;  // displayed next to the item only; no key is grabbed
};
using TrayMenu = std::vector<TrayMenuEntry>;

inline constexpr std::string_view kTrayIconId = "main";
inline constexpr std::string_view kShowAccelerator = "CmdOrCtrl+Shift+S";
inline constexpr std::string_view kDefaultTrayLanguage = "zh-CN";

// The label in "zh-TW" or "en" (exactly those); any other language, or a label not in the
// table, gives the label unchanged.
std::string translate_tray_label(std::string_view label, std::string_view language);

// The stored "app-language-updated" without its surrounding double quotes; "zh-CN" when it is
// absent, unreadable or empty.
std::string tray_language_from_setting(const Result<std::optional<std::string>>& stored);
// The language through the database lock of the state; "zh-CN" without a state or with a
// poisoned lock. Never called with the database lock held.
std::string tray_language(const AppHandle& app);

// The whole menu for the state in the language.
TrayMenu build_tray_menu(const TrayState& tray, std::string_view language);
// The same with the stored language. Takes the database lock; the caller holds TrayState or
// owns the value (order: TrayState, then the database).
TrayMenu build_tray_menu(const AppHandle& app, const TrayState& tray);

// Rebuilds the menu from TrayState (locked for the whole step, a poisoned one read as it
// stands) and hands it to `install`, which puts it on the tray icon "main" or drops it.
void refresh_tray_menu(const AppHandle& app, const std::function<void(TrayMenu)>& install);

}  // namespace velmaren

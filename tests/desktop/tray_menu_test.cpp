/*
 * Tests the tray menu built from a TrayState (this computer's name and a JSON device list) and a
 * language. It also covers label translation and what a clicked item id does. lines_of flattens
 * entries into strings, so a whole menu compares in one EXPECT. The language comes either as an
 * argument or from the stored "app-language-updated" setting of an AppFixture. refresh_tray_menu
 * hands the menu built from the app's tray state to an install callback. on_tray_menu_event turns
 * an id into events and window calls that the fixture's shell records.
 */
#include <gtest/gtest.h>

#include "desktop/tray_events.h"
#include "desktop/tray_menu.h"
#include "support/state/app_fixture.h"

namespace velmaren {
namespace {

using testing::AppFixture;

// The menu as "id|text|enabled|icon|accelerator" lines, "-" for a separator.
std::vector<std::string> lines_of(const TrayMenu& menu) {
  std::vector<std::string> lines;
  for (const TrayMenuEntry& entry : menu) {
    if (entry.separator) {
      lines.push_back("-");
      continue;
    }
    std::string icon = "none";
    // Checks the two status icons first. Any other icon that is set prints as "page", and only an
    // entry without an icon prints "none".
    if (entry.icon == TrayIconName::online) icon = "online";
    if (entry.icon == TrayIconName::offline) icon = "offline";
    if (entry.icon && icon == "none") icon = "page";
    lines.push_back(entry.id + "|" + entry.text + "|" + (entry.enabled ? "on" : "off") + "|" + icon + "|" +
                    entry.accelerator);
  }
  return lines;
}

TEST(TrayMenu, EmptyDeviceListGivesExactlyTheFixedItems) {
  // With an empty device list the menu holds only the fixed entries. The title is disabled, and
  // only "show" has an accelerator.
  const TrayMenu menu = build_tray_menu(TrayState{"Desk", json::array()}, "zh-CN");
  const std::vector<std::string> expected{
      "title|Desk|off|none|",
      "-",
      "share|通过链接分享|on|page|",
      "favorites|我的收藏|on|page|",
      "history|传输历史|on|page|",
      "devices|设备管理|on|page|",
      "settings|系统设置|on|page|",
      "-",
      "show|显示主窗口|on|page|CmdOrCtrl+Shift+S",
      "-",
      "quit|退出岚舟|on|page|",
  };
  EXPECT_EQ(lines_of(menu), expected);
}

TEST(TrayMenu, DeviceItemsFollowTheirFields) {
  struct Case {
    const char* what;
    json device;
    std::string line;
  };
  // The unread count is shown only for a positive integer, so 0, -1, 2.5 and the text "3" all give
  // the plain name. The status must be exactly "online", case included. A missing name becomes
  // "Unknown" and a missing id leaves the bare "device_" prefix. A non-object entry is treated as
  // having neither.
  const std::vector<Case> cases{
      {"online with unread", {{"id", "device-1"}, {"name", "Pad"}, {"status", "online"}, {"unreadCount", 2}},
       "device_device-1|Pad  [2 unread]|on|online|"},
      {"unread 0", {{"id", "a"}, {"name", "Pad"}, {"unreadCount", 0}}, "device_a|Pad|on|offline|"},
      {"unread -1", {{"id", "a"}, {"name", "Pad"}, {"unreadCount", -1}}, "device_a|Pad|on|offline|"},
      {"unread 2.5", {{"id", "a"}, {"name", "Pad"}, {"unreadCount", 2.5}}, "device_a|Pad|on|offline|"},
      {"unread text", {{"id", "a"}, {"name", "Pad"}, {"unreadCount", "3"}}, "device_a|Pad|on|offline|"},
      {"Online capitalised", {{"id", "a"}, {"name", "Pad"}, {"status", "Online"}}, "device_a|Pad|on|offline|"},
      {"no name", {{"id", "a"}, {"status", "online"}}, "device_a|Unknown|on|online|"},
      {"no id", {{"name", "Pad"}}, "device_|Pad|on|offline|"},
      {"not an object", json(7), "device_|Unknown|on|offline|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto lines = lines_of(build_tray_menu(TrayState{"Desk", json::array({c.device})}, "en"));
    // One device adds its own line and a separator to the 11 fixed lines: 11 + 2 = 13.
    ASSERT_EQ(lines.size(), 13u);  // title, -, device, -, five pages, -, show, -, quit
    EXPECT_EQ(lines[2], c.line);
    EXPECT_EQ(lines[3], "-");
  }
}

TEST(TrayMenu, StoredLanguageFormsChooseTheLabels) {
  struct Case {
    std::optional<std::string> stored;
    std::string quit_label;
  };
  // The stored value may be bare or JSON-quoted. "en" works in both forms, and the quoted "zh-TW"
  // chooses the other script. Only exact codes count: "en-US", "zh-HK", empty and absent all fall
  // back to the default labels.
  const std::vector<Case> cases{
      {"en", "Quit VelMaren"},
      {"\"en\"", "Quit VelMaren"},
      {"\"\"", "退出岚舟"},
      {"\"zh-TW\"", "退出嵐舟"},
      {"\"en-US\"", "退出岚舟"},
      {"zh-HK", "退出岚舟"},
      {std::nullopt, "退出岚舟"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.value_or("<absent>"));
    AppFixture fixture;
    if (c.stored) fixture.set_setting("app-language-updated", *c.stored);
    const TrayMenu menu = build_tray_menu(fixture.app(), TrayState{"我的电脑", json::array()});
    EXPECT_EQ(menu.back().text, c.quit_label);
    EXPECT_EQ(menu.front().text, "我的电脑");  // the own name is never translated
    EXPECT_FALSE(menu.front().enabled);
  }
}

// Lookup is exact on both the source label and the language. An unknown label comes back
// unchanged, and "EN" is not taken as "en".
TEST(TrayMenu, TranslationTableAndUnknownLabels) {
  EXPECT_EQ(translate_tray_label("文件分享", "en"), "Share via Link");
  EXPECT_EQ(translate_tray_label("关于岚舟", "zh-TW"), "關於嵐舟");
  EXPECT_EQ(translate_tray_label("条未读", "zh-TW"), "條未讀");
  EXPECT_EQ(translate_tray_label("别的", "en"), "别的");
  EXPECT_EQ(translate_tray_label("我的收藏", "EN"), "我的收藏");
}

TEST(TrayMenu, RefreshInstallsTheMenuOfTheCurrentState) {
  AppFixture fixture;
  fixture.set_setting("app-language-updated", "\"en\"");
  *fixture.app().tray().lock() = TrayState{"Desk", json::array({{{"id", "x"}, {"name", "Phone"}}})};
  std::vector<TrayMenu> installed;
  // Refresh must call the install callback exactly once, with a menu built from the locked tray
  // state and the stored language.
  refresh_tray_menu(fixture.app(), [&](TrayMenu menu) { installed.push_back(std::move(menu)); });
  ASSERT_EQ(installed.size(), 1u);
  EXPECT_EQ(installed[0][2].id, "device_x");
  EXPECT_EQ(installed[0][2].text, "Phone");
  EXPECT_EQ(installed[0].back().text, "Quit VelMaren");
}

// Ids match exactly. After the "device_" prefix, the rest is the chat id with the prefix removed
// once, so "device_device_x" gives "x". Page ids emit "tray-action", and "show" only raises the
// window. Case variants, "title" and "device" do nothing.
TEST(TrayEvents, ItemsActByTheirExactId) {
  struct Case {
    std::string id;
    std::vector<std::string> events;  // "name:payload"
    std::vector<std::string> calls;
  };
  const std::vector<std::string> raise{"show:main", "focus:main"};
  const std::vector<Case> cases{
      {"device_device-4f2a", {"tray-open-chat:\"device-4f2a\""}, raise},
      {"device_", {"tray-open-chat:\"\""}, raise},
      {"device_device_x", {"tray-open-chat:\"x\""}, raise},
      {"devices", {"tray-action:\"devices\""}, raise},
      {"share", {"tray-action:\"share\""}, raise},
      {"settings", {"tray-action:\"settings\""}, raise},
      {"show", {}, raise},
      {"Quit", {}, {}},
      {"SHOW", {}, {}},
      {"title", {}, {}},
      {"device", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    AppFixture fixture;
    fixture.shell().add_window("main");
    on_tray_menu_event(fixture.app(), c.id);
    std::vector<std::string> events;
    for (const auto& event : fixture.shell().events()) events.push_back(event.name + ":" + event.payload.dump());
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(fixture.shell().window_calls(), c.calls);
    // No id in this table may set the global quit flag, or later tests would start with it already
    // set.
    EXPECT_FALSE(quit_confirmed().load());
  }
}

TEST(TrayEvents, PageItemsStillEmitWithoutAMainWindow) {
  AppFixture fixture;
  on_tray_menu_event(fixture.app(), "history");
  ASSERT_EQ(fixture.shell().events_named("tray-action").size(), 1u);
  // Without a main window the page event still goes out, and no show call is attempted.
  for (const std::string& call : fixture.shell().window_calls()) EXPECT_EQ(call.find("show:"), std::string::npos) << call;
}

TEST(TrayEvents, QuitConfirmsThenAsksForExitZero) {
  AppFixture fixture;
  fixture.shell().add_window("main");
  on_tray_menu_event(fixture.app(), "quit");
  // Quit sets the flag, asks for exit code 0 and emits no confirm request. The flag is global, so
  // it is reset at the end.
  EXPECT_TRUE(quit_confirmed().load());
  EXPECT_EQ(fixture.shell().window_calls(), std::vector<std::string>{"exit:0"});
  EXPECT_TRUE(fixture.shell().events_named("confirm-quit-request").empty());
  quit_confirmed().store(false);
}

}  // namespace
}  // namespace velmaren

/*
 * Tests the float widget and window channels. The pure placement functions work in logical pixels,
 * taken from a physical display area divided by its scale. They choose between a given point, a
 * stored one and a default, and clamp the result to the work area. Resize planning instead works
 * in physical pixels and keeps the right edge in place. The stored position is the text of a
 * two-number JSON array under kFloatWidgetPositionKey, read only when no whole point is given. The
 * channel tests run through DesktopTest's recording shell, which logs opened windows, window calls
 * and moves.
 */
#include "ipc/window_channels.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "db/settings.h"
#include "ipc/window_placement.h"
#include "support/ipc/desktop_fixture.h"

namespace velmaren::ipc {
namespace {

using testing::DesktopTest;

// 1440 × 875 logical pixels at (0, 25), scale 2; and 1440 × 900 at the origin, scale 1.
constexpr DisplayArea kRetinaArea{0, 50, 2880, 1750, 2.0};
constexpr DisplayArea kPlainArea{0, 0, 1440, 900, 1.0};

TEST(WidgetPlacement, PlacesAndClampsOnTheWorkArea) {
  struct Case {
    const char* what;
    std::optional<LogicalPoint> given, stored;
    std::optional<DisplayArea> area;
    LogicalPoint expected;
  };
  // kRetinaArea is 1440 × 875 at (0, 25) in logical pixels. With the 80 px widget the default is x
  // = 1440 − 80 − 198 = 1162 and y = 25 + 875 × 0.1 = 112.5. Clamping keeps x within [left, right
  // − 80] and y within [top, bottom − 80], so 5000 becomes 1360 and 820 on the plain area.
  const Case cases[] = {
      {"default, scale 2, area below a panel", {}, {}, kRetinaArea, {1162, 112.5}},
      {"default at the origin", {}, {}, kPlainArea, {1162, 90}},
      {"given off screen is pulled back", LogicalPoint{5000, 5000}, {}, kPlainArea, {1360, 820}},
      {"far right", LogicalPoint{100000, 40}, {}, kPlainArea, {1360, 40}},
      {"given wins over stored", LogicalPoint{10, 20}, LogicalPoint{300, 400}, kPlainArea, {10, 20}},
      {"stored", {}, LogicalPoint{100, 200}, kPlainArea, {100, 200}},
      {"stored above the area", {}, LogicalPoint{100, 0}, kRetinaArea, {100, 25}},
      {"no display", {}, {}, std::nullopt, {100, 100}},
      {"no display leaves a given point", LogicalPoint{-50, 9000}, {}, std::nullopt, {-50, 9000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(choose_widget_position(c.given, c.stored, c.area), c.expected);
  }
  // The wider expanded widget moves the default left, to 950 on both areas, while y stays the
  // same.
  EXPECT_EQ(default_widget_position(kRetinaArea, kExpandedWidgetWidth), (LogicalPoint{950, 112.5}));
  EXPECT_EQ(default_widget_position(kPlainArea, kExpandedWidgetWidth), (LogicalPoint{950, 90}));
  // An area smaller than the widget keeps it at the area's corner.
  EXPECT_EQ(clamp_widget_position({500, 500}, DisplayArea{10, 20, 50, 50, 1.0}), (LogicalPoint{10, 20}));
}

// A secondary window opens wholly on the work area of its screen, title bar included.
TEST(WindowPlacement, ANewWindowStaysOnTheWorkArea) {
  const WorkRect area{0, 32, 1280, 688};  // a 1280 × 720 screen under a 32 px panel
  const struct {
    const char* what;
    int width, height, min_width, min_height;
    std::optional<std::pair<double, double>> position;
    WindowPlace want;
  } cases[] = {
      {"centred when it fits", 400, 500, 0, 0, std::nullopt, {440, 111, 400, 500}},
      {"too tall: shrunk to the area under its title bar", 780, 700, 500, 500, std::nullopt, {250, 32, 780, 658}},
      {"a corner past the bottom right is pulled in", 400, 600, 0, 0, std::make_pair(1100.0, 400.0),
       {880, 90, 400, 600}},
      {"a corner above the area comes down", 400, 300, 0, 0, std::make_pair(-50.0, 0.0), {0, 32, 400, 300}},
      {"larger than the area even at its minimum: the top left stays on", 800, 800, 1400, 760, std::nullopt,
       {0, 32, 1400, 760}},
  };
  // Traced for the first case: x = (1280 − 400) / 2 = 440, and the 30 px title bar counts in the
  // height, so y = 32 + (688 − 500 − 30) / 2 = 111. A window too tall is shrunk to 688 − 30 = 658,
  // and a bottom edge is kept at 720 − 600 − 30 = 90. When even the minimum size exceeds the area,
  // that minimum is used as it is at the top left corner.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(place_window_on(area, c.width, c.height, c.min_width, c.min_height, c.position, 30), c.want);
  }
}

TEST(WidgetPlacement, StoredPositionsParseOnlyAsTwoNumbers) {
  struct Case {
    const char* text;
    std::optional<LogicalPoint> expected;
  };
  // Only a bare JSON array of exactly two numbers parses, with whitespace and exponents allowed.
  // Objects, quoted text, trailing characters, and strings or null inside the array all give
  // nothing.
  const Case cases[] = {
      {"[100,200]", LogicalPoint{100, 200}},
      {" [ 812.0 ,\n64.5 ] ", LogicalPoint{812, 64.5}},
      {"[-3e2,0]", LogicalPoint{-300, 0}},
      {"{\"x\":1,\"y\":2}", std::nullopt},
      {"[1]", std::nullopt},
      {"[1,2,3]", std::nullopt},
      {"\"[1,2]\"", std::nullopt},
      {"[1,2]x", std::nullopt},
      {"[\"1\",2]", std::nullopt},
      {"[1,null]", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_stored_widget_position(c.text), c.expected);
  }
  // Both numbers are written with at least one decimal, so whole values end in ".0".
  EXPECT_EQ(stored_widget_position_text({12, 30}), "[12.0,30.0]");
  EXPECT_EQ(stored_widget_position_text({812, 64.5}), "[812.0,64.5]");
}

TEST(WidgetPlacement, ResizingKeepsTheRightEdgeOnTheDisplay) {
  const WindowGeometry widget{2000, 100, 160, 160, 2.0};
  const DisplayArea display{0, 0, 2880, 1800, 2.0};
  // The widget is 80 logical wide at scale 2. Asking for 292 × 80 gives 584 × 160 physical, and
  // the grown width shifts x left by 424.
  WidgetResize grown = plan_widget_resize(292, 80, widget, true, display);
  EXPECT_TRUE(grown.changes);
  EXPECT_EQ(grown.width, 584u);
  EXPECT_EQ(grown.height, 160u);
  ASSERT_TRUE(grown.move_to);
  EXPECT_EQ(*grown.move_to, std::make_pair(std::int64_t{1576}, std::int64_t{100}));  // 2000 + 160 − 584

  EXPECT_FALSE(plan_widget_resize(80, 80, widget, true, display).changes);
  EXPECT_FALSE(plan_widget_resize(80, 100, widget, true, display).move_to) << "only the width moves it";
  // Near the corner x = 100 + 160 − 584 = −324 is clamped to 0, and y 1790 is pulled up to 1800 −
  // 160 = 1640 so the widget stays on the display.
  WidgetResize left = plan_widget_resize(292, 80, WindowGeometry{100, 1790, 160, 160, 2.0}, true, display);
  EXPECT_EQ(*left.move_to, std::make_pair(std::int64_t{0}, std::int64_t{1640}));
  // Without a display x stays at −324, but the negative y still becomes 0.
  WidgetResize no_display = plan_widget_resize(292, 80, WindowGeometry{100, -40, 160, 160, 2.0}, true, std::nullopt);
  EXPECT_EQ(*no_display.move_to, std::make_pair(std::int64_t{-324}, std::int64_t{0}));
  // With the fourth argument false no move is planned at all.
  EXPECT_FALSE(plan_widget_resize(292, 80, widget, false, display).move_to);
  EXPECT_EQ(physical_length(0.25, 2.0), 1u);  // 0.5 rounds away from zero
  // Negative lengths become 0, and huge ones saturate at the 32-bit maximum.
  EXPECT_EQ(physical_length(-5, 1.0), 0u);
  EXPECT_EQ(physical_length(1e12, 1.0), 4294967295u);
}

class WindowChannelsTest : public DesktopTest {
 protected:
  // A failed read counts as nothing stored.
  std::optional<std::string> stored() {
    auto db = fixture_.state().db.lock();
    Result<std::optional<std::string>> value = db::get_setting(*db, kFloatWidgetPositionKey);
    return value.ok() ? *value : std::nullopt;
  }
  // Checks that exactly one window was opened; the fallback avoids calling front() on an empty
  // list.
  NewWindow only_opened() {
    const std::vector<NewWindow> opened = shell().opened_windows();
    EXPECT_EQ(opened.size(), 1u);
    return opened.empty() ? NewWindow{} : opened.front();
  }
};

TEST_F(WindowChannelsTest, OpenFloatWidgetBuildsTheWidgetAtItsPlace) {
  shell().set_primary_work_area(kRetinaArea);
  IpcReply reply = call("open-float-widget", json::array({json{{"theme", "dark"}}}));
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(*reply, (json{{"success", true}}));
  const NewWindow widget = only_opened();
  EXPECT_EQ(widget.label, "floatWidget");
  EXPECT_EQ(widget.page, "floatWidget.html");
  EXPECT_EQ(widget.title, "岚舟");
  EXPECT_EQ(widget.width, 80);
  EXPECT_EQ(widget.height, 80);
  EXPECT_FALSE(widget.resizable);
  EXPECT_TRUE(widget.floating);
  EXPECT_TRUE(widget.visible);
  // The same default as in the placement cases: 1162, 112.5 on the retina area.
  EXPECT_EQ(widget.position, std::make_optional(std::make_pair(1162.0, 112.5)));
  // A dark theme sets the page global, the dark class, the dataset and the color scheme, then
  // posts one theme update once the document has loaded.
  EXPECT_EQ(widget.init_script,
            "window.__FLOAT_WIDGET_THEME__ = 'dark';document.documentElement.classList.toggle('dark', true);"
            "document.documentElement.dataset.theme = 'dark';document.documentElement.style.colorScheme = 'dark';"
            "document.addEventListener('DOMContentLoaded', () => {window.postMessage("
            "{\"theme\":\"dark\",\"type\":\"float-widget-theme-update\"}, '*');}, { once: true });");

  // A second open does not move it: it posts the theme, shows, restores and pins it.
  shell().clear();
  ASSERT_TRUE(call("open-float-widget", json::array({json{{"x", 1}, {"y", 2}}})).ok());
  EXPECT_EQ(shell().opened_windows().size(), 1u);
  EXPECT_EQ(shell().window_calls(),
            (std::vector<std::string>{
                "eval:floatWidget:window.postMessage({\"theme\":\"auto\",\"type\":\"float-widget-theme-update\"}, '*');",
                "show:floatWidget", "unminimize:floatWidget", "on-top:floatWidget"}));
  EXPECT_TRUE(shell().moves().empty());
}

TEST_F(WindowChannelsTest, ThemeScriptsForAutoAndUnknownThemes) {
  // Auto sets only the global and the deferred message. An unknown theme sets up the page as light
  // but still posts its own name.
  EXPECT_EQ(float_widget_init_script("auto"),
            "window.__FLOAT_WIDGET_THEME__ = 'auto';document.addEventListener('DOMContentLoaded', () => "
            "{window.postMessage({\"theme\":\"auto\",\"type\":\"float-widget-theme-update\"}, '*');}, { once: true });");
  const std::string odd = float_widget_init_script("sepia");
  EXPECT_NE(odd.find("window.__FLOAT_WIDGET_THEME__ = 'light';document.documentElement.classList.toggle('dark', false);"),
            std::string::npos);
  EXPECT_NE(odd.find("{\"theme\":\"sepia\",\"type\":\"float-widget-theme-update\"}"), std::string::npos);

  shell().add_window("floatWidget");
  // With no arguments the update sends an empty theme, written with double quotes, unlike the init
  // script.
  ASSERT_TRUE(call("update-float-widget-theme").ok());
  EXPECT_EQ(shell().window_calls().back(),
            "eval:floatWidget:window.__FLOAT_WIDGET_THEME__ = \"\";window.postMessage("
            "{\"theme\":\"\",\"type\":\"float-widget-theme-update\"}, '*');");
}

TEST_F(WindowChannelsTest, StoredPositionIsSavedAsTwoFloatsAndUsedWhenNoPointIsGiven) {
  shell().set_primary_work_area(kPlainArea);
  struct Save {
    json options;
    std::optional<std::string> stored;
  };
  // Each save must carry numeric x and y to count as a point. For the entries with no expected
  // text only the success reply is checked.
  const Save saves[] = {
      {json{{"x", 12}}, std::nullopt},
      {json{{"x", "10"}, {"y", 20}}, std::nullopt},
      {json{{"x", 12}, {"y", 30}}, "[12.0,30.0]"},
      {json{{"x", 300.5}, {"y", 40}}, "[300.5,40.0]"},
  };
  for (const Save& s : saves) {
    SCOPED_TRACE(s.options.dump());
    IpcReply reply = call("save-float-widget-position", json::array({s.options}));
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(*reply, (json{{"success", true}}));
    if (s.stored) {
      EXPECT_EQ(stored(), s.stored);
    }
  }
  // "x" without "y" is no point: the stored place is taken.
  ASSERT_TRUE(call("open-float-widget", json::array({json{{"x", 5}}})).ok());
  // The last save, 300.5 and 40, is the stored place.
  EXPECT_EQ(only_opened().position, std::make_optional(std::make_pair(300.5, 40.0)));

  // Stored text in object form does not parse. After the widget is closed, a fresh open therefore
  // falls back to the default 1162, 90 on the plain area.
  fixture_.set_setting(std::string(kFloatWidgetPositionKey), "{\"x\":1,\"y\":2}");
  ASSERT_TRUE(shell().close_window("floatWidget").ok());
  ASSERT_TRUE(call("open-float-widget").ok());
  EXPECT_EQ(shell().opened_windows().back().position, std::make_optional(std::make_pair(1162.0, 90.0)));

  // A poisoned database turns the save into an error carrying the shared poisoned-lock text.
  poison_db();
  IpcReply refused = call("save-float-widget-position", json::array({json{{"x", 1}, {"y", 2}}}));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kPoisonedLockError);
}

TEST_F(WindowChannelsTest, AWidgetThatCannotBeBuiltRejectsTheCall) {
  shell().set_open_window_fails("no display");
  IpcReply reply = call("open-float-widget");
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "no display");
}

// The window stays for 320 ms after the close was asked: an open then only re-themes it, and
// the pending close still closes it.
TEST_F(WindowChannelsTest, ReopeningWithinTheCloseDelayFindsTheWidgetThenItCloses) {
  ASSERT_TRUE(call("open-float-widget").ok());
  ASSERT_EQ(*call("close-float-widget"), (json{{"success", true}}));
  ASSERT_TRUE(call("open-float-widget", json::array({json{{"theme", "light"}}})).ok());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  // Polls every 20 ms, for up to 8 s, until the delayed close lands.
  while (shell().has_window("floatWidget") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(shell().has_window("floatWidget"));
  // Still one opened window: the reopen found the existing widget and built none.
  EXPECT_EQ(shell().opened_windows().size(), 1u);
  std::vector<std::string> scripts;
  const auto calls = shell().window_calls();
  for (const std::string& c : calls) {
    // 17 is the length of the "eval:floatWidget:" prefix.
    if (c.rfind("eval:floatWidget:", 0) == 0) scripts.push_back(c.substr(17));
  }
  // The first script asks the page to close; the second is the theme update from the reopen.
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(scripts[0], "window.dispatchEvent(new CustomEvent('float-widget-request-close'))");
  EXPECT_NE(scripts[1].find("\"theme\":\"light\""), std::string::npos);
  EXPECT_EQ(calls.back(), "close:floatWidget");

  shell().clear();
  // With no widget left, closing again succeeds and makes no shell call at all.
  EXPECT_EQ(*call("close-float-widget"), (json{{"success", true}}));
  EXPECT_TRUE(shell().window_calls().empty());
}

TEST_F(WindowChannelsTest, IsFloatWidgetOpenFollowsItsVisibility) {
  EXPECT_EQ(*call("is-float-widget-open"), json(false));
  shell().add_window("floatWidget");
  // A window that exists but is hidden still counts as not open.
  EXPECT_EQ(*call("is-float-widget-open"), json(false));
  shell().set_window_visible("floatWidget", true);
  EXPECT_EQ(*call("is-float-widget-open"), json(true));
}

TEST_F(WindowChannelsTest, SetSizeAtScaleTwoKeepsTheRightEdge) {
  shell().add_window("floatWidget");
  shell().set_window_geometry("floatWidget", WindowGeometry{2000, 100, 160, 160, 2.0});
  shell().set_window_work_area(DisplayArea{0, 0, 2880, 1800, 2.0});
  // With no arguments the size is 292 × 80 logical, matching the plan traced in the placement
  // test. The move to 1576, 100 is physical, and the size becomes 584 × 160.
  ASSERT_EQ(*call_from("floatWidget", "float-widget-set-size"), (json{{"success", true}}));
  ASSERT_EQ(shell().moves().size(), 1u);
  EXPECT_EQ(shell().moves()[0].x, 1576);
  EXPECT_EQ(shell().moves()[0].y, 100);
  EXPECT_FALSE(shell().moves()[0].logical);
  EXPECT_EQ(shell().window_calls().back(), "size:floatWidget:584x160");

  // The same size again changes nothing.
  shell().clear();
  // Asking for that size again plans no change, so no call is made and no move is added.
  ASSERT_TRUE(call_from("floatWidget", "float-widget-set-size", json::array({292, 80})).ok());
  EXPECT_TRUE(shell().window_calls().empty());
  EXPECT_EQ(shell().moves().size(), 1u);
}

TEST_F(WindowChannelsTest, ResetMovesTheCallingWindowToTheExpandedDefault) {
  shell().add_window("floatWidget");
  shell().set_primary_work_area(kRetinaArea);
  // The calling widget goes to the expanded default, 950 and 112.5, as a logical move.
  ASSERT_EQ(*call_from("floatWidget", "reset-float-widget-position"), (json{{"success", true}}));
  ASSERT_EQ(shell().moves().size(), 1u);
  EXPECT_EQ(shell().moves()[0].x, 950);
  EXPECT_EQ(shell().moves()[0].y, 112.5);
  EXPECT_TRUE(shell().moves()[0].logical);
  shell().set_primary_work_area(std::nullopt);
  // Without a primary work area the reset still succeeds but makes no move.
  ASSERT_TRUE(call_from("floatWidget", "reset-float-widget-position").ok());
  EXPECT_EQ(shell().moves().size(), 1u);
}

TEST_F(WindowChannelsTest, CallingAndMainWindowOperations) {
  // Without a main window "window-show-main" answers null; every other one needs its window.
  EXPECT_EQ(*call("window-show-main"), json(nullptr));
  EXPECT_EQ(call("window-get-position").error(), "window not found: main");
  EXPECT_EQ(call("window-show").error(), "window not found: main");
  EXPECT_EQ(call("window-set-focus").error(), "window not found: main");
  EXPECT_EQ(call("window-set-always-on-top", json::array({true})).error(), "window not found: main");

  shell().add_window("main");
  shell().set_window_geometry("main", WindowGeometry{200, 101, 584, 160, 2.0});
  // Physical geometry over scale 2: 200 / 2 = 100, 101 / 2 = 50.5, 584 / 2 = 292 and 160 / 2 = 80.
  EXPECT_EQ(*call("window-get-position"), (json{{"height", 80.0}, {"width", 292.0}, {"x", 100.0}, {"y", 50.5}}));
  shell().clear();
  EXPECT_EQ(*call("window-show-main"), json(nullptr));
  // A non-boolean flag makes no call at all, which is why only not-on-top appears between the two
  // show sequences.
  EXPECT_EQ(*call("window-set-always-on-top", json::array({"yes"})), json(nullptr));
  EXPECT_EQ(*call("window-set-always-on-top", json::array({false})), json(nullptr));
  EXPECT_EQ(*call("window-show"), json(nullptr));
  EXPECT_EQ(shell().window_calls(), (std::vector<std::string>{"show:main", "unminimize:main", "focus:main",
                                                               "not-on-top:main", "show:main", "focus:main"}));
}

}  // namespace
}  // namespace velmaren::ipc

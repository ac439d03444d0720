/*
 * Carries out the pages' window requests through the shell: showing and focusing windows, pinning
 * them, reporting logical geometry, and the float widget's life cycle. Opening the widget either
 * re-themes and raises the window that exists, or builds a new one at a place taken from the
 * caller's point, the stored position or the work-area default. Closing asks the widget page first
 * and closes the window after a delay on a detached thread. Size and place arithmetic comes from
 * window_placement, and the database is touched only to read or write the stored position.
 */
#include "ipc/window_channels.h"

#include <cmath>
#include <system_error>
#include <thread>

#include "db/settings.h"
#include "desktop/run_events.h"
#include "ipc/channel_args.h"
#include "ipc/ipc_request.h"
#include "ipc/one_way_channels.h"
#include "ipc/window_placement.h"

namespace velmaren::ipc {

namespace {

constexpr std::string_view kFloatWidgetPage = "floatWidget.html";
constexpr std::string_view kFloatWidgetTitle = "岚舟";

json success() { return json{{"success", true}}; }

// Maps a shell status to the channel's reply: its error, or JSON null on success.
IpcReply null_or(const Status& status) {
  if (!status) return Err(status.error());
  return json(nullptr);
}

std::optional<double> number_arg(const json& args, std::size_t index) {
  if (!args.is_array() || index >= args.size() || !args[index].is_number()) return std::nullopt;
  return args[index].get<double>();
}

// Both coordinates must be numbers. A partial point counts as no point, so the stored or default
// place is used instead.
std::optional<LogicalPoint> point_member(const json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto x = value.find("x");
  const auto y = value.find("y");
  if (x == value.end() || y == value.end() || !x->is_number() || !y->is_number()) return std::nullopt;
  return LogicalPoint{x->get<double>(), y->get<double>()};
}

// NaN or infinite sizes become null, so the page receives null rather than a non-finite number.
json finite_or_null(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

// Any failure on the way gives no position: a poisoned lock, a read error, a missing setting or
// unparsable text. Opening then falls through to the default place.
std::optional<LogicalPoint> stored_position(AppState& state) {
  auto db = state.db.lock_checked();
  if (!db) return std::nullopt;
  Result<std::optional<std::string>> text = db::get_setting(**db, kFloatWidgetPositionKey);
  if (!text || !text->has_value()) return std::nullopt;
  return parse_stored_widget_position(**text);
}

// The steps on a widget that is there already; each failure is ignored.
void raise_existing_widget(Shell& shell, const std::string& message) {
  (void)shell.eval_script(kFloatWidgetWindow, "window.postMessage(" + message + ", '*');");
  (void)shell.show_window(kFloatWidgetWindow);
  (void)shell.unminimize_window(kFloatWidgetWindow);
  (void)shell.set_window_always_on_top(kFloatWidgetWindow, true);
}

// The window may be gone by the time the delayed close runs, so it is checked again and a failed
// close is ignored.
void close_widget_if_open(const AppHandle& app) {
  if (app.shell().has_window(kFloatWidgetWindow)) (void)app.shell().close_window(kFloatWidgetWindow);
}

}  // namespace

std::string float_widget_theme_message(std::string_view theme) {
  return dump_json(json{{"theme", std::string(theme)}, {"type", "float-widget-theme-update"}});
}

// For "dark" the page is switched to dark, and for "auto" the look is left to the page. Any other
// value, the empty one included, gets the light look. The theme message still carries the theme
// exactly as given.
std::string float_widget_init_script(std::string_view theme) {
  const std::string post = "document.addEventListener('DOMContentLoaded', () => {window.postMessage(" +
                           float_widget_theme_message(theme) + ", '*');}, { once: true });";
  if (theme == "auto") return "window.__FLOAT_WIDGET_THEME__ = 'auto';" + post;
  const bool dark = theme == "dark";
  const std::string name = dark ? "dark" : "light";
  return "window.__FLOAT_WIDGET_THEME__ = '" + name + "';document.documentElement.classList.toggle('dark', " +
         (dark ? "true" : "false") + ");document.documentElement.dataset.theme = '" + name +
         "';document.documentElement.style.colorScheme = '" + name + "';" + post;
}

IpcReply window_show_channel(const IpcCaller& caller, AppState&, json) { return show_calling_window(caller); }

// A missing main window is not an error. The first of show, unminimize and focus to fail stops the
// rest, and its error is returned.
IpcReply window_show_main_channel(const IpcCaller& caller, AppState&, json) {
  Shell& shell = caller.app.shell();
  if (!shell.has_window(kMainWindow)) return json(nullptr);
  if (Status shown = shell.show_window(kMainWindow); !shown) return Err(shown.error());
  if (Status restored = shell.unminimize_window(kMainWindow); !restored) return Err(restored.error());
  return null_or(shell.focus_window(kMainWindow));
}

IpcReply window_set_focus_channel(const IpcCaller& caller, AppState&, json) {
  return null_or(caller.app.shell().focus_window(caller.window));
}

IpcReply window_set_always_on_top_channel(const IpcCaller& caller, AppState&, json args) {
  const json on = ipc_arg(args, 0);
  // A non-boolean argument leaves the window as it is and answers null.
  if (!on.is_boolean()) return json(nullptr);
  return null_or(caller.app.shell().set_window_always_on_top(caller.window, on.get<bool>()));
}

IpcReply window_get_position_channel(const IpcCaller& caller, AppState&, json) {
  Result<WindowGeometry> geometry = caller.app.shell().window_geometry(caller.window);
  if (!geometry) return Err(geometry.error());
  // The shell's sizes are physical. Dividing by a usable scale, which is 1 when the scale is zero,
  // negative or not finite, gives the logical numbers the pages use. For example, 1600 × 900 at
  // scale 2 reads as 800 × 450.
  const double s = std::isfinite(geometry->scale) && geometry->scale > 0 ? geometry->scale : 1.0;
  return json{{"height", finite_or_null(geometry->height / s)},
              {"width", finite_or_null(geometry->width / s)},
              {"x", finite_or_null(geometry->x / s)},
              {"y", finite_or_null(geometry->y / s)}};
}

IpcReply open_float_widget_channel(const IpcCaller& caller, AppState& state, json args) {
  Shell& shell = caller.app.shell();
  const json options = ipc_arg(args, 0);
  const std::string theme = text_member_or(options, "theme", "auto");
  const std::string message = float_widget_theme_message(theme);
  // An existing widget is not moved to a new place. It only gets the new theme and comes to the
  // front.
  if (shell.has_window(kFloatWidgetWindow)) {
    raise_existing_widget(shell, message);
    return success();
  }

  std::optional<LogicalPoint> given = point_member(options);
  std::optional<LogicalPoint> stored = given ? std::nullopt : stored_position(state);
  const std::optional<DisplayArea> area = shell.primary_work_area();
  const LogicalPoint place = choose_widget_position(given, stored, area);

  NewWindow widget;
  widget.label = std::string(kFloatWidgetWindow);
  widget.page = std::string(kFloatWidgetPage);
  widget.title = std::string(kFloatWidgetTitle);
  widget.width = static_cast<int>(kWidgetSize);
  widget.height = static_cast<int>(kWidgetSize);
  widget.resizable = false;
  widget.floating = true;
  widget.init_script = float_widget_init_script(theme);
  widget.position = std::make_pair(place.x, place.y);
  Result<bool> made = shell.open_window(widget);
  if (!made) return Err(made.error());
  // Another call made the widget meanwhile: this one only re-themes and raises it.
  if (!*made) raise_existing_widget(shell, message);
  return success();
}

IpcReply close_float_widget_channel(const IpcCaller& caller, AppState&, json) {
  Shell& shell = caller.app.shell();
  if (!shell.has_window(kFloatWidgetWindow)) return success();
  (void)shell.eval_script(kFloatWidgetWindow, "window.dispatchEvent(new CustomEvent('float-widget-request-close'))");
  // The handle is captured by value because the delayed close runs after this call has returned.
  const AppHandle app = caller.app;
  try {
    std::thread([app] {
      std::this_thread::sleep_for(kFloatWidgetCloseDelay);
      close_widget_if_open(app);
    }).detach();
  } catch (const std::system_error&) {
    // No thread for the wait: the widget closes now rather than staying open.
    close_widget_if_open(app);
  }
  return success();
}

IpcReply is_float_widget_open_channel(const IpcCaller& caller, AppState&, json) {
  Shell& shell = caller.app.shell();
  if (!shell.has_window(kFloatWidgetWindow)) return json(false);
  Result<bool> visible = shell.is_window_visible(kFloatWidgetWindow);
  // If visibility cannot be read, an existing widget is reported as open.
  return json(visible ? *visible : true);
}

IpcReply float_widget_set_size_channel(const IpcCaller& caller, AppState&, json args) {
  Shell& shell = caller.app.shell();
  // Missing sizes default to the opened-up width of 292 and the created height of 80.
  const double width = number_arg(args, 0).value_or(kExpandedWidgetWidth);
  const double height = number_arg(args, 1).value_or(kWidgetSize);
  Result<WindowGeometry> geometry = shell.window_geometry(caller.window);
  // Without an answer the scale counts as 1 and the size as 0 × 0, and the window is not moved.
  const WindowGeometry current = geometry ? *geometry : WindowGeometry{};
  const WidgetResize plan =
      plan_widget_resize(width, height, current, geometry.ok(), shell.window_work_area(caller.window));
  // Nothing is sent to the shell when the physical size is already the requested one.
  if (!plan.changes) return success();
  // Failures of the move and of the resize are ignored, and the reply is success either way.
  if (plan.move_to) {
    (void)shell.move_window(caller.window, static_cast<double>(plan.move_to->first),
                            static_cast<double>(plan.move_to->second), false);
  }
  (void)shell.set_window_inner_size(caller.window, plan.width, plan.height);
  return success();
}

IpcReply reset_float_widget_position_channel(const IpcCaller& caller, AppState&, json) {
  Shell& shell = caller.app.shell();
  // Without a primary work area the window stays where it is. The place is computed for the
  // expanded width, so the opened-up widget's right edge sits at the default margin.
  if (const std::optional<DisplayArea> area = shell.primary_work_area()) {
    const LogicalPoint place = default_widget_position(*area, kExpandedWidgetWidth);
    (void)shell.move_window(caller.window, place.x, place.y, true);
  }
  return success();
}

IpcReply save_float_widget_position_channel(const IpcCaller&, AppState& state, json args) {
  // A missing or malformed point is ignored and answers success, while a lock or write failure is
  // returned as an error.
  const std::optional<LogicalPoint> point = point_member(ipc_arg(args, 0));
  if (!point) return success();
  const std::string text = stored_widget_position_text(*point);
  auto db = state.db.lock_checked();
  if (!db) return Err(db.error());
  if (Status stored = db::set_setting(**db, kFloatWidgetPositionKey, text); !stored) return Err(stored.error());
  return success();
}

IpcReply update_float_widget_theme_channel(const IpcCaller& caller, AppState&, json args) {
  Shell& shell = caller.app.shell();
  const std::string theme = text_arg(args, 0);
  // The theme is written through dump_json, so quotes in it are escaped into a valid script
  // string. Without a widget window the call does nothing.
  if (shell.has_window(kFloatWidgetWindow)) {
    (void)shell.eval_script(kFloatWidgetWindow, "window.__FLOAT_WIDGET_THEME__ = " + dump_json(json(theme)) +
                                                          ";window.postMessage(" + float_widget_theme_message(theme) +
                                                          ", '*');");
  }
  return success();
}

}  // namespace velmaren::ipc

// Where the float widget goes and how it grows: pure functions of the work area, the scale and
// the sizes that the shell reports. Logical pixels are physical ones divided by the scale.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "state/shell.h"

namespace velmaren::ipc {

inline constexpr double kWidgetSize = 80;           // the widget when created, both sides
inline constexpr double kExpandedWidgetWidth = 292;  // the widget opened up
inline constexpr double kWidgetRightMargin = 18 + 180;
inline constexpr double kWidgetMinTop = 18;
inline constexpr double kWidgetFallbackPosition = 100;

struct LogicalPoint {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPoint&) const = default;
};

// The default place of a widget `width` wide near the top right of the work area: its right
// edge 198 from the area's right edge, its top a tenth of the area's height down (18 at least).
LogicalPoint default_widget_position(const DisplayArea& area, double width);

// The point pulled into the work area so that the 80 × 80 widget stays on it.
LogicalPoint clamp_widget_position(LogicalPoint point, const DisplayArea& area);

// Where a new widget goes: the given point, else the stored one, else the default place (or
// (100, 100) without a work area); kept on the work area when there is one.
LogicalPoint choose_widget_position(std::optional<LogicalPoint> given, std::optional<LogicalPoint> stored,
                                    const std::optional<DisplayArea>& area);

// A stored "float_widget_position": exactly a JSON array of two numbers (white space allowed),
// else nothing.
std::optional<LogicalPoint> parse_stored_widget_position(std::string_view text);
// The text stored for a position: "[x,y]" with both written as floating point ("[12.0,30.0]").
std::string stored_widget_position_text(LogicalPoint point);

// Where a new window goes on the work area of its screen, all in logical pixels: `width` ×
// `height` is its inner size, `frame_top` the title bar the window manager puts above it. The
// window is no larger than the area (down to its minimum size) and stands at the given outer
// top-left corner, else centred; either way moved so that the whole of it, title bar included,
// lies on the area.
struct WindowPlace {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const WindowPlace&) const = default;
};
struct WorkRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};
WindowPlace place_window_on(const WorkRect& area, int width, int height, int min_width, int min_height,
                            std::optional<std::pair<double, double>> position, int frame_top);

// A logical length at the scale in physical pixels: rounded half away from zero and limited to
// 0 … 4294967295.
std::uint32_t physical_length(double logical, double scale);

// What "float-widget-set-size" does to a window: the new physical inner size and, when the
// width changes and the outer position is known, the physical position that keeps the right
// edge where it was, kept on the work area of the window's display (without one: y not above
// 0). `changes` is false when the size is already the new one.
struct WidgetResize {
  bool changes = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::pair<std::int64_t, std::int64_t>> move_to;
};
WidgetResize plan_widget_resize(double logical_width, double logical_height, const WindowGeometry& window,
                                bool position_known, const std::optional<DisplayArea>& display);

}  // namespace velmaren::ipc
